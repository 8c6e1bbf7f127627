// Locks and condition variables that a forked child can use whatever the
// parent's other threads were doing with them at the fork.
//
// Each remembers the fork generation it was made in (runtime/fork_generation.h).
// Its first lock, try_lock, wait or notify in a newer generation makes it
// anew in place, once, before any thread of the child uses it: a lock a
// thread of the parent held (a thread the child does not have) is free
// again, and a condition forgets the parent's waiters. A lock the forking
// thread itself held stays held: the child's first thread is that thread
// and unlocks it in its own time. To tell the two apart the lock records
// its owner (ThisThread()) while held. The first unlock in the child (and
// a wait's letting go) makes it anew too, before it clears the owner: a
// lock of another thread of the child can then never take the place of
// the one the unlock is about to let go of. The owner is weighed with the
// generation it was recorded in (HeldByForkingThread): a thread of the
// child that the C library started on the stack of a parent's thread that
// held the lock has that thread's pointer, but never its hold, nor does a
// grandchild it forks.
//
// The parent's part of such an object (what a lock guarded) is as the
// parent's threads left it; the objects that use these locks in a child
// look at their state knowing that (a connection of the parent is
// abandoned, a desk forgets its worker, ...).
//
// While held, each counts in its thread's tally of held locks
// (runtime/held_locks.h), by which no signal handler runs under it.
//
// Threads: any; the same rules as the standard types they wrap. Nothing
// here ends on its own: the types live as long as their objects.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "runtime/fork_generation.h"
#include "runtime/held_locks.h"

class ForkSafeCondition;

// Inner: a standard-like mutex (std::mutex, std::timed_mutex, ...) that is
// made anew by constructing it in place.
template <class Inner>
class BasicForkSafeMutex {
public:
    BasicForkSafeMutex() = default;
    BasicForkSafeMutex(const BasicForkSafeMutex&) = delete;
    BasicForkSafeMutex& operator=(const BasicForkSafeMutex&) = delete;

    void lock() {
        refresh();
        inner_.lock();
        owner_.store(ThisThread(), std::memory_order_relaxed);
        CountLockTaken();
    }
    bool try_lock() {
        refresh();
        if (!inner_.try_lock()) return false;
        owner_.store(ThisThread(), std::memory_order_relaxed);
        CountLockTaken();
        return true;
    }
    template <class Clock, class Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& until) {
        refresh();
        if (!inner_.try_lock_until(until)) return false;
        owner_.store(ThisThread(), std::memory_order_relaxed);
        CountLockTaken();
        return true;
    }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& limit) {
        return try_lock_until(std::chrono::steady_clock::now() + limit);
    }
    void unlock() {
        CountLockGiven();
        refresh();
        owner_.store(0, std::memory_order_relaxed);
        inner_.unlock();
    }
    // Whether the calling thread holds it: code that may run inside its own
    // critical section (a signal handler run while waiting under it) asks
    // instead of locking it a second time. In a child, a thread of the
    // parent that held it may have had the caller's thread pointer: the
    // refresh has cleared its hold by then.
    bool held_by_this_thread() noexcept {
        refresh();
        return owner_.load(std::memory_order_relaxed) == ThisThread();
    }

private:
    friend class ForkSafeCondition;

    void refresh() noexcept {
        if (stamp_.current()) [[likely]]
            return;
        remake();
    }
    [[gnu::noinline]] void remake() noexcept {
        stamp_.refresh([this](std::uint64_t made_in) noexcept {
            // Held by the thread that forked: the child's own thread holds it.
            if (HeldByForkingThread(owner_.load(std::memory_order_relaxed), made_in)) return;
            new (&inner_) Inner;
            owner_.store(0, std::memory_order_relaxed);
        });
    }

    ForkStamp stamp_;
    Inner inner_;
    // The holder, while held; 0 (no thread) otherwise.
    std::atomic<std::uintptr_t> owner_{0};
};

using ForkSafeMutex = BasicForkSafeMutex<std::mutex>;
using ForkSafeTimedMutex = BasicForkSafeMutex<std::timed_mutex>;

// A recursive mutex on a ForkSafeMutex: its holder may lock it again, and
// lets go of it at the last unlock. (A recursive mutex of the system knows
// its holder by the thread id, which the forking thread does not keep in
// its child: there it could neither lock nor unlock what it held.)
class ForkSafeRecursiveMutex {
public:
    ForkSafeRecursiveMutex() = default;
    ForkSafeRecursiveMutex(const ForkSafeRecursiveMutex&) = delete;
    ForkSafeRecursiveMutex& operator=(const ForkSafeRecursiveMutex&) = delete;

    void lock() {
        if (mutex_.held_by_this_thread()) {
            ++depth_;
            return;
        }
        mutex_.lock();
        depth_ = 1;
    }
    bool try_lock() {
        if (mutex_.held_by_this_thread()) {
            ++depth_;
            return true;
        }
        if (!mutex_.try_lock()) return false;
        depth_ = 1;
        return true;
    }
    void unlock() {
        if (--depth_ == 0) mutex_.unlock();
    }

private:
    ForkSafeMutex mutex_;
    unsigned depth_ = 0;  // guarded by mutex_
};

// What the two conditions below share: the notifications, and the
// standard condition they wrap, made anew on its first use in a forked
// child (the parent's, with its waiters and its inner lock, is left as it
// was).
template <class Standard>
class BasicForkSafeCondition {
public:
    BasicForkSafeCondition() = default;
    BasicForkSafeCondition(const BasicForkSafeCondition&) = delete;
    BasicForkSafeCondition& operator=(const BasicForkSafeCondition&) = delete;

    void notify_one() noexcept { current().notify_one(); }
    void notify_all() noexcept { current().notify_all(); }

protected:
    Standard& current() noexcept {
        stamp_.refresh([this]() noexcept { new (&condition_) Standard; });
        return condition_;
    }

private:
    ForkStamp stamp_;
    Standard condition_;
};

// A condition variable waited on with a std::unique_lock<ForkSafeMutex>.
class ForkSafeCondition : public BasicForkSafeCondition<std::condition_variable> {
public:
    void wait(std::unique_lock<ForkSafeMutex>& lock) {
        std::condition_variable& condition = current();
        Inner inner(lock);
        condition.wait(inner.lock);
    }
    template <class Predicate>
    void wait(std::unique_lock<ForkSafeMutex>& lock, Predicate done) {
        while (!done()) wait(lock);
    }
    template <class Clock, class Duration>
    std::cv_status wait_until(std::unique_lock<ForkSafeMutex>& lock,
                              const std::chrono::time_point<Clock, Duration>& until) {
        std::condition_variable& condition = current();
        Inner inner(lock);
        return condition.wait_until(inner.lock, until);
    }
    template <class Clock, class Duration, class Predicate>
    bool wait_until(std::unique_lock<ForkSafeMutex>& lock, const std::chrono::time_point<Clock, Duration>& until,
                    Predicate done) {
        while (!done())
            if (wait_until(lock, until) == std::cv_status::timeout) return done();
        return true;
    }
    template <class Rep, class Period>
    std::cv_status wait_for(std::unique_lock<ForkSafeMutex>& lock, const std::chrono::duration<Rep, Period>& limit) {
        return wait_until(lock, std::chrono::steady_clock::now() + limit);
    }
    template <class Rep, class Period, class Predicate>
    bool wait_for(std::unique_lock<ForkSafeMutex>& lock, const std::chrono::duration<Rep, Period>& limit,
                  Predicate done) {
        return wait_until(lock, std::chrono::steady_clock::now() + limit, std::move(done));
    }

private:
    // The standard lock on the inner mutex for the wait; the owner is
    // cleared, and the lock counted out of the thread's tally, while the
    // wait has let go of the lock.
    struct Inner {
        explicit Inner(std::unique_lock<ForkSafeMutex>& held)
            : mutex(*held.mutex()), lock(mutex.inner_, std::adopt_lock) {
            mutex.refresh();
            mutex.owner_.store(0, std::memory_order_relaxed);
            CountLockGiven();
        }
        ~Inner() {
            lock.release();
            mutex.owner_.store(ThisThread(), std::memory_order_relaxed);
            CountLockTaken();
        }
        ForkSafeMutex& mutex;
        std::unique_lock<std::mutex> lock;
    };
};

// A condition variable waited on with any lock (a std::unique_lock of a
// fork-safe mutex of another kind).
class ForkSafeConditionAny : public BasicForkSafeCondition<std::condition_variable_any> {
public:
    template <class Lock>
    void wait(Lock& lock) {
        current().wait(lock);
    }
    template <class Lock, class Predicate>
    void wait(Lock& lock, Predicate done) {
        while (!done()) wait(lock);
    }
};
