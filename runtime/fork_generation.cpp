#include "runtime/fork_generation.h"

#include <pthread.h>
#include <sched.h>

#include "runtime/fork_held.h"

namespace fork_generation_detail {
std::atomic<std::uint64_t> generation{0};
}  // namespace fork_generation_detail

namespace {

// Written in a child's only thread before any other starts: the threads
// that start later see it through their creation.
std::uintptr_t forking_thread = 0;
// The earliest generation the forking thread lived in: since then each
// fork was made by it (HeldByForkingThread).
std::uint64_t forking_thread_since = 0;

// In the first thread of a forked child, the generation it began; 0 in
// every other thread. A thread the C library starts on the stack of one
// that was a first thread starts with 0 all the same.
constinit thread_local std::uint64_t first_thread_of = 0;

}  // namespace

void BeginForkGeneration() noexcept {
    const std::uint64_t parent = ForkGeneration();
    // The parent's first thread forked again: its line goes back as far as
    // before. Any other thread of the parent lived there only (in a process
    // not forked, every thread counts as its first).
    if (first_thread_of != parent) forking_thread_since = parent;
    first_thread_of = parent + 1;
    forking_thread = ThisThread();
    fork_generation_detail::generation.fetch_add(1, std::memory_order_release);
}

std::uintptr_t ForkingThread() noexcept { return forking_thread; }

bool HeldByForkingThread(std::uintptr_t holder, std::uint64_t made_in) noexcept {
    return holder != 0 && holder == forking_thread && made_in >= forking_thread_since;
}

void ForkStamp::refresh_slow(void (*call)(void*, std::uint64_t) noexcept, void* remake) noexcept {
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
        const std::uint64_t made_in = (seen & kRemaking) ? (seen & ~kRemaking) - 1 : seen;
        if (word_.compare_exchange_weak(seen, kRemaking | now, std::memory_order_acquire)) {
            call(remake, made_in);
            word_.store(now, std::memory_order_release);
            return;
        }
    }
}

namespace {

void RuntimeInForkedChild() noexcept {
    // First: every fork-safe lock the next step or a later handler takes is
    // made anew as it is used.
    BeginForkGeneration();
    RemakeForkHeldLocksInChild();
}

}  // namespace

int InstallRuntimeForkHandlers() noexcept {
    static const int error =
        pthread_atfork(&HoldForkHeldLocks, &ReleaseForkHeldLocksInParent, &RuntimeInForkedChild);
    return error;
}

namespace {

// At load, before any host code can start a thread that uses the runtime.
[[maybe_unused]] const int runtimeForkHandlersAtLoad = InstallRuntimeForkHandlers();

}  // namespace
