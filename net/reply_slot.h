// ReplySlot: the reply of one request that a thread sends and then waits
// for. The thread that completes the request (the io thread) puts the reply
// in through the request's callback (ReplySlot::Filler); the waiter looks
// whether it is there, sleeps in bounded steps, and takes it once.
//
// It does what a std::promise and its future did for a synchronous request,
// without the promise's once-flag, whose first use makes a futex call on
// every completion, on the io thread's way to the waiter. Putting a reply
// in makes a system call only when the waiter sleeps; a waiter that spins
// (net/ready_spin.h) sees it with one load.
//
// A slot filled through its callback while a WakeLater is open on the
// filling thread (net/wake_later.h) wakes its sleeping waiter when that
// closes.
//
// Threads: put and abandon from any thread; ready, wait_for and take from
// the waiter. The slot is held by std::shared_ptr, by the waiter and by
// the callback. A callback dropped without having run (its connection let
// the request go unanswered) abandons the slot: the waiter then takes a
// failed connection's Result, as from a broken promise, and never waits
// for a reply that cannot come.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "net/client_result.h"
#include "runtime/fork_safe_mutex.h"

class ReplySlot {
public:
    ReplySlot() = default;
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;

    // A request callback that puts the reply into `slot`, and abandons the
    // slot when its last copy goes without having run.
    static ResultCallback Filler(std::shared_ptr<ReplySlot> slot);

    // Puts the reply in and wakes a sleeping waiter; anything put in after
    // the first is dropped.
    void put(Result&& reply);
    // No reply will come: the waiter takes a failed connection's Result,
    // unless one was put in already.
    void abandon();

    // Something was put in (or the slot was abandoned).
    bool ready() const { return ready_.load(std::memory_order_acquire); }
    // Sleeps until ready or `step` has passed; then ready().
    bool wait_for(std::chrono::milliseconds step);
    // The reply; call once, when ready.
    Result take();

private:
    // Puts the reply in; true when it was the first and the waiter sleeps
    // (it needs waking then).
    bool put_first(Result&& reply);
    void wake() noexcept { filled_.notify_all(); }

    std::atomic<bool> ready_{false};
    ForkSafeMutex mutex_;
    ForkSafeCondition filled_;
    Result reply_;         // guarded by mutex_
    bool asleep_ = false;  // guarded by mutex_: the waiter is in wait_for
};
