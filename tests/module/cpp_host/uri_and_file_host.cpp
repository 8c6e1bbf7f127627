// A C++ host of the module: it is built from the project's headers and linked
// with the built module (and libpython, which the module's Python references
// need), with none of the project's libraries, so every member it calls is
// the module's exported symbol. It uses the URI class, the positional file
// and the connect hooks of a client connection it connects itself.
//
// It also defines and exports functions of the same names as two of the
// module's: TVRQURI::Split, which the module's URL resolution reaches from
// another unit, and gpFile::write, which rewrite calls. The module's calls
// keep to its own definitions, so the host's are never reached.
//
// Usage: test_cpp_host
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "documents/files/gp_file.h"
#include "library/native_class.h"
#include "library/uri.h"
#include "net/vr_client_connection.h"
#include "runtime/alloc.h"
#include "text/http_header.h"

namespace {

int failures = 0;

#define CHECK(cond)                                                             \
    do {                                                                        \
        if (!(cond)) {                                                          \
            std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                         \
        }                                                                       \
    } while (0)

int host_split_calls = 0;
int host_write_calls = 0;

void UseUri() {
    const char* text = "http://ann:pw@example.org:8080/a/b/c.htm?x=1#top";
    TVRQURI uri(text);
    CHECK(uri.Scheme == "http");
    CHECK(uri.User == "ann" && uri.Password == "pw");
    CHECK(uri.Host == "example.org" && uri.Port == "8080");
    CHECK(uri.Path == "/a/b/" && uri.Document == "c.htm");
    CHECK(uri.Params == "x=1" && uri.Fragment == "top");
    CHECK(uri.GetFullURI(3) == text);
    CHECK(uri.GetFullURI(0) == "http://example.org:8080/a/b/c.htm?x=1");
    CHECK(uri.GetPathAndParams() == "/a/b/c.htm?x=1");

    // A copy outlives the original; both are destroyed by the module's
    // destructor.
    TVRQURI* first = new TVRQURI("dir\\file.txt");
    TVRQURI copy(*first);
    delete first;
    CHECK(copy.Path == "dir/" && copy.Document == "file.txt");
    CHECK(copy.GetFullURI(3).empty());
    copy.SetURI("https://[::1]:443/");
    CHECK(copy.Host == "::1" && copy.IsIPv6 == 1);
    CHECK(copy.GetFullURI(0) == "https://[::1]/");

    std::string path = "a\\b\\c.txt?d\\e";
    TVRQURI::NormalizePath(path);
    CHECK(path == "a/b/c.txt?d\\e");
    std::string rest = "key=value";
    CHECK(TVRQURI::Fetch(rest, '=') == "key");
    CHECK(rest == "value");
}

// The text functions resolve a URL through the class, which the native
// classes' registration wires up.
void ResolveUrl() {
    VRQ_InitVRQNativeClass();
    char* url = VRQ_GetURL("http://h/a/b.htm", "c.htm");
    CHECK(url && std::strcmp(url, "http://h/a/c.htm") == 0);
    VRQ_Free(url);
    CHECK(host_split_calls == 0);
}

void UseFile(const std::string& dir) {
    const std::string name = dir + "/positions.bin";
    gpFile f;
    CHECK(!f.isopen());
    CHECK(f.open(name.c_str(), gpFile::kTruncate) == 0);
    CHECK(f.isopen());
    CHECK(f.write64(4, "abcd", 4) == 0);
    char buf[8] = {};
    CHECK(f.read64(4, buf, 4) == 0);
    CHECK(std::memcmp(buf, "abcd", 4) == 0);
    CHECK(f.getSize() == 8);
    // The block write behind rewrite is the module's own: the bytes land in
    // the file and the host's write stays unused.
    CHECK(f.rewrite(1, "wxyz", 4, 4) == 0);
    CHECK(host_write_calls == 0);
    CHECK(f.readsome(0, buf, sizeof buf) == 8);
    CHECK(std::memcmp(buf + 4, "wxyz", 4) == 0);
    CHECK(f.setSize(2) == 0);
    CHECK(f.getSize() == 2);
    CHECK(f.flush() == 0);
    CHECK(f.close() == 0);
    CHECK(!f.isopen());

    char text[64];
    gpFile::errorText(-1, text, sizeof text);
    CHECK(std::strcmp(text, "Transfer less bytes than specified") == 0);

    gpFile missing;
    CHECK(missing.open((dir + "/missing").c_str(), gpFile::kReadOnly) == ENOENT);
    CHECK(!missing.isopen());
    ::unlink(name.c_str());
}

// A socket bound to a free port of 127.0.0.1, listening or not (a connect
// to it is refused then); its port goes to *port.
int LoopbackSocket(bool listening, unsigned short* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    CHECK(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    CHECK(!listening || ::listen(fd, 1) == 0);
    CHECK(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
    *port = ntohs(addr.sin_port);
    return fd;
}

std::string ReadFile(const std::string& name) {
    std::string text;
    if (FILE* f = std::fopen(name.c_str(), "rb")) {
        char buf[256];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Client connections the host connects itself, calling the module's connect
// hooks by name (not through the vtable) from the completions: a refused
// connect writes its line to standard error; one that succeeds sends the
// login request, which waits for no reply of its own.
void UseConnectHooks(const std::string& dir) {
    VRClientHandler handler;
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&io] { io.run(); });
    VRClientConfig config;
    config.user = "ann";
    config.password = "pw";
    const auto loopback = boost::asio::ip::address_v4::loopback();

    unsigned short closed_port = 0;
    const int closed = LoopbackSocket(false, &closed_port);
    const std::string errors = dir + "/stderr.txt";
    std::fflush(stderr);
    const int saved_stderr = ::dup(2);
    const int errors_fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(errors_fd, 2);
    ::close(errors_fd);
    auto refused = std::make_shared<VRClientConnection>(io, handler, config);
    std::promise<bool> failed;
    refused->socket().async_connect({loopback, closed_port}, [refused, &failed](const boost::system::error_code& ec) {
        if (ec) refused->VRClientConnection::handle_connect_error(ec);
        failed.set_value(static_cast<bool>(ec));
    });
    const bool refusal_reported = failed.get_future().get();
    ::dup2(saved_stderr, 2);
    ::close(saved_stderr);
    ::close(closed);
    CHECK(refusal_reported);
    CHECK(ReadFile(errors) == "connect error!\n");
    ::unlink(errors.c_str());

    unsigned short port = 0;
    const int listener = LoopbackSocket(true, &port);
    auto conn = std::make_shared<VRClientConnection>(io, handler, config);
    std::promise<void> connected;
    conn->socket().async_connect({loopback, port}, [conn, &connected](const boost::system::error_code& ec) {
        if (!ec) conn->VRClientConnection::handle_connected(conn);
        connected.set_value();
    });
    const int peer = ::accept(listener, nullptr, nullptr);
    connected.get_future().get();
    char head[84] = {};
    std::size_t got = 0;
    for (ssize_t n; got < sizeof head && (n = ::recv(peer, head + got, sizeof head - got, 0)) > 0;)
        got += static_cast<std::size_t>(n);
    CHECK(got == sizeof head && std::memcmp(head, "dBuG", 4) == 0);
    CHECK(conn->waiting_count() == 0);
    CHECK(!conn->is_closed());
    ::close(peer);
    ::close(listener);

    conn->close();
    work.reset();
    io.stop();
    runner.join();
}

}  // namespace

// The same names as the module's, defined and exported by this host.
UriParts TVRQURI::Split(const char*) {
    ++host_split_calls;
    return UriParts();
}

int gpFile::write(std::uint32_t, const void*, std::size_t, int) {
    ++host_write_calls;
    return 99;
}

int main() {
    char dir[] = "/tmp/cpp-host-XXXXXX";
    if (!::mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    UseUri();
    ResolveUrl();
    UseFile(dir);
    UseConnectHooks(dir);
    ::rmdir(dir);
    if (failures) std::fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
