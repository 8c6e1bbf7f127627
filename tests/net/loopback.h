// A loopback test bed: io threads, a raw peer socket on 127.0.0.1 and a
// VRConnection that records what reaches its hooks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "net/vr_connection.h"

namespace nettest {

using namespace std::chrono_literals;

// Runs one io_context on n threads. The work guard keeps run() from returning while nothing is
// pending, so a test may start its connections after the threads are up.
class IoThreads {
public:
    explicit IoThreads(int n = 2) : guard_(io.get_executor()) {
        for (int i = 0; i < n; ++i) threads_.emplace_back([this] { io.run(); });
    }
    ~IoThreads() { stop(); }
    // Dropping the guard alone would let run() go on until pending operations end, which an open
    // read may not do; io.stop() makes it return as soon as it can. The joinable check lets the
    // destructor call this again after an explicit stop. It must not run on one of these threads,
    // since a thread cannot join itself.
    void stop() {
        guard_.reset();
        io.stop();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

    // Declared before guard_, whose initialiser takes its executor, and so destroyed after it.
    boost::asio::io_context io;

private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

// Polls `pred` until it holds; false when it did not within five seconds.
template <class Pred>
bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // pred runs on the calling thread with no lock taken here, so it must itself guard state that
    // the io threads write. It is tried before the clock is read and so runs at least once.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The far end of a loopback connection, as a plain blocking socket.
class RawPeer {
public:
    // Takes ownership of fd. TCP_NODELAY sends small writes at once instead of holding them until
    // earlier data is acknowledged, so the pieces a test writes are not held back and merged.
    explicit RawPeer(int fd) : fd_(fd) {
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawPeer() { close(); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // Setting fd_ to -1 turns a second call, such as the destructor's, into a no-op; without it
    // the number could by then belong to another open descriptor.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes with a reset instead of an orderly end.
    void reset() {
        // Linger switched on with a time of zero makes close drop unsent data and send RST, so the
        // other side reads a connection reset instead of an end of stream.
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
    bool write_all(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a write to
            // a closed connection fail with an error instead of raising SIGPIPE, which would end
            // the test process.
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Exactly n bytes, or nothing when the deadline passes or the stream ends.
    std::optional<std::string> read_exact(std::size_t n, std::chrono::milliseconds timeout = 5000ms) {
        std::string out;
        // Fixed once for the whole call, so bytes that trickle in do not extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < n) {
            if (!wait_readable(deadline)) return std::nullopt;
            char buf[65536];
            // Asks for no more than is still missing, so the bytes of a following packet stay in
            // the socket for the next call. For n = 70000 the first recv asks for 65536 bytes and,
            // if it gets them, the second for 4464.
            const std::size_t want = std::min(sizeof buf, n - out.size());
            const ssize_t got = ::recv(fd_, buf, want, 0);
            if (got <= 0) return std::nullopt;
            out.append(buf, static_cast<std::size_t>(got));
        }
        return out;
    }
    // Whether the stream ends (orderly or by reset) before the deadline;
    // bytes still arriving are skipped.
    bool wait_eof(std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (!wait_readable(deadline)) return false;
            char buf[4096];
            const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
            // Zero is the orderly end and a negative result a reset or another error; both count
            // as the end here.
            if (got <= 0) return true;
        }
    }
    int fd() const { return fd_; }

private:
    bool wait_readable(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Less than a millisecond left truncates to 0 and counts as expired. The check also
            // keeps a negative timeout away from poll, which would take it as no limit.
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            // A hang-up or socket error also makes poll return a positive value; the recv that
            // follows then reports it. A negative result, such as an interruption by a signal,
            // goes round again with the time left worked out anew.
            if (r > 0) return true;
            if (r == 0) return false;
        }
    }

    int fd_;
};

// Collects what a connection's hooks saw.
struct Events {
    // Guards the vectors below, which the hooks fill while the test thread reads them.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> packets;
    std::vector<boost::system::error_code> read_errors;
    std::vector<boost::system::error_code> write_errors;
    std::vector<boost::system::error_code> reported;  // through the handler

    template <class Pred>
    bool wait(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock<std::mutex> lock(m);
        // pred runs with m held, so it may read the vectors directly but must not call
        // packet_count(), which would lock m a second time.
        return cv.wait_for(lock, timeout, [&] { return pred(); });
    }
    void add(std::vector<boost::system::error_code>& to, const boost::system::error_code& ec) {
        {
            std::lock_guard<std::mutex> lock(m);
            to.push_back(ec);
        }
        // Notified after the lock is released, so a woken waiter does not block on it straight
        // away.
        cv.notify_all();
    }
    std::size_t packet_count() {
        std::lock_guard<std::mutex> lock(m);
        return packets.size();
    }
};

// The bodies follow TestConnection, because their dynamic_cast needs its complete type.
class RecordingHandler : public VRHandler {
public:
    void handle_read_error(const boost::system::error_code& ec, ConnectionPtr c) override;
    void handle_write_error(const boost::system::error_code& ec, ConnectionPtr c) override;
};

class TestConnection : public VRConnection {
public:
    TestConnection(boost::asio::io_context& io, RecordingHandler& h, int heartbeat_seconds = 0)
        : VRConnection(io, h, heartbeat_seconds) {}

    int response(Request& r) override {
        // Runs outside the lock, so the callback may use events itself, and before the packet is
        // recorded, so a test that sees the packet knows that respond has returned.
        if (respond) respond(r);
        {
            std::lock_guard<std::mutex> lock(events.m);
            // A body decoded apart is recorded after its header, as one packet.
            std::string whole(r.data, static_cast<std::size_t>(r.length));
            if (r.body) whole += *r.body;
            events.packets.push_back(std::move(whole));
        }
        events.cv.notify_all();
        return 0;
    }
    void on_read_error(const boost::system::error_code& ec) override {
        // Recorded before the base class acts on the error, so the entry is there by the time any
        // effect of that handling shows.
        events.add(events.read_errors, ec);
        VRConnection::on_read_error(ec);
    }
    void on_write_error(const boost::system::error_code& ec) override {
        events.add(events.write_errors, ec);
        VRConnection::on_write_error(ec);
    }
    bool heartbeat_only_check_read() override { return only_read; }
    std::size_t buffer_capacity() const { return read_buffer.capacity(); }
    // Whether send may write from the calling thread; before start.
    void set_write_from_caller(bool on) { write_from_caller = on; }

    Events events;
    // respond and only_read are read without a lock, so set them before a hook can run on another
    // thread.
    std::function<void(Request&)> respond;
    bool only_read = false;
};

inline void RecordingHandler::handle_read_error(const boost::system::error_code& ec, ConnectionPtr c) {
    // A connection of another type gives null here and is passed to the base handler without being
    // recorded.
    if (auto* t = dynamic_cast<TestConnection*>(c.get())) t->events.add(t->events.reported, ec);
    VRHandler::handle_read_error(ec, c);
}

inline void RecordingHandler::handle_write_error(const boost::system::error_code& ec, ConnectionPtr c) {
    if (auto* t = dynamic_cast<TestConnection*>(c.get())) t->events.add(t->events.reported, ec);
    VRHandler::handle_write_error(ec, c);
}

// Connects `conn`'s socket to a fresh listener on 127.0.0.1 and returns the
// accepted far end. The connection is not started.
inline std::unique_ptr<RawPeer> connect_loopback(Connection& conn) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below, so tests
    // running side by side do not collide.
    addr.sin_port = 0;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    // The kernel completes the handshake into the listen queue, so this blocking connect returns
    // before accept is called and one thread can set up both ends.
    conn.socket().connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(),
                                                         ntohs(addr.sin_port)));
    const int fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    EXPECT_GE(fd, 0);
    return std::make_unique<RawPeer>(fd);
}

}  // namespace nettest
