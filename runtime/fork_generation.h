// The process's fork generation, ForkStamp, which lets an object made
// before the latest fork() make itself anew once in the child, and the
// runtime's fork handlers.
//
// A forked child starts with a copy of every lock and condition variable
// of its parent, as the parent's threads left them: a lock that another
// thread held at the fork stays held in the child for ever, and a condition
// may keep waiters that no longer exist. The generation counts the forks
// this process descends from: 0 in a process not forked, one more in each
// child (BeginForkGeneration, the first thing the runtime's child handler
// does, in the child's only thread). An object that remembers the
// generation it was made in knows on its next use whether it was made by an
// ancestor; the fork-safe lock types (runtime/fork_safe_mutex.h) make
// themselves anew then.
//
// The runtime's fork handlers are installed when the runtime is loaded
// (this unit's static initialisation), in any host, whether or not the
// Python module is imported: before fork() they take the locks held across
// it (runtime/fork_held.h), in the parent they let go of them, and in the
// child they begin a new generation, then make those locks anew, free.
// Handlers of the layers above (client/fork_handlers.h) are installed
// later, so pthread_atfork runs their before-step first and their child
// step after the runtime's: their locks come before the runtime's, and the
// child's generation has begun when they run.
//
// Threads: any. The generation only changes in a child's only thread,
// before the child starts any other; reading it is one relaxed load.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace fork_generation_detail {
extern std::atomic<std::uint64_t> generation;
}  // namespace fork_generation_detail

inline std::uint64_t ForkGeneration() noexcept {
    return fork_generation_detail::generation.load(std::memory_order_relaxed);
}

// The calling thread, told apart from every other live thread of the
// process; the thread that forks is the same thread to its child. The
// thread pointer: pthread_self() without the call. Never 0.
inline std::uintptr_t ThisThread() noexcept {
    return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
}

// In a forked child's only thread, before anything else after fork():
// counts the fork and records the calling thread as the forking one.
void BeginForkGeneration() noexcept;

// Installs the runtime's fork handlers once per process (done at load; a
// later call only answers): 0, or the error pthread_atfork gave.
int InstallRuntimeForkHandlers() noexcept;

// The thread that forked (ThisThread), as the child knows it: the child's
// first thread; meaningful only after BeginForkGeneration.
std::uintptr_t ForkingThread() noexcept;

// Whether a hold that `holder` (ThisThread of the thread that took it)
// recorded in generation `made_in`, before the latest fork, is the child's
// first thread's own: that thread took it, and has been the thread that
// forked in every fork since. A thread pointer alone cannot say so: the C
// library may give a thread it starts the stack, and with it the thread
// pointer, of a thread of an ancestor that the process does not have,
// which held the lock at the fork. So the child also knows the earliest
// generation its first thread has lived in without a break (it was that
// generation's thread that forked, or the first thread of each generation
// after it, each of which forked the next); a hold recorded before then
// was another thread's, whatever its pointer. In a forked child only.
bool HeldByForkingThread(std::uintptr_t holder, std::uint64_t made_in) noexcept;

// The generation an object was made in. refresh(remake) calls remake once
// when the object was made before the latest fork, before any other thread
// of the child passes refresh: one thread remakes, those arriving at the
// same time wait (a few instructions) until it has. A fork while a thread
// remakes leaves the new child's copy marked with the older generation's
// remaking: there the object is made anew once more. On the common path,
// one acquire load and a compare.
//
// remake takes no argument, or the generation the object was made in
// (made anew in): every thread that recorded itself in the object (a
// lock's holder) did so in that generation, and the generation is what
// HeldByForkingThread weighs such a record by. Of an object whose making
// anew a fork cut off, it is the generation before the one it was being
// made for: the records date from then at the latest.
class ForkStamp {
public:
    ForkStamp() noexcept : word_(ForkGeneration()) {}
    ForkStamp(const ForkStamp&) = delete;
    ForkStamp& operator=(const ForkStamp&) = delete;

    template <class Remake>
    void refresh(Remake&& remake) noexcept {
        if (current()) [[likely]]
            return;
        refresh_slow(&Call<Remake>, &remake);
    }
    // Made in this process's generation: refresh would do nothing. For a
    // hot path that keeps the making anew out of line.
    bool current() const noexcept { return word_.load(std::memory_order_acquire) == ForkGeneration(); }

private:
    template <class Remake>
    static void Call(void* remake, std::uint64_t made_in) noexcept {
        auto& call = *static_cast<std::remove_reference_t<Remake>*>(remake);
        if constexpr (std::is_invocable_v<decltype(call), std::uint64_t>)
            call(made_in);
        else
            call();
    }
    void refresh_slow(void (*call)(void*, std::uint64_t) noexcept, void* remake) noexcept;

    // The generation the object was made in; while one thread makes it
    // anew, kRemaking with the generation it is made for. A mark of an
    // earlier generation was left by a thread that a fork did not copy,
    // cut off in the middle: the object is made anew again.
    static constexpr std::uint64_t kRemaking = std::uint64_t{1} << 63;
    std::atomic<std::uint64_t> word_;
};
