// Accepts connections on a port of 127.0.0.1 for the benchmark peers and
// serves each on a thread of its own.
//
// Threads: one accepting thread, polling the listener every 50 ms so that
// it sees the end; one worker a connection, running `serve(fd)`.
// Ends when destroyed: the listener closes, every connection is shut down,
// `wake` runs (for workers that wait on something other than their socket),
// the workers are joined and the sockets closed. A peer holds its acceptor
// as its last member, so the workers are gone before anything they use.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class LoopbackAcceptor {
public:
    LoopbackAcceptor(int backlog, std::function<void(int fd)> serve, std::function<void()> wake = {});
    ~LoopbackAcceptor();
    LoopbackAcceptor(const LoopbackAcceptor&) = delete;
    LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

    int port() const { return port_; }

private:
    void accept_loop();

    std::function<void(int)> serve_;
    std::function<void()> wake_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::thread> workers_;  // guarded by mutex_ while accepting
    std::vector<int> sockets_;          // guarded by mutex_ while accepting
    std::thread acceptor_;
};
