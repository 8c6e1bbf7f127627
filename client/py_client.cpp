/*
 * Builds a Client's connection and routes what arrives on it. MakePyClient sets the packet limits
 * and the desk before handing the connection out, so both are in place when the caller starts it.
 * Echoes and client requests are only posted to that desk, which keeps the network thread free.
 */
#include "client/py_client.h"

#include "client/client.h"
#include "client/network_threads.h"
#include "client/server_requests/server_requests.h"
#include "client/wire_limits.h"

VRClientHandler clientHandler;

PyClient::PyClient(Client* owner, boost::asio::io_context& io, VRClientHandler& handler,
                   const VRClientConfig& config)
    : VRClientConnection(io, handler, config), owner(owner) {}

PyClient::~PyClient() = default;

bool PyClient::preprocess_request() {
    // read_state 1: the body of a packet has just been read.
    return read_state == 1 && VRClientConnection::preprocess_request();
}

int PyClient::response(Request& request) {
    std::lock_guard<ForkSafeMutex> lock(response_mutex);
    return VRClientConnection::response(request);
}

int PyClient::handle_echo(VRQ_Protocol* packet) {
    // A connection made without an owner has no desk: its packet is dropped and 0 still returned.
    if (server_requests) server_requests->post(packet);
    return 0;
}

int PyClient::handle_client_request(VRQ_Protocol* packet) {
    if (server_requests) server_requests->post(packet);
    return 0;
}

boost::shared_ptr<PyClient> MakePyClient(Client* owner, const VRClientConfig& config) {
    // A Client that a forked child inherited reconnects before anything in
    // the child has started its network threads.
    init_ios();
    const PacketLimits limits = WirePacketLimits();
    auto owned = std::make_shared<PyClient>(owner, NetworkContext(), clientHandler, config);
    owned->set_limits(limits);
    if (owner != nullptr) owned->server_requests = owner->server_requests();
    PyClient* raw = owned.get();
    // The deleter ignores its pointer and only releases the captured std::shared_ptr, so the
    // connection survives while network code holds another reference.
    return boost::shared_ptr<PyClient>(raw, [owned = std::move(owned)](PyClient*) mutable { owned.reset(); });
}
