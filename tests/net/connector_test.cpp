/*
 * Drives the connector over loopback sockets, both straight to a server and through an HTTP proxy,
 * and checks what the caller is told on success, refusal, bad input and close. Connect starts a
 * connect in its constructor and takes the outcome from a future; AsyncConnect does the same for
 * an operation object that receives a callback. Listener and FakeProxy play the far end: the
 * proxy's thread reads one request and sends a canned answer, so it must exist before the client
 * starts. Both client wrappers close the connection and then stop the I/O threads when destroyed.
 */
#include "net/connector/future_connector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <gtest/gtest.h>

#include "net/connector/async_connector.h"
#include "net/connector/base64.h"
#include "net/connector/dns_resolve.h"
#include "client_bed.h"

namespace {

using namespace nettest;

// A listening socket on a loopback address and an ephemeral port.
class Listener {
public:
    // A colon in the address selects IPv6. The address structure starts zeroed, so the port asked
    // for is 0 and the kernel picks a free one, which getsockname reads back. A failed bind or
    // listen is only recorded in ok_, so that a test can skip where the address family is missing.
    explicit Listener(const std::string& address = "127.0.0.1") {
        const bool v6 = address.find(':') != std::string::npos;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
            len = sizeof *a;
        }
        // Once the socket listens, the kernel completes incoming connects by itself and queues
        // them, so a client can finish connecting before accept() is called.
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0 && ::listen(fd_, 4) == 0;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
        port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // The reset makes a second close, such as the destructor's after an explicit one, do
        // nothing instead of closing a descriptor number that may have been reused.
        fd_ = -1;
    }
    // Whether a connection waits to be accepted.
    bool pending() const {
        pollfd p{fd_, POLLIN, 0};
        // With a timeout of 0 poll only looks and never blocks, and the waiting connection stays
        // in the queue.
        return ::poll(&p, 1, 0) > 0;
    }
    // The next connection, or null after five seconds.
    std::unique_ptr<RawPeer> accept() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return nullptr;
        const int fd = ::accept(fd_, nullptr, nullptr);
        return fd < 0 ? nullptr : std::make_unique<RawPeer>(fd);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    bool ok_ = false;
};

// A proxy that reads one CONNECT request, writes `answer`, and keeps the
// tunnel open until it is destroyed.
class FakeProxy {
public:
    explicit FakeProxy(std::string answer, const std::string& address = "127.0.0.1")
        : listener_(address), answer_(std::move(answer)) {
        // The thread starts in the constructor's body, after the members it uses have been
        // initialised.
        thread_ = std::thread([this] {
            peer_ = listener_.accept();
            if (!peer_) return;
            std::string got;
            while (got.find("\r\n\r\n") == std::string::npos) {
                // Reading single bytes stops exactly behind the blank line, so request_ holds the
                // request header and nothing that follows it. If the client goes away earlier,
                // request_ stays empty.
                auto byte = peer_->read_exact(1);
                if (!byte) return;
                got += *byte;
            }
            request_ = got;
            // An empty answer writes nothing, which leaves the client waiting. The connection
            // stays open after this thread ends because peer_ is a member.
            if (!answer_.empty()) peer_->write_all(answer_);
        });
    }
    // Waits for the thread, which takes up to five seconds if no client ever connects.
    ~FakeProxy() { thread_.join(); }
    int port() const { return listener_.port(); }
    // The request, once the answer went out.
    std::string request() {
        thread_.join();
        // The destructor joins as well, and joining a thread that was already joined throws, so an
        // idle thread takes its place. The first join also makes reading request_ free of a race.
        thread_ = std::thread([] {});
        return request_;
    }

private:
    Listener listener_;
    std::string answer_;
    std::string request_;
    std::unique_ptr<RawPeer> peer_;
    std::thread thread_;
};

struct Connect {
    explicit Connect(VRClientConfig config) {
        conn = std::make_shared<RecordingClient>(io.io, handler, config);
        future = conn->connect_use_future(conn, std::make_shared<std::promise<Result>>());
    }
    ~Connect() {
        // Some tests have already closed the connection by now, so close() has to bear being
        // called twice.
        conn->close();
        io.stop();
    }
    // Call it once: get() uses up the future. The second check keeps a timed-out wait from
    // blocking in get(); the test then fails on the expectation and goes on with an empty Result.
    Result result() {
        EXPECT_TRUE(ready(future));
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? future.get() : Result{};
    }

    // Members are destroyed in reverse order, so the I/O threads object and the handler outlive
    // the connection built on them.
    IoThreads io;
    VRClientHandler handler;
    std::shared_ptr<RecordingClient> conn;
    std::future<Result> future;
};

VRClientConfig direct(const std::string& host, int port) {
    VRClientConfig c;
    c.host = host;
    c.port = port;
    return c;
}

VRClientConfig proxied(int proxy_port, const std::string& proxy_host = "127.0.0.1") {
    // This host is never contacted: it only appears as text in the CONNECT request, because the
    // fake proxy opens no onward connection.
    VRClientConfig c = direct("vrq.example", 443);
    c.proxy_host = proxy_host;
    c.proxy_port = proxy_port;
    return c;
}

TEST(Base64, StandardAlphabetWithPadding) {
    // One byte gives two characters and two pads, two bytes give three and one pad. The bytes ff
    // fe split into 63, 63 and 56, giving "//4="; this also catches bytes above 7f being
    // sign-extended.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"a:b", "YTpi"}, {"\xff\xfe", "//4="},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64::to_base64(in), out) << in;
}

TEST(DnsResolve, LiteralsNamesAndFailures) {
    EXPECT_EQ(dns_resolve("127.0.0.1"), "127.0.0.1");
    // An empty name comes back as an empty string.
    EXPECT_EQ(dns_resolve(""), "");
    // Which family comes first for localhost depends on the machine, so either loopback address
    // passes.
    const std::string local = dns_resolve("localhost");
    EXPECT_TRUE(local == "127.0.0.1" || local == "::1") << local;
}

TEST(FutureConnector, DirectConnectsToLiteralsAndNames) {
    std::vector<std::string> hosts = {"127.0.0.1", "::1", "localhost"};
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        Listener listener(host == "localhost" ? dns_resolve("localhost") : host);
        if (!listener.ok()) GTEST_SKIP() << "no " << host << " here";
        Connect c(direct(host, listener.port()));
        const Result r = c.result();
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.data, "");
        // The client's success alone would not show where it connected; the queued connection
        // shows that it reached this listener.
        EXPECT_TRUE(listener.accept());
    }
}

TEST(FutureConnector, RefusedConnectReportsTheSystemError) {
    int port = 0;
    {
        // The listener closes at the end of this block, which leaves a port number that was valid
        // a moment ago and on which nobody listens.
        Listener gone;
        port = gone.port();
    }
    Connect c(direct("127.0.0.1", port));
    const Result r = c.result();
    EXPECT_EQ(r.error, ECONNREFUSED);
    EXPECT_EQ(r.data, "Connection refused");
}

TEST(FutureConnector, ProxyRequestCarriesAuthorisationOnlyWithAUser) {
    // The blank line that ends the header is left out here, because the authorisation line, when
    // there is one, has to come before it.
    const std::string base = "CONNECT vrq.example:443 HTTP/1.1\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; "
                             "Windows NT 5.0)\r\nHost: vrq.example:443\r\nProxy-Connection: Keep-Alive\r\n";
    // User "a" with password "b" is encoded as "a:b", giving YTpi. With an empty user the password
    // is dropped and no authorisation line is sent.
    struct Case {
        const char* user;
        const char* password;
        std::string expected;
    } cases[] = {
        {"a", "b", base + "Proxy-Authorization: Basic YTpi\r\n\r\n"},
        {"", "secret", base + "\r\n"},
    };
    for (const Case& c : cases) {
        FakeProxy proxy("HTTP/1.1 200 Connection established\r\n\r\n");
        VRClientConfig config = proxied(proxy.port());
        config.proxy_user = c.user;
        config.proxy_password = c.password;
        Connect connect(config);
        EXPECT_EQ(connect.result().error, 0);
        EXPECT_EQ(proxy.request(), c.expected);
    }
}

TEST(FutureConnector, ProxyStatusLines) {
    // The expected values fix the parsing rules: 2000 still counts as success, and the protocol
    // name may be in lower case. Other codes come back as the error number, with texts of their
    // own for 401 and 407. A second space or letters in place of the code give -1, and a line
    // without any space is reported as 407.
    struct Case {
        const char* line;
        int error;
        const char* data;
    } cases[] = {
        {"HTTP/1.0 200 Connection established", 0, ""},
        {"http/1.1 200 ok", 0, ""},
        {"HTTP/1.1 2000 odd", 0, ""},
        {"HTTP/1.1 403 Forbidden", 403, "Proxy error"},
        {"HTTP/1.1 401 Unauthorized", 401, "Unauthorized"},
        {"HTTP/1.1 407 Proxy Authentication Required", 407, "Proxy Authentication Required"},
        {"HTTP/1.1  403 two spaces", -1, "connect error"},
        {"HTTP/1.1 abc", -1, "connect error"},
        {"NOSPACE", 407, "Proxy Authentication Required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FakeProxy proxy(std::string(c.line) + "\r\nVia: test\r\n\r\n");
        Connect connect(proxied(proxy.port()));
        const Result r = connect.result();
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.data, c.data);
    }
}

TEST(FutureConnector, ProxyAnswerFaults) {
    // The header is 20020 bytes long and has no blank line, so only the size cap can end the read;
    // the 200 in its status line must not count as success.
    const std::string too_long = "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'x');
    struct Case {
        const char* name;
        std::string answer;
        int error;
        std::string data;
    } cases[] = {
        {"header beyond the cap", too_long, 1, "proxy reply header too large"},
        {"status line without the header's end", "HTTP/1.1 200 OK\r\n", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProxy proxy(c.answer);
        Connect connect(proxied(proxy.port()));
        // In this table an error of 0 marks the answer that never completes, not a successful
        // connect.
        if (c.error == 0) {
            // The answer never completes: closing the connection ends the wait.
            EXPECT_EQ(connect.future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
            connect.conn->close();
            const Result r = connect.result();
            EXPECT_EQ(r.error, ECANCELED);
            continue;
        }
        const Result r = connect.result();
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.data, c.data);
    }
}

TEST(FutureConnector, HostTextsWithALineBreakOrANulAreRefusedBeforeConnecting) {
    // Both ends of the chain in one: a listener that would be the proxy, or
    // the server a direct connect reaches.
    Listener listener;
    const std::string nul("127.0.0.1\0.example", 19);
    struct Case {
        const char* name;
        VRClientConfig config;
    } cases[] = {
        {"server with a header line, through the proxy", proxied(listener.port())},
        {"server with a NUL, direct", direct(nul, listener.port())},
        {"proxy with a line feed", proxied(listener.port(), "127.0.0.1\n")},
        {"proxy with a NUL", proxied(listener.port(), nul)},
    };
    // The host is copied into the CONNECT request, where these line breaks would end the request
    // line and start a header of their own.
    cases[0].config.host = "vrq.example:443 HTTP/1.1\r\nX-Injected: 1\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect connect(c.config);
        const Result r = connect.result();
        EXPECT_EQ(r.error, 1);
        EXPECT_EQ(r.data, "host name holds a line break or a NUL");
        // Nothing is accepted in this test, so a connection made by this case or an earlier one
        // would still be queued and show up here.
        EXPECT_FALSE(listener.pending());
    }
}

TEST(FutureConnector, BytesBehindTheProxyAnswerReachThePacketReader) {
    // Given by name: resolved, then used at the first address only.
    FakeProxy proxy("HTTP/1.0 200 Connection established\r\nProxy-agent: t\r\n\r\n" + packet(1025, "hi", 3) +
                        packet(999, "x", 4).substr(0, 50),
                    dns_resolve("localhost"));
    Connect connect(proxied(proxy.port(), "localhost"));
    ASSERT_EQ(connect.result().error, 0);
    ASSERT_TRUE(connect.conn->wait_hooks(1));
    // The proxy sends one whole packet and a piece of a second right behind its header. The whole
    // one must reach its hook even if it was read along with the header, and the cut one must not
    // produce a hook.
    EXPECT_EQ(connect.conn->hooks(), std::vector<std::string>{"echo"});
}

TEST(FutureConnector, CloseWakesAConnectThatNeverCompletes) {
    // A proxy that accepts and never answers.
    FakeProxy proxy("");
    Connect connect(proxied(proxy.port()));
    // The timeout shows that the connect is still waiting, so the result below comes from close().
    EXPECT_EQ(connect.future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    connect.conn->close();
    EXPECT_EQ(connect.result().error, ECANCELED);
}

// An operation that opens a connection for itself: it hears the chain's
// report, with the connection it was started with.
class ConnectingOp : public AsyncConnector<RecordingClient, ConnectingOp> {
public:
    using ConnPtr = boost::shared_ptr<RecordingClient>;
    using OpPtr = boost::shared_ptr<ConnectingOp>;

    void handle_connected(const ConnPtr& conn, const OpPtr& op) {
        // Both pointers are compared, so a report that carries another connection or another
        // operation fails the test.
        report(conn.get() == expected && op.get() == this ? "connected" : "connected elsewhere");
    }
    void handle_connect_error(const boost::system::error_code& ec, const OpPtr& op) {
        report(op.get() == this ? ec.message() : "reported elsewhere");
    }

    RecordingClient* expected = nullptr;
    // "connected", or the error's message.
    std::promise<std::string> outcome;
    // Reports heard; it outlives the operation.
    std::shared_ptr<std::atomic<int>> reports = std::make_shared<std::atomic<int>>(0);

private:
    void report(const std::string& what) {
        // A promise can be set only once and throws the second time. Further reports therefore
        // only raise the count, which the test checks.
        if (++*reports == 1) outcome.set_value(what);
    }
};

struct AsyncConnect {
    // The future and the counter are taken from the operation before connect, since it may be gone
    // soon after. The operation takes boost pointers while conn is a std one, so conn is wrapped
    // in a boost pointer whose deleter frees nothing and merely holds a copy of conn.
    explicit AsyncConnect(VRClientConfig config) {
        conn = std::make_shared<RecordingClient>(io.io, handler, config);
        auto op = boost::make_shared<ConnectingOp>();
        op->expected = conn.get();
        outcome = op->outcome.get_future();
        reports = op->reports;
        watch = op;
        // The test keeps no reference: the chain holds the operation.
        op->connect(boost::shared_ptr<RecordingClient>(conn.get(), [keep = conn](RecordingClient*) {}), op);
    }
    ~AsyncConnect() {
        conn->close();
        io.stop();
    }
    std::string result() {
        EXPECT_TRUE(ready(outcome));
        // A wait that timed out gives an empty string, which matches no expected outcome.
        return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? outcome.get() : "";
    }

    IoThreads io;
    VRClientHandler handler;
    std::shared_ptr<RecordingClient> conn;
    std::future<std::string> outcome;
    std::shared_ptr<std::atomic<int>> reports;
    boost::weak_ptr<ConnectingOp> watch;
};

TEST(AsyncConnector, ReportsOnceToTheOperationThatTheChainKeepsAlive) {
    int refused_port = 0;
    {
        Listener gone;
        refused_port = gone.port();
    }
    Listener listener;
    // Each fake proxy serves a single connection, so the two proxy cases need one each.
    FakeProxy refusing("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
    FakeProxy tunnel("HTTP/1.1 200 Connection established\r\n\r\n");
    struct Case {
        const char* name;
        VRClientConfig config;
        const char* outcome;
    } cases[] = {
        {"direct", direct("127.0.0.1", listener.port()), "connected"},
        {"refused", direct("127.0.0.1", refused_port), "Connection refused"},
        {"proxy refuses", proxied(refusing.port()), "Proxy Authentication Required"},
        {"tunnel", proxied(tunnel.port()), "connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsyncConnect connect(c.config);
        EXPECT_EQ(connect.result(), c.outcome);
        // The chain lets go of the operation once its report has run.
        for (int i = 0; i < 500 && !connect.watch.expired(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(connect.watch.expired());
        // The operation is destroyed by now, so no later report can change the count.
        EXPECT_EQ(*connect.reports, 1);
    }
    // The direct case's connection has waited in the kernel's queue since its connect.
    EXPECT_TRUE(listener.accept());
}

TEST(AsyncConnector, CloseEndsAConnectThatNeverCompletes) {
    FakeProxy proxy("");
    AsyncConnect connect(proxied(proxy.port()));
    EXPECT_EQ(connect.outcome.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    connect.conn->close();
    // The text is taken from the error code because its wording belongs to the system.
    EXPECT_EQ(connect.result(), boost::system::error_code(boost::asio::error::operation_aborted).message());
}

}  // namespace
