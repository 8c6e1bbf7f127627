#include "client/http/http_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include <cpr/cpr.h>
#include <curl/curl.h>

#include "net/inherited_connections.h"
#include "runtime/fork_held.h"

namespace {

// cpr makes each session's libcurl handle under a lock of its own, which a
// forked child would find held for ever had a thread of the parent been
// making a session at the fork. Sessions are made under a lock the fork
// handlers hold across fork() (runtime/fork_held.h), so that none is being
// made when another thread forks.
ForkHeldMutex sessionMakingMutex{ForkHoldLevel::kLeaves};

std::unique_ptr<cpr::Session> MakeSession() {
    std::lock_guard<ForkHeldMutex> hold(sessionMakingMutex);
    return std::make_unique<cpr::Session>();
}

long WholeSeconds(std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
    return static_cast<long>(std::max<decltype(seconds)>(seconds, 1));
}

// How long the loop of an exchange waits for its sockets at most before it
// looks at the bounds again.
constexpr std::chrono::milliseconds kStep{100};

// libcurl's socket hooks: every socket of the session is known to the
// channel from its opening to its closing, so that abort() only ever shuts
// down a socket that is still the session's. A socket is opened and listed,
// and unlisted and closed, under the lock the fork handlers hold across
// fork(): a forked child finds every socket of the parent's in the list,
// until its very close, whatever became of the channel meanwhile.
struct SocketHooks {
    static curl_socket_t open(void* data, curlsocktype, curl_sockaddr* address) {
        auto* sockets = static_cast<ListedSockets*>(data);
        const auto held = HoldDescriptorsAgainstFork();
        if (sockets->refusing) return CURL_SOCKET_BAD;
        const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0) return CURL_SOCKET_BAD;
        try {
            sockets->open.insert(fd);
        } catch (...) {
            ::close(fd);
            return CURL_SOCKET_BAD;
        }
        return fd;
    }

    static int close(void* data, curl_socket_t fd) {
        auto* sockets = static_cast<ListedSockets*>(data);
        const auto held = HoldDescriptorsAgainstFork();
        sockets->open.erase(fd);
        return ::close(fd);
    }
};

// Whether address is the IP address `ip` (as text) and `port`.
bool IsEnd(const sockaddr_storage& address, const char* ip, int port) {
    const void* host = nullptr;
    in_port_t net_port = 0;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        host = &v4.sin_addr;
        net_port = v4.sin_port;
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        host = &v6.sin6_addr;
        net_port = v6.sin6_port;
    } else {
        return false;
    }
    char text[INET6_ADDRSTRLEN];
    return ntohs(net_port) == port && inet_ntop(address.ss_family, host, text, sizeof text) != nullptr &&
           std::strcmp(text, ip) == 0;
}

// Whether the TCP connection of fd has these two ends.
bool HasEnds(int fd, const char* peer_ip, const char* local_ip, int peer_port, int local_port) {
    sockaddr_storage peer{};
    sockaddr_storage local{};
    socklen_t peer_length = sizeof peer;
    socklen_t local_length = sizeof local;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 &&
           ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
           IsEnd(peer, peer_ip, peer_port) && IsEnd(local, local_ip, local_port);
}

// libcurl's result of the transfer that finished, if one did.
std::optional<CURLcode> Finished(CURLM* multi) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE) return message->data.result;
    return std::nullopt;
}

}  // namespace

void HttpChannel::MultiCleanup::operator()(void* multi) const noexcept {
    curl_multi_cleanup(static_cast<CURLM*>(multi));
}

HttpChannel::HttpChannel(const HttpChannelSettings& settings)
    : session_(MakeSession()), multi_(curl_multi_init()) {
    if (!multi_) throw std::bad_alloc();
    cpr::Session& s = *session_;
    s.SetRedirect(cpr::Redirect(false));
    s.SetAcceptEncoding(cpr::AcceptEncoding{cpr::AcceptEncodingMethods::disabled});
    s.SetConnectTimeout(cpr::ConnectTimeout(settings.connect_limit));
    s.SetLowSpeed(cpr::LowSpeed(1, std::chrono::seconds(WholeSeconds(settings.quiet_limit))));

    CURL* handle = s.GetCurlHolder()->handle;
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &SocketHooks::open);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &sockets_);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &SocketHooks::close);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, &sockets_);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &HttpChannel::BeforeSending);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, this);
    if (settings.proxy_host.empty()) {
        // An empty proxy also keeps libcurl from taking one from the
        // environment: a client without a proxy goes direct.
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        return;
    }
    // Set on the handle itself, so that it applies whatever the letter case
    // of the URL's scheme; libcurl copies the texts.
    const std::string proxy = "http://" + settings.proxy_host + ":" + std::to_string(settings.proxy_port);
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    if (!settings.proxy_user.empty()) {
        // Sent with the first request, not after a challenge.
        curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, settings.proxy_user.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, settings.proxy_password.c_str());
    }
}

HttpChannel::~HttpChannel() = default;

HttpChannel::Outcome HttpChannel::post(const std::string& url, const std::string* token, const std::string_view* body,
                                       const BodySink& sink, const Bounds& bounds) {
    return perform(true, url, token, body, sink, {}, bounds);
}

HttpChannel::Outcome HttpChannel::get(const std::string& url, const std::string& token, const BodySink& sink,
                                      const HeadSink& head, const Bounds& bounds) {
    return perform(false, url, &token, nullptr, sink, head, bounds);
}

HttpChannel::Outcome HttpChannel::perform(bool post, const std::string& url, const std::string* token,
                                          const std::string_view* body, const BodySink& sink, const HeadSink& head,
                                          const Bounds& bounds) {
    Outcome outcome;
    // Nothing goes out once the time is up.
    if (bounds.deadline && Clock::now() >= *bounds.deadline) {
        outcome.end = End::timed_out;
        return outcome;
    }
    try {
        cpr::Session& s = *session_;
        CURL* handle = s.GetCurlHolder()->handle;
        s.SetUrl(cpr::Url{url});
        s.SetParameters(token != nullptr ? cpr::Parameters{{"token", *token}} : cpr::Parameters{});
        s.SetWriteCallback(cpr::WriteCallback([&sink, handle](const std::string_view& piece, intptr_t) {
            long status = 0;
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
            try {
                return !sink || sink(status, piece);
            } catch (...) {
                return false;
            }
        }));
        s.SetHeaderCallback(cpr::HeaderCallback([&head](const std::string_view& line, intptr_t) {
            try {
                if (head) head(line);
            } catch (...) {
                return false;
            }
            return true;
        }));
        if (post) {
            // An empty body rather than none: the session's way of dropping
            // a body leaves libcurl a length that is not a length.
            s.SetBodyView(body != nullptr ? cpr::BodyView(*body) : cpr::BodyView("", 0));
            s.PreparePost();
        } else {
            s.PrepareGet();
        }
        sends_once_ = post;
        may_send_ = true;
        End end = End::failed;
        const cpr::Response response = s.Complete(static_cast<CURLcode>(run(bounds, &end)));
        outcome.status = response.status_code;
        outcome.end = end;
        long proxy_status = 0;
        if (curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &proxy_status) == CURLE_OK && proxy_status >= 300)
            outcome.proxy_status = proxy_status;
    } catch (...) {
        outcome.end = End::failed;
    }
    return outcome;
}

int HttpChannel::run(const Bounds& bounds, End* end) {
    auto* multi = static_cast<CURLM*>(multi_.get());
    CURL* handle = session_->GetCurlHolder()->handle;
    *end = End::failed;
    if (curl_multi_add_handle(multi, handle) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_FAILED_INIT;
    auto next_question = Clock::now() + kStep;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (const auto finished = Finished(multi)) {
            result = *finished;
            // libcurl's own limits (the connect's, the quiet one) count as
            // running out of time too.
            *end = result == CURLE_OK ? End::whole : result == CURLE_OPERATION_TIMEDOUT ? End::timed_out : End::failed;
            break;
        }
        const auto now = Clock::now();
        if (bounds.deadline && now >= *bounds.deadline) {
            result = CURLE_OPERATION_TIMEDOUT;
            *end = End::timed_out;
            break;
        }
        if (bounds.interrupted && now >= next_question) {
            next_question = now + kStep;
            if (bounds.interrupted()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                *end = End::interrupted;
                break;
            }
        }
        auto wait = kStep;
        if (bounds.deadline)
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*bounds.deadline - now));
        if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<std::int64_t>(wait.count(), 1)),
                            nullptr) != CURLM_OK)
            break;
    }
    // A transfer taken out before its end takes its connection along: what
    // is left of that reply is never read as the next one.
    curl_multi_remove_handle(multi, handle);
    return result;
}

int HttpChannel::BeforeSending(void* channel, char* peer_ip, char* local_ip, int peer_port, int local_port) {
    auto* self = static_cast<HttpChannel*>(channel);
    if (!self->sends_once_) return CURL_PREREQFUNC_OK;
    if (!self->may_send_) return CURL_PREREQFUNC_ABORT;
    // Nothing written to a connection that the far end had closed reaches
    // the server: libcurl finds the connection dead once it has written the
    // request, and sends it again on a new one.
    try {
        self->may_send_ = self->closed_by_far_end(peer_ip, local_ip, peer_port, local_port);
    } catch (...) {
        self->may_send_ = false;
    }
    return CURL_PREREQFUNC_OK;
}

bool HttpChannel::closed_by_far_end(const char* peer_ip, const char* local_ip, int peer_port, int local_port) const {
    if (peer_ip == nullptr || local_ip == nullptr) return false;
    const auto held = HoldDescriptorsAgainstFork();
    // A channel mostly keeps one connection, the one the request goes on.
    const bool alone = sockets_.open.size() == 1;
    for (const int fd : sockets_.open) {
        if (!alone && !HasEnds(fd, peer_ip, local_ip, peer_port, local_port)) continue;
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
        // Its FIN has arrived (and ours has not gone), or its reset.
        return info.tcpi_state == TCP_CLOSE_WAIT || info.tcpi_state == TCP_CLOSE;
    }
    return false;
}

void HttpChannel::abort() {
    const auto held = HoldDescriptorsAgainstFork();
    sockets_.refusing = true;
    for (const int fd : sockets_.open) ::shutdown(fd, SHUT_RDWR);
}
