// HttpChannel: one HTTP connection of the push/pull mode (a cpr session over
// libcurl) with the settings every request of the mode shares: the proxy, a
// time limit for connecting, a time limit for a reply that stops coming, no
// redirects, no content encoding, and no proxy from the environment.
//
// Reply bodies go to a callback piece by piece, never into a buffer of the
// channel, so a server cannot make the channel hold more than a piece.
//
// abort() shuts down the channel's sockets from any thread: a request in
// progress on another thread fails at once instead of waiting for its time
// limit. With `for_good` the channel opens no socket any more, so a request
// that starts after the abort fails at once as well.
//
// Threads: one request at a time (the owner serialises them); abort() from
// any thread. The proxy password never leaves the channel's settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace cpr {
class Session;
}

struct HttpChannelSettings {
    std::string proxy_host;  // empty: direct
    std::int32_t proxy_port = 0;
    std::string proxy_user;  // empty: no proxy credentials
    std::string proxy_password;
    // The connect (with the proxy's, when there is one) must be done within
    // this; rounded up to whole milliseconds.
    std::chrono::milliseconds connect_limit{30000};
    // A reply from which no byte arrives for this long fails; whole seconds,
    // at least one.
    std::chrono::milliseconds quiet_limit{30000};
};

class HttpChannel {
public:
    // Called with each piece of a reply's body; false stops the request. The
    // status is that of the reply the piece belongs to.
    using BodySink = std::function<bool(long status, std::string_view piece)>;

    struct Outcome {
        long status = 0;         // 0 when no reply came
        bool completed = false;  // the whole reply arrived and no sink refused
    };

    explicit HttpChannel(const HttpChannelSettings& settings);
    ~HttpChannel();
    HttpChannel(const HttpChannel&) = delete;
    HttpChannel& operator=(const HttpChannel&) = delete;

    // A POST of `body` (none when null) to url, with the query parameter
    // "token" when token is not null.
    Outcome post(const std::string& url, const std::string* token, const std::string_view* body,
                 const BodySink& sink);
    // A GET of url with the query parameter "token".
    Outcome get(const std::string& url, const std::string& token, const BodySink& sink);

    void abort(bool for_good);

private:
    // The sockets the session's libcurl handle opened and has not closed.
    struct Sockets {
        std::mutex mutex;
        std::set<int> open;
        bool refusing = false;
    };

    Outcome perform(bool post, const std::string& url, const std::string* token, const std::string_view* body,
                    const BodySink& sink);

    // Destroyed after the session, whose connections close through it.
    Sockets sockets_;
    std::unique_ptr<cpr::Session> session_;
};
