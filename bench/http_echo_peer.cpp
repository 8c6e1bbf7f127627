/*
 * Runs a request loop for each connection: serve cuts the byte stream into head and body, handle
 * turns them into a status and a reply, and serve writes these back before it reads on. Pushes and
 * pulls, which may arrive on different connections, meet in a session's outbox under one mutex and
 * one condition variable. A begin has to come first, since a token that was not handed out gets
 * 404. A failed read or write or an oversized request ends the connection but leaves the session
 * as it is.
 */
#include "http_echo_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "blocking_io.h"
#include "echo_answer.h"
#include "net/packet.h"

namespace {

constexpr std::size_t kMaxHead = 16384;
constexpr std::size_t kMaxBody = 64 << 20;
constexpr const char* kBase = "/vrq";

// Reads up to the blank line that ends a request's header; `pending` keeps
// what came after it.
bool read_head(int fd, std::string& pending, std::string* head) {
    for (;;) {
        // Searches before receiving, because the previous read may already have brought in the
        // whole next head.
        const std::size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            *head = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            return true;
        }
        // Tested while no blank line is found, so pending stops growing within one 4096-byte read
        // past the limit.
        if (pending.size() > kMaxHead) return false;
        char buf[4096];
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got <= 0) return false;
        pending.append(buf, static_cast<std::size_t>(got));
    }
}

std::string query_token(const std::string& target) {
    const std::size_t at = target.find("token=");
    if (at == std::string::npos) return {};
    const std::size_t end = target.find('&', at);
    // For "/vrq/pull?token=7&x=1", at is 10 and end is 17, so 17 - 10 - 6 = 1 character is taken:
    // "7".
    return target.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

void HttpEchoPeer::wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a pull between testing its condition and going to sleep
        // cannot miss the notification.
        stopping_ = true;
    }
    changed_.notify_all();
}

// The caller holds mutex_. Ended sessions stay in the map, so a later pull on one gets 410 and not
// 404.
std::shared_ptr<HttpEchoPeer::Session> HttpEchoPeer::session(const std::string& target) {
    const auto found = sessions_.find(query_token(target));
    return found == sessions_.end() ? nullptr : found->second;
}

void HttpEchoPeer::serve(int fd) {
    EchoAnswers answers;
    std::string pending, head, body, reply;
    for (;;) {
        if (!read_head(fd, pending, &head)) return;
        const std::size_t sp1 = head.find(' ');
        const std::size_t sp2 = head.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos) return;
        const std::string method = head.substr(0, sp1);
        const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t length = 0;
        // The leading line break ties the match to the start of a header line; with neither
        // spelling present the length stays 0.
        for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
            const std::size_t at = head.find(name);
            if (at != std::string::npos) length = std::strtoull(head.c_str() + at + std::strlen(name), nullptr, 10);
        }
        if (length > kMaxBody) return;
        // substr stops at the end of pending: with a length of 100 and 30 bytes pending, 30 are
        // taken here and read_exact fetches the other 70.
        body = pending.substr(0, length);
        pending.erase(0, body.size());
        const std::size_t had = body.size();
        body.resize(length);
        if (!read_exact(fd, body.data() + had, length - had)) return;
        const int status = handle(answers, method, target, body, &reply);
        const std::string answer = "HTTP/1.1 " + std::to_string(status) + " OK\r\nContent-Length: " +
                                   std::to_string(reply.size()) + "\r\n\r\n" + reply;
        if (!write_all(fd, answer)) return;
    }
}

int HttpEchoPeer::handle(EchoAnswers& answers, const std::string& method, const std::string& target,
                         const std::string& body, std::string* reply) {
    reply->clear();
    const std::string path = path_of(target);
    if (method == "POST" && path == std::string(kBase) + "/begin") {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string token = std::to_string(next_token_++);
        sessions_[token] = std::make_shared<Session>();
        *reply = "token=" + token;
        return 200;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    const auto s = session(target);
    if (!s) return 404;
    if (method == "POST" && path == std::string(kBase) + "/end") {
        s->ended = true;
        changed_.notify_all();
        return 200;
    }
    if (method == "POST" && path == std::string(kBase) + "/push") {
        // Answers are built unlocked so that other connections can go on; answers belongs to this
        // connection's thread, and s keeps the session alive.
        lock.unlock();
        std::string out;
        std::size_t at = 0;
        while (at + kHeaderSize <= body.size()) {
            tagPROTOCOLHEADER h;
            std::memcpy(&h, body.data() + at, sizeof h);
            if (CheckPacketHead(&h, DefaultPacketLimits()) != HeadCheck::Ok) return 400;
            const std::size_t end = at + kHeaderSize + static_cast<std::size_t>(h.length);
            if (end > body.size()) return 400;
            std::uint32_t type = 0;
            std::string answer;
            if (!answers.answer(h, body.substr(at + kHeaderSize, end - at - kHeaderSize), &type, &answer)) return 400;
            out += answer;
            at = end;
        }
        lock.lock();
        // Reached once the whole body has been parsed, so a push refused with 400 queues none of
        // its answers.
        s->outbox += out;
        changed_.notify_all();
        return 200;
    }
    if (method == "GET" && path == std::string(kBase) + "/pull") {
        // The wait gives up the mutex, letting a push fill the outbox; a timeout yields 200 with
        // an empty body.
        changed_.wait_for(lock, std::chrono::seconds(1),
                          [&] { return stopping_.load() || s->ended || !s->outbox.empty(); });
        if (s->ended) return 410;
        // The reply was cleared on entry, so the swap also empties the outbox.
        reply->swap(s->outbox);
        return 200;
    }
    return 404;
}
