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
#include <thread>
#include <vector>

class EchoAnswers;

class HttpEchoPeer {
public:
    HttpEchoPeer();
    ~HttpEchoPeer();
    HttpEchoPeer(const HttpEchoPeer&) = delete;
    HttpEchoPeer& operator=(const HttpEchoPeer&) = delete;

    int port() const { return port_; }

private:
    struct Session {
        std::string outbox;  // guarded by the peer's mutex
        bool ended = false;
    };

    void accept_loop();
    void serve(int fd);
    // The status and body that answer one request.
    int handle(EchoAnswers& answers, const std::string& method, const std::string& target, const std::string& body,
               std::string* reply);
    std::shared_ptr<Session> session(const std::string& target);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> workers_;
    std::vector<int> sockets_;
    std::map<std::string, std::shared_ptr<Session>> sessions_;
    int next_token_ = 1;
};
