// PushBounds: the bounds of one synchronous request's pushes in HTTP mode,
// set up on the requesting thread for as long as the request may push: its
// deadline (the request's timeout, counted from the request's start), and
// whether Ctrl-C ends a push (a Python signal handler that raises, asked
// while the push goes on). The session's pushes on that thread read the
// innermost bounds (PushBounds::Current); a push on a thread without any
// (the pull and forget threads, an awaited request's) has the session's
// own limit only. How a push under these bounds was cut short stays here,
// for the request to tell a push that ran out of its time, or was
// interrupted, from one the server refused.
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
    ~PushBounds();
    PushBounds(const PushBounds&) = delete;
    PushBounds& operator=(const PushBounds&) = delete;

    // The calling thread's innermost bounds; null when it has none.
    static PushBounds* Current();

    std::optional<Clock::time_point> deadline() const { return deadline_; }
    bool interruptible() const { return interruptible_; }

    // The first cut that a push under these bounds met.
    Cut cut() const { return cut_; }
    void note(Cut cut) {
        if (cut_ == Cut::none) cut_ = cut;
    }

private:
    std::optional<Clock::time_point> deadline_;
    bool interruptible_;
    Cut cut_ = Cut::none;
    PushBounds* outer_;
};
