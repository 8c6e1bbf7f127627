// PyClient: a Client's TCP connection to its server. A VRClientConnection
// that knows the Client that opened it, serialises reply dispatch per
// connection, and drops header-only packets (heartbeats) before dispatch.
//
// Connections are owned by std::shared_ptr (the network code takes
// shared_from_this); the Client and the operations hold them through the
// boost::shared_ptr that MakePyClient returns, which keeps that owner alive.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include <memory>

#include "net/vr_client_config.h"
#include "net/vr_client_connection.h"
#include "runtime/vrq_api.h"

class Client;
class ServerRequests;

class VRQ_LOCAL PyClient : public VRClientConnection {
public:
    PyClient(Client* owner, boost::asio::io_context& io, VRClientHandler& handler, const VRClientConfig& config);
    ~PyClient() override;

    // Only a packet with a body goes on to response.
    bool preprocess_request() override;
    int response(Request& request) override;
    // The server's echo texts and client requests go to the desk of the
    // Client (client/server_requests/server_requests.h); they return at once.
    int handle_echo(VRQ_Protocol* packet) override;
    int handle_client_request(VRQ_Protocol* packet) override;

    // This connection as the network code owns it.
    std::shared_ptr<VRClientConnection> shared() {
        return std::static_pointer_cast<VRClientConnection>(shared_from_this());
    }

    // The Client that created the connection. Never used from the network
    // threads: the connection may outlive it.
    Client* const owner;
    // The desk of that Client, shared with it; set before the connection
    // starts.
    std::shared_ptr<ServerRequests> server_requests;

private:
    boost::mutex response_mutex;
};

// The handler every PyClient is given.
extern VRClientHandler clientHandler;

// A new connection of owner on the network threads' io_context, with its own
// copy of config; starts the process's first network thread if none was
// (init_ios).
boost::shared_ptr<PyClient> MakePyClient(Client* owner, const VRClientConfig& config);
