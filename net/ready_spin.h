// A short, bounded spin before a thread sleeps waiting for a reply. A
// reply over loopback or a near network comes within tens of microseconds,
// about what waking a sleeping thread costs again: looking for it a little
// longer first saves that wake-up. How long depends on how long replies
// took lately (ReplySpin keeps a running average over the process): about
// one and a half times that, and never more than kMaxReadySpin; when replies
// take longer than the spin could cover (a distant server), the wait spins
// only kMinReadySpin.
//
// Only kMaxSpinningWaiters threads spin at a time (the rest go straight to
// sleep), so that many waiting threads leave the processors to the threads
// that answer them. Any thread; nothing here blocks.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

inline constexpr std::chrono::microseconds kMinReadySpin{5};
inline constexpr std::chrono::microseconds kMaxReadySpin{150};
inline constexpr int kMaxSpinningWaiters = 1;

inline std::atomic<int> spinning_waiters{0};

// Calls ready() until it says true or `spin` has passed; what it said last.
template <class Ready>
bool SpinFor(Ready&& ready, std::chrono::microseconds spin) {
    if (spinning_waiters.fetch_add(1, std::memory_order_relaxed) >= kMaxSpinningWaiters) {
        spinning_waiters.fetch_sub(1, std::memory_order_relaxed);
        return ready();
    }
    const auto until = std::chrono::steady_clock::now() + spin;
    bool done = false;
    while (!done) {
        for (int i = 0; i < 64 && !done; ++i) {
            done = ready();
#if defined(__x86_64__) || defined(__i386__)
            if (!done) __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until) break;
    }
    spinning_waiters.fetch_sub(1, std::memory_order_relaxed);
    return done;
}

// The running average of how long replies took to come, and the spin it
// suggests.
class ReplySpin {
public:
    // The spin for the next wait.
    static std::chrono::microseconds budget() noexcept {
        return Budget(std::chrono::nanoseconds(average_ns_.load(std::memory_order_relaxed)));
    }
    // A wait ended with its reply after `took` (from the wait's start).
    static void note(std::chrono::nanoseconds took) noexcept {
        const std::int64_t sample = std::clamp<std::int64_t>(took.count(), 0, kSampleCeilingNs);
        const std::int64_t average = average_ns_.load(std::memory_order_relaxed);
        // Races between waiters lose a sample now and then; the average
        // stays an average.
        average_ns_.store(average + (sample - average) / 8, std::memory_order_relaxed);
    }
    // The spin for replies that took `average` lately.
    static std::chrono::microseconds Budget(std::chrono::nanoseconds average) noexcept {
        const auto spin = std::chrono::duration_cast<std::chrono::microseconds>(average * 3 / 2);
        if (spin > kMaxReadySpin) return kMinReadySpin;
        return std::max(spin, kMinReadySpin);
    }

private:
    // One sample counts for at most this much, so that a reply that took
    // seconds does not hold the spin off for long.
    static constexpr std::int64_t kSampleCeilingNs = 1'000'000;
    static inline std::atomic<std::int64_t> average_ns_{30'000};
};

// Spins on ready() as long as ReplySpin suggests, noting how long the reply
// took when it came meanwhile. What ready() said last.
template <class Ready>
bool SpinForReply(Ready&& ready) {
    const auto began = std::chrono::steady_clock::now();
    if (!SpinFor(ready, ReplySpin::budget())) return false;
    ReplySpin::note(std::chrono::steady_clock::now() - began);
    return true;
}
