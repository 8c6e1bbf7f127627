// Round trips of the client connection against the C++ echo peer with 1, 8
// and 64 requests in flight, read against a raw TCP ping-pong of the same
// packet sizes over loopback and against the same peer driven raw with the
// client's own request packet. A round trip is what a synchronous call does:
// send the compressed request, wait for the reply in its slot (a short
// spin, then asleep); the connection sends the forget packet after the
// reply.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "blocking_io.h"
#include "echo_peer.h"
#include "loopback_listener.h"
#include "net/client_messages.h"
#include "net/client_packets.h"
#include "net/packet.h"
#include "net/ready_spin.h"
#include "net/reply_slot.h"
#include "net/thread_state.h"
#include "net/vr_client_connection.h"
#include "runtime/lobject.h"
#include "runtime/stream_registry.h"
#include "runtime/value_stream.h"

namespace {

// The port of an echo peer running as its own process on 127.0.0.1
// (PYVRQ_BENCH_PEER_PORT), or 0 for the peer in this process. A caller that
// compares this figure with another program's against its own peer process
// sets it, so that both pay the same switches between processes.
int external_peer_port() {
    const char* text = std::getenv("PYVRQ_BENCH_PEER_PORT");
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end != '\0' || port <= 0 || port > 65535) throw std::runtime_error("PYVRQ_BENCH_PEER_PORT is no port");
    return static_cast<int>(port);
}

// A connected, logged-in client connection to an echo peer, with one io
// thread.
struct ClientSession {
    ClientSession() : guard(io.get_executor()), thread([this] { io.run(); }) {
        VRClientConfig config;
        config.host = "127.0.0.1";
        const int external = external_peer_port();
        config.port = external != 0 ? external : peer.port();
        config.user = "bench";
        config.password = "pw";
        conn = std::make_shared<VRClientConnection>(io, handler, config);
        auto connected = conn->connect_use_future(conn, std::make_shared<std::promise<Result>>());
        if (connected.wait_for(std::chrono::seconds(5)) != std::future_status::ready || connected.get().error != 0)
            throw std::runtime_error("no connection to the echo peer");
        auto login = conn->login_use_future();
        if (login.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            throw std::runtime_error("no login answer");
        conn->remove(login.get().vid);
    }
    ~ClientSession() {
        conn->close();
        guard.reset();
        io.stop();
        thread.join();
    }

    EchoPeer peer;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
    std::thread thread;
    VRClientHandler handler;
    std::shared_ptr<VRClientConnection> conn;
};

// The serialised run request of a short program with three market
// parameters.
std::string run_request_body() {
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* obj = c_vrqCreateExecuteFuncObjEx(L, "return close();");
    c_vrqAddExecuteFuncSysParam_SZSTREx(L, obj, "stock", "SH600000");
    c_vrqAddExecuteFuncSysParam_INTEx(L, obj, "cycle", 5);
    c_vrqAddExecuteFuncSysParam_REALEx(L, obj, "time", 46000.5);
    TStream* s = VRQ_ObjToStrm(L, obj, 0, -1);
    std::string out(reinterpret_cast<const char*>(s->data), static_cast<std::size_t>(s->size));
    VRQ_DelStrm(s);
    VRQ_FreeObj(L, obj);
    return out;
}

// Packet sizes of one round trip as the client makes it (request, reply).
std::pair<std::size_t, std::size_t> round_trip_sizes(ClientSession& s, const std::string& body) {
    std::string request;
    VRClientConnection::MakeProtocol_zip(&request, 513, body.data(), body.size(), nullptr);
    auto reply = s.conn->send_zip(513, body.data(), body.size(), nullptr, nullptr, nullptr, AfterReply::forget);
    const Result r = reply.get();
    return {request.size(), 84 + 8 + r.data.size()};
}

// Waits for a reply as a synchronous call does: a short spin, then asleep.
Result await_reply(ReplySlot& slot) {
    if (!SpinFor([&slot] { return slot.ready(); }, kReadySpin))
        while (!slot.wait_for(std::chrono::milliseconds(100))) {
        }
    return slot.take();
}

void BM_ClientRoundTrip(benchmark::State& state) {
    ClientSession s;
    const std::string body = run_request_body();
    const int in_flight = static_cast<int>(state.range(0));
    std::vector<std::shared_ptr<ReplySlot>> replies(static_cast<std::size_t>(in_flight));
    const auto [request_size, reply_size] = round_trip_sizes(s, body);
    for (auto _ : state) {
        for (auto& slot : replies) {
            slot = std::make_shared<ReplySlot>();
            s.conn->post_zip(513, body.data(), body.size(), nullptr, ReplySlot::Filler(slot), AfterReply::forget);
        }
        for (auto& slot : replies)
            if (await_reply(*slot).error != 0) state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations() * in_flight);
    state.counters["request_bytes"] = static_cast<double>(request_size);
    state.counters["reply_bytes"] = static_cast<double>(reply_size);
}
BENCHMARK(BM_ClientRoundTrip)->Arg(1)->Arg(8)->Arg(64)->UseRealTime();

// Reads one packet (header and region) from fd into `packet`.
bool read_packet(int fd, std::string& packet) {
    packet.resize(sizeof(tagPROTOCOLHEADER));
    if (!read_exact(fd, packet.data(), packet.size())) return false;
    std::int32_t length = 0;
    std::memcpy(&length, packet.data() + offsetof(tagPROTOCOLHEADER, length), sizeof length);
    if (length < 0) return false;
    packet.resize(sizeof(tagPROTOCOLHEADER) + static_cast<std::size_t>(length));
    return read_exact(fd, packet.data() + sizeof(tagPROTOCOLHEADER), static_cast<std::size_t>(length));
}

// The same echo peer as BM_ClientRoundTrip's (its process when
// PYVRQ_BENCH_PEER_PORT is set), driven raw: the request packet the client
// sends is built once, and each write carries the forget packet of the
// previous reply with the next request, as the connection's best case does.
// What is left is the wire and the peer, the baseline of the client's own
// share.
void BM_PeerPingPong(benchmark::State& state) {
    const int in_flight = static_cast<int>(state.range(0));
    EchoPeer local;
    const int external = external_peer_port();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(external != 0 ? external : local.port()));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        state.SkipWithError("no connection to the echo peer");
        ::close(fd);
        return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string body = run_request_body();
    std::string request;
    const int vid = VRClientConnection::MakeProtocol_zip(&request, 513, body.data(), body.size(), nullptr);
    std::string writes = BuildRemovePacket(vid) + request;
    for (int i = 1; i < in_flight; ++i) writes += request;
    std::string reply;
    for (auto _ : state) {
        if (::send(fd, writes.data(), writes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(writes.size())) {
            state.SkipWithError("write failed");
            break;
        }
        for (int i = 0; i < in_flight; ++i)
            if (!read_packet(fd, reply)) {
                state.SkipWithError("no reply");
                break;
            }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * in_flight);
}
BENCHMARK(BM_PeerPingPong)->Arg(1)->Arg(8)->Arg(64)->UseRealTime();

// Raw loopback TCP: the client writes `in_flight` messages of the request
// size, the peer answers each with one of the reply size.
void BM_RawPingPong(benchmark::State& state) {
    const int in_flight = static_cast<int>(state.range(0));
    const std::size_t request_size = static_cast<std::size_t>(state.range(1));
    const std::size_t reply_size = static_cast<std::size_t>(state.range(2));
    sockaddr_in addr;
    const int listener = listen_on_loopback(1, addr);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread echo([&] {
        std::string in(request_size, '\0');
        const std::string out(reply_size, 'r');
        while (read_exact(server, in.data(), in.size()))
            if (::send(server, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return;
    });
    const std::string request(request_size, 'q');
    std::string reply(reply_size, '\0');
    for (auto _ : state) {
        for (int i = 0; i < in_flight; ++i) ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
        for (int i = 0; i < in_flight; ++i) read_exact(client, reply.data(), reply.size());
    }
    ::shutdown(client, SHUT_RDWR);
    echo.join();
    ::close(client);
    ::close(server);
    state.SetItemsProcessed(state.iterations() * in_flight);
}

// The packet sizes BM_ClientRoundTrip reports (request 204, reply 248 bytes).
BENCHMARK(BM_RawPingPong)->Args({1, 204, 248})->Args({8, 204, 248})->Args({64, 204, 248})->UseRealTime();

}  // namespace

namespace {

// Building one compressed request packet, the client's own share of a
// round trip.
void BM_MakeProtocolZip(benchmark::State& state) {
    const std::string body = run_request_body();
    std::string packet;
    for (auto _ : state) {
        packet.clear();
        VRClientConnection::MakeProtocol_zip(&packet, 513, body.data(), body.size(), nullptr);
        benchmark::DoNotOptimize(packet.data());
    }
}
BENCHMARK(BM_MakeProtocolZip);

}  // namespace
