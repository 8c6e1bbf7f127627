// ExclusiveTurn: the turn at something long that one thread at a time may
// do (log a client in, push a packet on one HTTP connection, write out a
// result's values), held without holding a lock. The turn is a mark, set
// and cleared under a short fork-safe lock (runtime/fork_safe_mutex.h), so the
// code that runs on the holder's thread while it has the turn (a Python
// signal handler run by the login's wait) runs under no lock of the
// module (runtime/held_locks.h). Such code may ask for the same turn: it
// learns that its own thread has it and does not wait for itself.
//
// A thread that wants the turn while another has it waits on a condition
// until it is given back (detached from Python: the caller's part).
//
// Fork: in a forked child the mark of a thread the child does not have is
// void (the turn is free); the mark of the thread that forked stays, and
// the child's first thread, which is that thread, gives the turn back in its
// own time. The lock and the condition make themselves anew. The mark is
// weighed with the generation it was set in (runtime/fork_generation.h,
// HeldByForkingThread), not by the thread pointer alone: a thread of the
// child that the C library started on the stack of the parent's holder,
// and a grandchild that thread forks, find the turn free.
//
// Threads: any. Nothing here ends on its own: a turn lives as long as its
// object, and must be free when it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "runtime/fork_generation.h"
#include "runtime/fork_safe_mutex.h"

class ExclusiveTurn {
public:
    ExclusiveTurn() = default;
    ExclusiveTurn(const ExclusiveTurn&) = delete;
    ExclusiveTurn& operator=(const ExclusiveTurn&) = delete;

    enum class Taken {
        taken,  // the calling thread has the turn now
        own,    // the calling thread had it already: nothing was taken
        busy,   // another thread has it
    };

    // Takes the turn, waiting while another thread has it.
    Taken take();
    // Takes the turn if it is free, without waiting.
    Taken try_take();
    // take, waiting at most until `until`.
    template <class Clock, class Duration>
    Taken take_until(const std::chrono::time_point<Clock, Duration>& until);
    // Gives the turn back; only by the thread that has it.
    void give() noexcept;

    // Whether the calling thread has the turn.
    bool held_by_this_thread() noexcept {
        refresh();
        return holder_.load(std::memory_order_relaxed) == ThisThread();
    }

private:
    // Under mutex_: takes a free turn.
    Taken claim() noexcept;
    void refresh() noexcept {
        stamp_.refresh([this](std::uint64_t made_in) noexcept {
            if (!HeldByForkingThread(holder_.load(std::memory_order_relaxed), made_in))
                holder_.store(0, std::memory_order_relaxed);
        });
    }

    ForkStamp stamp_;
    ForkSafeMutex mutex_;
    ForkSafeCondition given_;
    // The thread that has the turn (ThisThread()); 0 when it is free.
    // Changed under mutex_; the holder may read it without.
    std::atomic<std::uintptr_t> holder_{0};
};

// Has the turn for a scope: takes it (waiting) and gives it back at the
// end, unless the calling thread had it already (own()). The second form
// holds a turn the caller has taken its own way (`taken` says how that
// went: own or taken).
class TurnHold {
public:
    explicit TurnHold(ExclusiveTurn& turn) : TurnHold(turn, turn.take()) {}
    TurnHold(ExclusiveTurn& turn, ExclusiveTurn::Taken taken)
        : turn_(turn), taken_(taken == ExclusiveTurn::Taken::taken) {}
    ~TurnHold() {
        if (taken_) turn_.give();
    }
    TurnHold(const TurnHold&) = delete;
    TurnHold& operator=(const TurnHold&) = delete;

    // The calling thread had the turn already (code that runs inside its
    // own turn): nothing was taken.
    bool own() const noexcept { return !taken_; }

private:
    ExclusiveTurn& turn_;
    bool taken_;
};

template <class Clock, class Duration>
ExclusiveTurn::Taken ExclusiveTurn::take_until(const std::chrono::time_point<Clock, Duration>& until) {
    refresh();
    std::unique_lock<ForkSafeMutex> lock(mutex_);
    for (;;) {
        const Taken taken = claim();
        if (taken != Taken::busy) return taken;
        if (given_.wait_until(lock, until) == std::cv_status::timeout) return claim();
    }
}
