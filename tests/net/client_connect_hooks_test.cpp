// The hooks a host calls when it connects a client connection itself: the
// connection's own socket connects to a loopback port and the completion of
// that connect calls handle_connected or handle_connect_error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include "client_bed.h"
#include "net/server_messages.h"
#include "runtime/alloc.h"
#include "stream_bytes.h"

namespace {

using namespace nettest;

// A TCP socket bound to a free port of 127.0.0.1; listening or not (a
// connect to a port bound without listening is refused).
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        if (listening) {
            EXPECT_EQ(::listen(fd_, 1), 0);
        }
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~LoopbackPort() { ::close(fd_); }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    boost::asio::ip::tcp::endpoint endpoint() const {
        return {boost::asio::ip::address_v4::loopback(), port_};
    }
    std::unique_ptr<RawPeer> accept() { return std::make_unique<RawPeer>(::accept(fd_, nullptr, nullptr)); }

private:
    int fd_;
    unsigned short port_ = 0;
};

// A client connection that connects as a host does: an asynchronous
// connect whose completion calls the connection's connect hooks.
struct HostConnect {
    explicit HostConnect(const LoopbackPort& port) {
        VRClientConfig config;
        config.user = "ann";
        config.password = "secret";
        conn = std::make_shared<RecordingClient>(io.io, handler, config);
        auto c = conn;
        conn->socket().async_connect(port.endpoint(), [c, this](const boost::system::error_code& ec) {
            if (ec)
                c->handle_connect_error(ec);
            else
                c->handle_connected(c);
            completed.set_value(ec);
        });
    }
    ~HostConnect() {
        conn->close();
        io.stop();
    }

    IoThreads io;
    VRClientHandler handler;
    std::shared_ptr<RecordingClient> conn;
    std::promise<boost::system::error_code> completed;
};

TEST(ClientConnectHooks, ConnectedSendsTheLoginUnregisteredAndItsAnswerReachesHandleLogin) {
    LoopbackPort port(true);
    HostConnect host(port);
    auto peer = port.accept();
    auto done = host.completed.get_future();
    ASSERT_TRUE(ready(done));
    ASSERT_FALSE(done.get());

    // The login request of the settings' user and password.
    auto sent = read_client_packet(*peer);
    ASSERT_TRUE(sent);
    Bytes request = *sent;
    ASSERT_EQ(VRConnection::preprocess(&request), 1);
    EXPECT_EQ(get_u32(request, 84), 1u);
    char* user = nullptr;
    char* password = nullptr;
    ASSERT_EQ(c_vrqDecodeProtocolLogin(request.data() + 92, static_cast<int>(request.size() - 92), &user, &password),
              1);
    EXPECT_STREQ(user, "ann");
    EXPECT_STREQ(password, "secret");
    VRQ_Free(user);
    VRQ_Free(password);
    // Nothing waits for its id: the answer is the login hook's.
    EXPECT_EQ(host.conn->waiting_count(), 0u);
    EXPECT_EQ(host.conn->logined.load(), 0);

    const int id = static_cast<int>(get_u32(request, 8));
    ASSERT_TRUE(peer->write_all(packet(1, take(c_vrqEncodeProtocolLoginReturn(0, "")), id)));
    ASSERT_TRUE(host.conn->wait_hooks(1));
    EXPECT_EQ(host.conn->hooks(), std::vector<std::string>{"unknown"});
    EXPECT_EQ(host.conn->logined.load(), 1);
    EXPECT_FALSE(host.conn->is_closed());
}

TEST(ClientConnectHooks, ConnectErrorWritesOneLineToStandardError) {
    LoopbackPort port(false);
    testing::internal::CaptureStderr();
    HostConnect host(port);
    auto done = host.completed.get_future();
    const bool completed = ready(done);
    const std::string written = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(completed);
    EXPECT_EQ(done.get(), boost::asio::error::connection_refused);
    EXPECT_EQ(written, "connect error!\n");
}

}  // namespace
