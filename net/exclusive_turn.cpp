/*
 * Moves the turn by changing holder_ under mutex_; each entry point calls refresh before locking,
 * so a mark left void by a fork is cleared first.
 */
#include "net/exclusive_turn.h"

ExclusiveTurn::Taken ExclusiveTurn::claim() noexcept {
    // Relaxed order is enough, as the callers hold mutex_.
    const std::uintptr_t holder = holder_.load(std::memory_order_relaxed);
    if (holder == ThisThread()) return Taken::own;
    if (holder != 0) return Taken::busy;
    holder_.store(ThisThread(), std::memory_order_relaxed);
    return Taken::taken;
}

ExclusiveTurn::Taken ExclusiveTurn::take() {
    refresh();
    std::unique_lock<ForkSafeMutex> lock(mutex_);
    for (;;) {
        // Claimed afresh after each wake-up, since another thread may have got the turn first.
        const Taken taken = claim();
        if (taken != Taken::busy) return taken;
        given_.wait(lock);
    }
}

ExclusiveTurn::Taken ExclusiveTurn::try_take() {
    refresh();
    std::lock_guard<ForkSafeMutex> lock(mutex_);
    return claim();
}

void ExclusiveTurn::give() noexcept {
    refresh();
    {
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        holder_.store(0, std::memory_order_relaxed);
    }
    // Every waiter looks: one that gave up meanwhile must not take the
    // wake-up from another.
    given_.notify_all();
}
