// WakeLater: wake-ups of sleeping threads put off until a lock is released.
// Waking a thread that sleeps costs the waker several microseconds in the
// kernel; a thread that completes requests while it holds a lock the
// sending threads also take (a connection's lock of waiting requests) opens
// a WakeLater around the locked stretch, and whatever is completed there
// asks for its wake-up through Wake: the wake-ups then run when the
// WakeLater closes, after the lock, and the lock is no longer held through
// them. What is completed is visible at once; only the wake-up waits.
//
// Threads: a WakeLater belongs to the thread that opened it and holds only
// the wake-ups asked for on that thread; Wake from any thread. Never throws.
//
// Ending: the outermost WakeLater open on a thread runs every wake-up it
// kept when it closes, in the order they were asked for, and lets go of
// what it kept alive for them.
#pragma once

#include <memory>

class WakeLater {
public:
    WakeLater() noexcept;
    ~WakeLater();
    WakeLater(const WakeLater&) = delete;
    WakeLater& operator=(const WakeLater&) = delete;

    // Calls wake(waiter.get()) when the outermost WakeLater open on this
    // thread closes, keeping `waiter` alive until then; at once when none
    // is open or it keeps as many as it can already.
    static void Wake(std::shared_ptr<void> waiter, void (*wake)(void*)) noexcept;

private:
    static constexpr int kKept = 8;
    struct Kept {
        std::shared_ptr<void> waiter;
        void (*wake)(void*) = nullptr;
    };
    const bool outermost_;
    Kept kept_[kKept];
    int count_ = 0;
};
