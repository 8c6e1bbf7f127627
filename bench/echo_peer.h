// EchoPeer: a small VRQ server on 127.0.0.1 for benchmarks, built from the
// server-side message bodies. It accepts logins, answers a run request with
// a run reply whose data is the request value, and answers type 600 with a
// prepared reply. One thread per connection, blocking sockets.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class EchoPeer {
public:
    static constexpr int kLargeReplyType = 600;

    EchoPeer();
    ~EchoPeer();
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

    int port() const { return port_; }
    // The packet region (data header and body, encoded in `mode`) that
    // answers type 600.
    void set_large_reply(std::string region, int mode);

private:
    void accept_loop();
    void serve(int fd);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> sockets_;
    std::string large_region_;
    int large_mode_ = 0;
};
