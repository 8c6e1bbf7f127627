// A client connection over loopback to a raw peer, recording which hooks
// its packets reached.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "loopback.h"
#include "net/vr_client_connection.h"
#include "net_test_support.h"

namespace nettest {

class RecordingClient : public VRClientConnection {
public:
    using VRClientConnection::VRClientConnection;

    int handle_echo(VRQ_Protocol*) override { return note("echo"); }
    int handle_client_request(VRQ_Protocol*) override { return note("client_request"); }
    int handle_run_func(Request&, VRQ_Protocol*) override { return note("run_func"); }
    int handle_logout(VRQ_Protocol*) override { return note("logout"); }
    int handle_unknown(VRQ_Protocol*) override { return note("unknown"); }
    int on_error(const char* text) override { return note(std::string("error:") + text); }
    bool heartbeat_only_check_read() override { return only_read; }
    int response(Request& request) override {
        if (on_response) on_response(request);
        return VRClientConnection::response(request);
    }

    std::vector<std::string> hooks() {
        std::lock_guard<std::mutex> lock(events.m);
        return hooks_;
    }
    bool wait_hooks(std::size_t n) {
        return events.wait([&] { return hooks_.size() >= n; });
    }

    Events events;
    bool only_read = false;
    // Sees every packet before the connection answers it (on the strand).
    std::function<void(Request&)> on_response;

private:
    int note(const std::string& what) {
        {
            std::lock_guard<std::mutex> lock(events.m);
            hooks_.push_back(what);
        }
        events.cv.notify_all();
        return 0;
    }
    std::vector<std::string> hooks_;
};

// Reads one whole packet a client sent to `peer` (header and region).
inline std::optional<Bytes> read_client_packet(RawPeer& peer) {
    auto head = peer.read_exact(84);
    if (!head) return std::nullopt;
    const u32 length = get_u32(*head, 16);
    if (length == 0) return head;
    auto rest = peer.read_exact(length);
    if (!rest) return std::nullopt;
    return *head + *rest;
}

// Io threads, a started client connection and the raw far end.
struct ClientBed {
    explicit ClientBed(VRClientConfig config = {}, PacketLimits limits = DefaultPacketLimits()) {
        conn = std::make_shared<RecordingClient>(io.io, handler, config);
        conn->set_limits(limits);
        peer = connect_loopback(*conn);
        // As the client's connector sets it: small packets go out at once.
        boost::system::error_code ignored;
        conn->socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
        conn->start();
    }
    ~ClientBed() {
        conn->close();
        peer.reset();
        io.stop();
    }

    // Reads one whole packet the client sent (header and region).
    std::optional<Bytes> read_packet() { return read_client_packet(*peer); }

    IoThreads io;
    VRClientHandler handler;
    std::shared_ptr<RecordingClient> conn;
    std::unique_ptr<RawPeer> peer;
};

template <class T>
bool ready(std::future<T>& f, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    return f.wait_for(timeout) == std::future_status::ready;
}

}  // namespace nettest
