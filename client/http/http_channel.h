// HttpChannel: one HTTP connection of the push/pull mode (a cpr session over
// libcurl) with the settings every request of the mode shares: the proxy, a
// time limit for connecting, a time limit for a reply that stops coming, no
// redirects, no content encoding, and no proxy from the environment.
//
// Each exchange runs on the calling thread, driven in steps of at most
// 100 ms, so that it can end at its caller's bounds: a deadline for the
// whole exchange, whatever still trickles in, and a question asked between
// steps (has Ctrl-C been pressed?). An exchange cut short leaves its
// connection closed, never to be reused.
//
// Reply bodies go to a callback piece by piece, never into a buffer of the
// channel, so a server cannot make the channel hold more than a piece.
//
// A POST reaches the server at most once. libcurl sends a request again, on
// a new connection, when a connection kept from an earlier exchange dies
// before the first byte of the reply; but the server may have taken the
// request all the same, so a POST whose connection dies so fails instead.
// Only where the far end (the server, or the proxy) had closed the
// connection before the request was written to it, as a server closes a
// kept-alive connection that idles, can the request not have reached the
// server: then it goes again, once, on a new connection. A close that
// arrives while the request is being written still fails it. A GET, which
// only asks, may go again.
//
// abort() shuts down the channel's sockets from any thread: a request in
// progress on another thread fails at once instead of waiting for its time
// limit. The channel opens no socket any more, so a request that starts
// after the abort fails at once as well.
//
// Threads: one request at a time (the owner serialises them); abort() from
// any thread. The proxy password never leaves the channel's settings.
//
// After fork: a forked child puts placeholders in place of the sockets of
// every channel of its parent, and such a channel opens none any more
// (net/inherited_connections.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/inherited_connections.h"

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
    using Clock = std::chrono::steady_clock;

    // Called with each piece of a reply's body; false stops the request. The
    // status is that of the reply the piece belongs to.
    using BodySink = std::function<bool(long status, std::string_view piece)>;
    // Called with each line of a reply's head as it arrives: the status
    // line, the header lines and the empty line that ends the head.
    using HeadSink = std::function<void(std::string_view line)>;

    // What may end an exchange before its reply is whole.
    struct Bounds {
        // The whole exchange ends by then; none: no limit of its own.
        std::optional<Clock::time_point> deadline;
        // Asked every 100 ms or so while the exchange goes on; true ends it.
        std::function<bool()> interrupted;
    };

    enum class End {
        whole,        // the whole reply arrived and no sink refused it
        failed,       // no connection, no reply or one that broke off, a sink refused, or abort()
        timed_out,    // the deadline came first, or a time limit of the settings
        interrupted,  // the bounds' question said so
    };

    struct Outcome {
        long status = 0;  // 0 when no reply came
        End end = End::failed;
        // The status with which a proxy refused the tunnel (CONNECT) to the
        // server; 0 when none was asked for or it was opened.
        long proxy_status = 0;

        bool completed() const { return end == End::whole; }
    };

    explicit HttpChannel(const HttpChannelSettings& settings);
    ~HttpChannel();
    HttpChannel(const HttpChannel&) = delete;
    HttpChannel& operator=(const HttpChannel&) = delete;

    // A POST of `body` (none when null) to url, with the query parameter
    // "token" when token is not null.
    Outcome post(const std::string& url, const std::string* token, const std::string_view* body,
                 const BodySink& sink, const Bounds& bounds);
    // A GET of url with the query parameter "token"; `head` (when set) hears
    // the lines of the reply's head.
    Outcome get(const std::string& url, const std::string& token, const BodySink& sink, const HeadSink& head,
                const Bounds& bounds);

    void abort();

private:
    struct MultiCleanup {
        void operator()(void* multi) const noexcept;
    };

    Outcome perform(bool post, const std::string& url, const std::string* token, const std::string_view* body,
                    const BodySink& sink, const HeadSink& head, const Bounds& bounds);
    // Runs the prepared transfer to its end or the bounds'; returns
    // libcurl's result and sets *end.
    int run(const Bounds& bounds, End* end);
    // libcurl's hook before each sending of the exchange's request, with the
    // two ends of the connection it is to go out on: refuses a sending of a
    // POST that may follow one the server got.
    static int BeforeSending(void* channel, char* peer_ip, char* local_ip, int peer_port, int local_port);
    // Whether the far end had closed the channel's connection with these
    // ends already: its FIN or its reset has arrived. False when no socket
    // of the channel has them.
    bool closed_by_far_end(const char* peer_ip, const char* local_ip, int peer_port, int local_port) const;

    // Whether the exchange under way is a POST, and whether its request may
    // go out (again): before its first sending, and after a sending on a
    // connection that the far end had already closed.
    bool sends_once_ = false;
    bool may_send_ = true;

    // The sockets the session's libcurl handle opened and has not closed,
    // listed for a forked child (net/inherited_connections.h), which lets
    // go of them whatever became of the channel. Destroyed after the
    // session and the multi handle, whose connections close through it.
    ListedSockets sockets_;
    std::unique_ptr<cpr::Session> session_;
    // Drives the session's transfers and keeps its connections between
    // them; destroyed first.
    std::unique_ptr<void, MultiCleanup> multi_;
};
