// A short, bounded spin before a thread sleeps waiting for a reply. A
// reply over loopback or a near network comes within tens of microseconds
// (a loopback round trip through the io thread takes 40-60 us on a virtual
// machine), and waking a sleeping thread costs 10 us and more again:
// looking for it for up to kReadySpin first saves that wake-up when it
// comes soon.
//
// Only kMaxSpinningWaiters threads spin at a time (the rest go straight to
// sleep), so that many waiting threads leave the processors to the threads
// that answer them. Any thread; nothing here blocks.
#pragma once

#include <atomic>
#include <chrono>

inline constexpr std::chrono::microseconds kReadySpin{60};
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
