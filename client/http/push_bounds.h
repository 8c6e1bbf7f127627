// PushBounds: the bounds of one request's pushes in HTTP mode, set up on
// the requesting thread for as long as it sends: its deadline (the
// request's timeout, counted from the request's start), whether Ctrl-C
// ends a push (a Python signal handler that raises, asked while the push
// goes on), and who waits for the push.
//
// A synchronous request pushes on its own thread, where the session's
// pushes read the innermost bounds (PushBounds::Current). An awaited
// request's pushes go out on the session's push threads under its deadline
// alone, and its thread waits for none of them (client/http/http_context.h).
// A push on a thread without any bounds (the pull and forget threads) has
// the session's own limit only. How a push under these bounds was cut
// short stays here, for the request to tell a push that ran out of its
// time, or was interrupted, from one the server refused.
//
// Over TCP nothing reads them: a request's packet is queued at once.
//
// Threads: made, read and dropped on one thread.
#pragma once

#include <chrono>
#include <optional>

class PushBounds {
public:
    using Clock = std::chrono::steady_clock;

    enum class Cut {
        none,
        timed_out,    // the deadline passed during the push, or while it waited for a connection
        interrupted,  // Ctrl-C
    };

    // The bounds of a request with `timeout` milliseconds from now (0: none).
    PushBounds(int timeout, bool interruptible);
    PushBounds(std::optional<Clock::time_point> deadline, bool interruptible);
    // The bounds of an awaited request with `timeout` milliseconds from now
    // (0: none): pushed on the session's push threads, never interrupted.
    struct Awaited {};
    PushBounds(Awaited, int timeout);
    ~PushBounds();
    PushBounds(const PushBounds&) = delete;
    PushBounds& operator=(const PushBounds&) = delete;

    // The calling thread's innermost bounds; null when it has none.
    static PushBounds* Current();

    std::optional<Clock::time_point> deadline() const { return deadline_; }
    bool interruptible() const { return interruptible_; }
    // True for an awaited request: its thread waits for no push.
    bool awaited() const { return awaited_; }

    // The first cut that a push under these bounds met.
    Cut cut() const { return cut_; }
    void note(Cut cut) {
        if (cut_ == Cut::none) cut_ = cut;
    }

private:
    std::optional<Clock::time_point> deadline_;
    bool interruptible_;
    bool awaited_ = false;
    Cut cut_ = Cut::none;
    PushBounds* outer_;
};
