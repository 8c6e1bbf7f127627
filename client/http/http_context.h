// HttpContext: one login session of a Client in HTTP push/pull mode. The
// server's endpoint hands out a token for the session ("begin"); every
// request packet then goes out as the body of a POST ("push"), and a thread
// of the session, "http pull", collects the server's packets with one GET
// ("pull") after another, which the server may hold until it has something
// to send. The session ends with a POST that hands the token back ("end").
//
// The session is the Client's connection in this mode: it is a PyClient
// whose packets travel over HTTP instead of a socket. Requests register,
// complete, cancel and forget exactly as on a TCP connection, and every
// pulled packet goes through the same dispatch (PyClient::response, with the
// hooks of the server's echo and client-request packets), so the request
// code and the server-request handlers serve both transports unchanged.
//
// The token travels only as the "token" query parameter of push, pull and
// end; it is never logged, shown or put into an error text.
//
// Threads: the logging-in thread begins the session and starts the pull
// thread and the forget thread; any thread pushes, on the first free one of
// a few HTTP connections (one push at a time on each), so that threads push
// side by side; the pull thread dispatches replies, completing promises and
// running callbacks on it. The forget packets that follow replies, and the
// cancel packets of requests given up, go out from the forget thread, on a
// connection of its own, so that a request's caller never waits for a
// second push.
//
// An awaited request (client/http/push_bounds.h) is not pushed by its
// caller, the thread of an event loop: its packet waits in its calling
// thread's line for the session's "http push" threads, started as the
// lines need them, at most one per connection. The packets of one line go
// out one at a time in the order they came, so that the server gets one
// thread's requests in the order it made them, as over TCP; lines of
// different threads go side by side. A push thread fails a request whose
// push the server refused (error 1). A request cancelled while its packet
// waits in line is never pushed; one cancelled while its push goes on has
// its cancel packet queued once the push has ended, so that the cancel
// never overtakes the request. A synchronous request of a thread with a
// line waits, under its bounds, until the line is empty, for the same
// order; the answers to the server's requests and the control packets do
// not wait.
//
// Time limits: begin, every push and end end at the connect limit
// (client/connect_time_limit.h) counted from their start, whatever still
// trickles in, and a push sooner when the request's bounds say so
// (client/http/push_bounds.h): a synchronous request whose push ran out of
// its time answers as timed out, and an awaited one, whose packet is not
// pushed at all once that time has passed, is left waiting for its
// awaitable's deadline, which answers it the same way. A pull may be held
// by the server: it fails only when nothing arrives for twice the connect
// limit. How long the pull has been inside one reply's head or one packet
// is the session's partial_packet_age, so that a request that times out
// behind a pull stuck there ends the session, as over TCP
// (Client::expire_vid).
//
// How it ends: a pull that fails (an HTTP failure, a status other than 200,
// a reply that is not a packet stream or carries a packet above the cap)
// fails the session: pushes are refused from then on and every waiting
// request completes with error 1. stop() ends it from the Client's side
// (logout, close, a new login, interpreter exit): it also cuts the pushes
// under way, stops and joins the pull, forget and push threads and, while
// the session is sound, sends "end" on a connection of its own. A request
// reaches the server at most once: a push that was cut, or whose
// connection died, is never sent again, and its request fails; only a push
// written to a kept connection that the server had already closed goes
// again, once, on a new one (client/http/http_channel.h).
// A session is never used again once it has ended. In a forked child a
// session of the parent is abandoned as every connection is
// (net/inherited_connections.h): it reads as failed and closed, and a
// request in the child begins a session of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "client/http/http_channel.h"
#include "client/py_client.h"
#include "net/exclusive_turn.h"
#include "net/packet_stream.h"
#include "runtime/fork_safe_mutex.h"
#include "runtime/vrq_api.h"

class VRQ_LOCAL HttpContext : public PyClient {
public:
    // Use Make.
    HttpContext(Client* owner, const VRClientConfig& config);
    ~HttpContext() override;

    // A session of owner with its own copy of the settings; nothing is sent
    // yet. Throws std::bad_alloc.
    static std::shared_ptr<HttpContext> Make(Client* owner, const VRClientConfig& config);

    enum class Begun {
        ok,              // the token is known
        unanswered,      // no status came, or the 200's text broke off (see exchange.end)
        refused,         // a status other than 200 (exchange.status)
        no_token,        // a 200 that is not "token=" and a token
        token_too_long,  // a 200 longer than kMaxBeginReply
    };
    struct BeginOutcome {
        Begun begun = Begun::unanswered;
        HttpChannel::Outcome exchange;
    };
    // Asks the server for a session, with "remote=<name>" as the body when
    // the settings name a remote, within the connect limit and `bounds`.
    BeginOutcome begin(const HttpChannel::Bounds& bounds);
    // Starts the pull and forget threads; false when the system refused a
    // thread or the interpreter's exit has stopped every session. The push
    // threads start with the first awaited requests.
    bool start_pulling();

    // Requests go compressed, and without a service name, which this mode
    // does not carry.
    using VRClientConnection::send;
    using VRClientConnection::send_zip;
    std::future<Result> send(int type, const void* body, std::size_t length, const char* event_name, int* id_out,
                             ResultCallback callback) override;
    std::future<Result> send_zip(int type, const void* body, std::size_t length, const char* event_name,
                                 int* id_out, ResultCallback callback, AfterReply after) override;
    int post_zip(int type, const void* body, std::size_t length, const char* event_name, ResultCallback callback,
                 AfterReply after) override;
    // Every request is pushed by its sending thread.
    bool builds_on_io_thread() const override { return false; }
    // Pushes one whole packet on the calling thread, under its request's
    // bounds: 0 when the server took it (status 200), -1 when it did not or
    // the session has ended. Blocks for the push, detached from Python.
    int send(const shared_const_buffer& packet) override;
    int post_send(const shared_const_buffer& packet) override;
    // Queues the forget packet of a request for the forget thread; when
    // kMaxQueuedForgets packets wait already, pushes it at once instead.
    // Always 0.
    int remove(int id) override;
    // Completes a waiting request as cancelled and queues its cancel packet
    // the same way: 1; 0 when the id was not waiting (nothing is sent). An
    // awaited request's packet still in line is dropped instead, and the
    // cancel of one being pushed waits for the push's end.
    int cancel(int id) override;

    // Ends the session from the Client's side; see the header comment. Any
    // thread, detached from Python or not; the pull thread itself does not
    // wait for itself. A second call does nothing.
    void stop(bool say_end);
    // Fails the session as a failed pull does, cutting the pull and the
    // pushes under way, without waiting for anything. Any thread.
    void close() override;
    // How long the pull has been inside one reply's head, or inside one
    // packet of the pulled stream; zero when it is in neither. Any thread.
    std::chrono::nanoseconds partial_packet_age() const override;

    // True once a pull failed.
    bool failed() const { return failed_.load(); }

    // Whole milliseconds the pull thread waits after a pull that brought
    // nothing before it pulls again.
    static constexpr int kEmptyPullPauseMs = 50;
    // The most a begin reply may hold.
    static constexpr std::size_t kMaxBeginReply = 4096;
    static constexpr std::size_t kMaxQueuedForgets = 4096;

protected:
    // An awaited request's packet goes in line for the push threads (0, or
    // -1 once the session has ended or when no push thread could start);
    // any other is pushed at once, as send() does.
    int write_request(std::int32_t id, std::string packet) override;
    void queue_forget(std::int32_t id) override;
    // In a forked child, for a session of the parent: its threads (the
    // parent's, push threads included) are forgotten without a join, and
    // stop() and close() do nothing from then on. Its channels' sockets are
    // let go of as every listed socket is (net/inherited_connections.h).
    void abandon_own_after_fork() noexcept override;
    void write_forget(std::int32_t id) override;

private:
    // A packet for the forget thread: a forget, or a cancel.
    struct Control {
        int id;
        bool cancel;
    };
    // One HTTP connection for pushes. Its turn (not a lock: a push of a
    // synchronous request runs the signal handlers as it goes, and a
    // handler may push on this session too) is had by the thread that
    // pushes, begins or ends on it.
    struct PushLane {
        ExclusiveTurn turn;
        std::unique_ptr<HttpChannel> channel;
    };

    // An awaited request's packet in line for a push thread.
    struct QueuedPush {
        std::int32_t id;
        std::string packet;
        std::optional<HttpChannel::Clock::time_point> deadline;
    };
    // One calling thread's awaited packets, in the order it made them, and
    // whether a push thread pushes the one before them.
    struct PushLine {
        std::deque<QueuedPush> packets;
        bool pushing = false;
    };
    // Where an awaited request's packet is, from its queueing to the end of
    // its push, `cancel_after` once cancelled during its push. One
    // cancelled in line is no longer listed, and never pushed.
    enum class Queued { waiting, pushing, cancel_after };

    // A push on the calling thread under its request's bounds, which hear
    // how it was cut short; a request's (`after_own`) waits for the
    // thread's own awaited packets first.
    int push(std::string_view packet, bool after_own = false);
    // Waits until the calling thread has no awaited packet in line or being
    // pushed: true then (or once the session stops), false when the bounds
    // ended the wait first (*end says how).
    bool after_own_line(const HttpChannel::Bounds& bounds, HttpChannel::End* end);
    // A push under `bounds`: 0 when the server took the packet; *end says
    // how the exchange ended (failed when it never began).
    int push(std::string_view packet, const HttpChannel::Bounds& bounds, HttpChannel::End* end);
    void push_loop();
    // Pushes a packet a push thread took from the line, and fails its
    // request when the server refused it; a push that the request's
    // deadline or the session's stop cut short fails nothing. No lock held.
    void push_queued(const QueuedPush& queued);
    // Takes the turn of the first free lane; when every lane is busy, waits
    // for one in steps until the bounds end the wait (*cut then says how).
    // Null when the wait ended so, or when this thread has every lane's
    // turn already (handlers nested in its own pushes).
    PushLane* take_lane(const HttpChannel::Bounds& bounds, HttpChannel::End* cut);
    // Sends the cancel packet of request `id` by the forget thread, or
    // pushes it on this thread when that one's queue is full; nothing once
    // the session is closed.
    void send_cancel(std::int32_t id);
    // Queues a control packet; false when the forget thread is gone or
    // kMaxQueuedForgets wait already.
    bool queue_control(Control control);
    // The bounds of an exchange of this session: the connect limit from
    // now, or `bounds` where they end sooner.
    static HttpChannel::Bounds Limited(HttpChannel::Bounds bounds);
    // Starts a thread of this session that runs `loop` under `name`; a
    // loop that throws fails the session. Throws when the system refuses
    // the thread.
    std::thread start_thread(void (HttpContext::*loop)(), const char* name);
    void pull_loop();
    void forget_loop();
    // One GET: true when it ended well (status 200, whole, every packet in
    // it sound); *got is how many bytes it brought.
    bool pull_once(std::size_t* got);
    // Hands a pulled packet to the dispatch of every connection.
    void dispatch(std::string& packet);
    // The pull thread's view of where it is in the pulled stream, for
    // partial_packet_age: inside from the first line of a reply's head or
    // the first byte of a packet, until the head or the packet is whole.
    void head_line(std::string_view line);
    void mark_inside();
    void mark_between_packets();
    void fail();
    // Stops the pull, forget and push threads and joins them (a thread does
    // not wait for itself), dropping the packets in line. Callers hold
    // stop_mutex_, or are the destructor.
    void end_threads();

    const std::string url_;
    const std::string remote_;
    std::string token_;  // set by begin, before any other request

    // Pushes go out on the first lane that is free, so that threads push
    // side by side; begin takes the first lane. A channel is null
    // once stopped, but for the lane of a push that stop() interrupted on
    // its own thread (a signal handler that logs out), which keeps its
    // aborted channel until the session goes.
    static constexpr int kPushLanes = 4;
    PushLane lanes_[kPushLanes];
    // Taken by stop() to replace a lane's channel (with the lane's turn)
    // and by close() to abort them (without), so that close() never waits
    // for a push.
    ForkSafeMutex channels_mutex_;
    std::atomic<unsigned> next_lane_{0};

    // The pull thread's channel and its pause; the channel is null once
    // the thread has left.
    ForkSafeMutex pull_mutex_;
    ForkSafeCondition pull_wake_;
    std::unique_ptr<HttpChannel> pull_channel_;
    PacketStream stream_;  // pull thread only
    bool in_head_ = false;  // pull thread only
    // Since when (steady clock, ns; 0: not) the pull is inside a head or a
    // packet.
    std::atomic<std::int64_t> inside_since_ns_{0};

    // The packets that wait for the forget thread, and its channel, null
    // once the thread has left.
    ForkSafeMutex forget_mutex_;
    ForkSafeCondition forget_wake_;
    std::deque<Control> forgets_;
    std::unique_ptr<HttpChannel> forget_channel_;
    // The end's own channel, which close() may abort while stop() says the
    // end on it.
    const std::unique_ptr<HttpChannel> end_channel_;

    // The awaited requests' lines, by calling thread, where each packet is,
    // and the push threads, of which `idle_pushers_` wait for a line. A line
    // is listed in ready_lines_ while it has a packet and no push under
    // way, and is dropped once it has neither. A thread is started when a
    // line is ready that no idle thread will take, while fewer than
    // kPushLanes run; none once stopping_ is set. push_wake_ wakes the push
    // threads, line_done_ the threads that wait for their own line.
    ForkSafeMutex push_mutex_;
    ForkSafeCondition push_wake_;
    ForkSafeCondition line_done_;
    std::unordered_map<std::thread::id, PushLine> push_lines_;
    std::deque<std::thread::id> ready_lines_;
    std::unordered_map<std::int32_t, Queued> queued_states_;
    std::thread push_threads_[kPushLanes];
    int push_thread_count_ = 0;
    int idle_pushers_ = 0;

    // Serialises stop(); guards the pull and forget threads and stopped_.
    ForkSafeMutex stop_mutex_;
    std::thread pull_thread_;
    std::thread forget_thread_;
    bool stopped_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
};
