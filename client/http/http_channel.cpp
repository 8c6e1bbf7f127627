#include "client/http/http_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include <cpr/cpr.h>
#include <curl/curl.h>

namespace {

long WholeSeconds(std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
    return static_cast<long>(std::max<decltype(seconds)>(seconds, 1));
}

}  // namespace

namespace {

// libcurl's socket hooks: every socket of the session is known to the
// channel from its opening to its closing, so that abort() only ever shuts
// down a socket that is still the session's.
struct SocketHooks {
    template <class Sockets>
    static curl_socket_t open(void* data, curlsocktype, curl_sockaddr* address) {
        auto* sockets = static_cast<Sockets*>(data);
        std::lock_guard<std::mutex> lock(sockets->mutex);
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

    template <class Sockets>
    static int close(void* data, curl_socket_t fd) {
        auto* sockets = static_cast<Sockets*>(data);
        std::lock_guard<std::mutex> lock(sockets->mutex);
        sockets->open.erase(fd);
        return ::close(fd);
    }
};

}  // namespace

HttpChannel::HttpChannel(const HttpChannelSettings& settings) : session_(std::make_unique<cpr::Session>()) {
    cpr::Session& s = *session_;
    s.SetRedirect(cpr::Redirect(false));
    s.SetAcceptEncoding(cpr::AcceptEncoding{cpr::AcceptEncodingMethods::disabled});
    s.SetConnectTimeout(cpr::ConnectTimeout(settings.connect_limit));
    s.SetLowSpeed(cpr::LowSpeed(1, std::chrono::seconds(WholeSeconds(settings.quiet_limit))));

    CURL* handle = s.GetCurlHolder()->handle;
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &SocketHooks::open<Sockets>);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &sockets_);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &SocketHooks::close<Sockets>);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, &sockets_);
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
                                       const BodySink& sink) {
    return perform(true, url, token, body, sink);
}

HttpChannel::Outcome HttpChannel::get(const std::string& url, const std::string& token, const BodySink& sink) {
    return perform(false, url, &token, nullptr, sink);
}

HttpChannel::Outcome HttpChannel::perform(bool post, const std::string& url, const std::string* token,
                                          const std::string_view* body, const BodySink& sink) {
    Outcome outcome;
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
        cpr::Response response;
        if (post) {
            // An empty body rather than none: the session's way of dropping
            // a body leaves libcurl a length that is not a length.
            s.SetBodyView(body != nullptr ? cpr::BodyView(*body) : cpr::BodyView("", 0));
            response = s.Post();
        } else {
            response = s.Get();
        }
        outcome.status = response.status_code;
        outcome.completed = response.error.code == cpr::ErrorCode::OK;
    } catch (...) {
        outcome.completed = false;
    }
    return outcome;
}

void HttpChannel::abort(bool for_good) {
    std::lock_guard<std::mutex> lock(sockets_.mutex);
    if (for_good) sockets_.refusing = true;
    for (const int fd : sockets_.open) ::shutdown(fd, SHUT_RDWR);
}
