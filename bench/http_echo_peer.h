// HttpEchoPeer: the echo peer's answers (echo_answer.h) behind the HTTP
// push/pull requests, on 127.0.0.1, for the benchmarks of the client's HTTP
// mode. "POST /vrq/begin" hands out a token; "POST /vrq/push?token=T" takes
// packets and queues their answers; "GET /vrq/pull?token=T" answers with the
// queued bytes, held up to a second while there are none; "POST
// /vrq/end?token=T" ends the session. HTTP/1.1 with keep-alive, bodies with
// Content-Length only. One thread per connection, blocking sockets; the
// destructor cuts every connection and joins every thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "loopback_acceptor.h"

class EchoAnswers;

class HttpEchoPeer {
public:
    HttpEchoPeer() = default;
    HttpEchoPeer(const HttpEchoPeer&) = delete;
    HttpEchoPeer& operator=(const HttpEchoPeer&) = delete;

    int port() const { return acceptor_.port(); }

private:
    struct Session {
        std::string outbox;  // guarded by the peer's mutex
        bool ended = false;
    };

    void serve(int fd);
    // Tells the workers that wait for a pull to give up: the peer ends.
    void wake();
    // The status and body that answer one request.
    int handle(EchoAnswers& answers, const std::string& method, const std::string& target, const std::string& body,
               std::string* reply);
    std::shared_ptr<Session> session(const std::string& target);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> stopping_{false};
    std::map<std::string, std::shared_ptr<Session>> sessions_;  // guarded by mutex_
    int next_token_ = 1;                                         // guarded by mutex_
    LoopbackAcceptor acceptor_{64, [this](int fd) { serve(fd); }, [this] { wake(); }};
};
