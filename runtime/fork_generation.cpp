#include "runtime/fork_generation.h"

#include <sched.h>

namespace fork_generation_detail {
std::atomic<std::uint64_t> generation{0};
}  // namespace fork_generation_detail

namespace {

// Written in a child's only thread before any other starts: the threads
// that start later see it through their creation.
std::uintptr_t forking_thread = 0;

}  // namespace

void BeginForkGeneration() noexcept {
    forking_thread = ThisThread();
    fork_generation_detail::generation.fetch_add(1, std::memory_order_release);
}

std::uintptr_t ForkingThread() noexcept { return forking_thread; }

void ForkStamp::refresh_slow(void (*call)(void*) noexcept, void* remake) noexcept {
    const std::uint64_t now = ForkGeneration();
    std::uint64_t seen = word_.load(std::memory_order_acquire);
    while (seen != now) {
        if (seen == (kRemaking | now)) {
            // Another thread of this process is making it anew: a few stores.
            sched_yield();
            seen = word_.load(std::memory_order_acquire);
            continue;
        }
        // Made in an earlier generation, or being made anew by a thread that
        // this process does not have (it was forked meanwhile).
        if (word_.compare_exchange_weak(seen, kRemaking | now, std::memory_order_acquire)) {
            call(remake);
            word_.store(now, std::memory_order_release);
            return;
        }
    }
}
