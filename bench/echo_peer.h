// EchoPeer: a small VRQ server on 127.0.0.1 for benchmarks, built from the
// server-side message bodies. It accepts logins, answers a run request with
// a run reply whose data is the request value, and answers type 600 with a
// prepared reply. One thread per connection, blocking sockets read through
// a read-ahead buffer.
#pragma once

#include <mutex>
#include <string>

#include "loopback_acceptor.h"

class EchoPeer {
public:
    static constexpr int kLargeReplyType = 600;

    EchoPeer() = default;
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

    int port() const { return acceptor_.port(); }
    // The packet region (data header and body, encoded in `mode`) that
    // answers type 600.
    void set_large_reply(std::string region, int mode);

private:
    void serve(int fd);

    std::mutex mutex_;
    std::string large_region_;  // guarded by mutex_
    int large_mode_ = 0;        // guarded by mutex_
    LoopbackAcceptor acceptor_{16, [this](int fd) { serve(fd); }};
};
