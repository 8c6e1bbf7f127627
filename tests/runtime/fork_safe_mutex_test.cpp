#include "runtime/fork_safe_mutex.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/spinning_mutex.h"
#include "tests/net/forked_child.h"
#include "tests/runtime/thread_on_stack.h"

namespace {

using namespace std::chrono_literals;

// Runs `child` in a forked child and gives its exit status: the child's
// answer, or -1 when it did not end within a minute (it hung) or died. The
// runtime's fork handler begins the child's generation.
int ChildExit(const std::function<int()>& child) {
    const pid_t pid = fork();
    if (pid == 0) _exit(child());
    return nettest::ChildExitStatus(pid);
}

// A thread of the parent holds `mutex` while `work` forks.
template <class Mutex>
int WhileAnotherThreadHolds(Mutex& mutex, const std::function<int()>& child) {
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        std::lock_guard<Mutex> lock(mutex);
        held = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    while (!held) std::this_thread::sleep_for(1ms);
    const int status = ChildExit(child);
    release = true;
    holder.join();
    return status;
}

// An inner mutex that counts how often it was made.
std::atomic<int> made{0};
struct CountedMutex : std::mutex {
    CountedMutex() { ++made; }
};

template <class Mutex>
class ForkSafeMutexKinds : public ::testing::Test {};
using Kinds = ::testing::Types<ForkSafeMutex, ForkSafeTimedMutex, SpinningMutex, ForkSafeRecursiveMutex>;
TYPED_TEST_SUITE(ForkSafeMutexKinds, Kinds);

TYPED_TEST(ForkSafeMutexKinds, HeldByAnotherThreadIsFreeInTheChild) {
    TypeParam mutex;
    const int status = WhileAnotherThreadHolds(mutex, [&] {
        if (!mutex.try_lock()) return 1;
        mutex.unlock();
        std::lock_guard<TypeParam> lock(mutex);
        return 0;
    });
    EXPECT_EQ(status, 0);
    // The parent's own lock is untouched.
    std::lock_guard<TypeParam> lock(mutex);
}

TYPED_TEST(ForkSafeMutexKinds, HeldByTheForkingThreadStaysHeld) {
    TypeParam mutex;
    mutex.lock();
    const int status = ChildExit([&] {
        // Held, and so for another thread of the child too.
        bool other = true;
        std::thread([&] { other = mutex.try_lock(); }).join();
        if (other) return 1;
        mutex.unlock();
        std::thread([&] { other = mutex.try_lock(); }).join();
        if (!other) return 2;
        mutex.unlock();
        return 0;
    });
    mutex.unlock();
    EXPECT_EQ(status, 0);
}

// Whether another thread can take the lock now (it lets go at once).
template <class Mutex>
bool AnotherThreadTakes(Mutex& mutex) {
    bool taken = true;
    std::thread([&] {
        taken = mutex.try_lock();
        if (taken) mutex.unlock();
    }).join();
    return taken;
}

// Held and free in a process: held (by another thread) while that thread
// holds it, free once it lets go.
template <class Mutex>
int TakenByThisThreadOnly(Mutex& mutex) {
    if (AnotherThreadTakes(mutex)) return 10;
    mutex.unlock();
    return AnotherThreadTakes(mutex) ? 0 : 11;
}

// The forking thread held it, and its child forks again from that thread
// without touching it: the grandchild's thread still holds it.
TYPED_TEST(ForkSafeMutexKinds, HeldByTheForkingThreadStaysHeldTwoForksOn) {
    TypeParam mutex;
    mutex.lock();
    const int status = ChildExit([&] { return ChildExit([&] { return TakenByThisThreadOnly(mutex); }); });
    mutex.unlock();
    EXPECT_EQ(status, 0);
}

// A thread of the parent held it at the fork; in the child, a thread with
// that thread's pointer (started on its stack) forks before it touches the
// lock: its hold is no hold of the grandchild's thread. The grandchild
// takes the lock once, and gives it back with one unlock.
TYPED_TEST(ForkSafeMutexKinds, AThreadWithTheParentHoldersPointerNeverInheritsItsHold) {
    TypeParam mutex;
    const int status = ForkedByAThreadOnTheHoldersStack(
        [&](const std::function<void()>& held) {
            std::lock_guard<TypeParam> lock(mutex);
            held();
        },
        ChildExit, [&] {
            alarm(30);  // a grandchild that hangs must not outlive the test
            if (!mutex.try_lock()) return 1;
            return TakenByThisThreadOnly(mutex);
        });
    if (status == kNoPointerReuse) GTEST_SKIP() << "the C library gave the thread on the stack another pointer";
    EXPECT_EQ(status, 0);
}

TEST(ForkSafeMutex, ThreadsOfTheChildArrivingTogetherRemakeItOnce) {
    BasicForkSafeMutex<CountedMutex> mutex;
    const int status = WhileAnotherThreadHolds(mutex, [&] {
        const int before = made;
        std::atomic<bool> go{false};
        std::atomic<int> locked{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                while (!go) {
                }
                for (int n = 0; n < 1000; ++n) {
                    std::lock_guard<BasicForkSafeMutex<CountedMutex>> lock(mutex);
                    ++locked;
                }
            });
        go = true;
        for (std::thread& thread : threads) thread.join();
        if (locked != 8000) return 1;
        return made - before == 1 ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
}

TEST(ForkSafeMutex, ATimedLockInTheChildTakesAFreedLock) {
    ForkSafeTimedMutex mutex;
    const int status = WhileAnotherThreadHolds(mutex, [&] {
        if (!mutex.try_lock_for(10s)) return 1;
        mutex.unlock();
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// A thread of the parent waits on the condition (its lock let go) at the
// fork: in the child a notify returns, and a wait of the child's own is
// woken by a notify of the child's.
TEST(ForkSafeCondition, TheParentsWaitersAreForgotten) {
    ForkSafeMutex mutex;
    ForkSafeCondition condition;
    bool parent_done = false;
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        std::unique_lock<ForkSafeMutex> lock(mutex);
        waiting = true;
        condition.wait(lock, [&] { return parent_done; });
    });
    while (!waiting) std::this_thread::sleep_for(1ms);
    // The waiter has let go of the lock once the parent can take it.
    { std::lock_guard<ForkSafeMutex> lock(mutex); }
    const int status = ChildExit([&] {
        condition.notify_all();
        bool child_done = false;
        std::thread helper([&] {
            std::this_thread::sleep_for(10ms);
            {
                std::lock_guard<ForkSafeMutex> lock(mutex);
                child_done = true;
            }
            condition.notify_one();
        });
        {
            std::unique_lock<ForkSafeMutex> lock(mutex);
            if (!condition.wait_for(lock, 30s, [&] { return child_done; })) return 1;
        }
        helper.join();
        return 0;
    });
    {
        std::lock_guard<ForkSafeMutex> lock(mutex);
        parent_done = true;
    }
    condition.notify_all();
    waiter.join();
    EXPECT_EQ(status, 0);
}

// A wait records its thread as the owner again when it has the lock back:
// a fork while the waiter holds the lock after its wait keeps it held.
TEST(ForkSafeCondition, AWaitGivesTheLockBackToItsThread) {
    ForkSafeMutex mutex;
    ForkSafeCondition condition;
    std::unique_lock<ForkSafeMutex> lock(mutex);
    EXPECT_EQ(condition.wait_for(lock, 1ms), std::cv_status::timeout);
    const int status = ChildExit([&] {
        bool other = true;
        std::thread([&] { other = mutex.try_lock(); }).join();
        return other ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
}

// A mutex whose making anew pauses, once armed, until it is let go on: a
// fork from another thread then finds the remaking under way.
std::atomic<bool> pauseTheRemake{false};
std::atomic<bool> remakePaused{false};
std::atomic<bool> remakeGoesOn{false};
struct PausingMutex : std::mutex {
    PausingMutex() {
        if (!pauseTheRemake.exchange(false)) return;
        remakePaused = true;
        while (!remakeGoesOn) std::this_thread::sleep_for(1ms);
    }
};

// The child's first thread forks while another thread of the child is in
// the middle of making the lock anew: the grandchild, which has no such
// thread, makes it anew itself and takes it.
TEST(ForkSafeMutex, AForkDuringItsRemakingLeavesTheGrandchildAWorkingLock) {
    BasicForkSafeMutex<PausingMutex> mutex;
    const int status = ChildExit([&] {
        pauseTheRemake = true;
        std::thread remaker([&] { std::lock_guard<BasicForkSafeMutex<PausingMutex>> lock(mutex); });
        while (!remakePaused) std::this_thread::sleep_for(1ms);
        const int grandchild = ChildExit([&] {
            alarm(30);  // a grandchild that hangs must not outlive the test
            if (!mutex.try_lock()) return 1;
            mutex.unlock();
            return 0;
        });
        remakeGoesOn = true;
        remaker.join();
        return grandchild;
    });
    EXPECT_EQ(status, 0);
}

// An inner mutex whose unlock runs a hook before it lets go.
std::function<void()> beforeInnerUnlock;
struct HookedUnlockMutex : std::mutex {
    void unlock() {
        if (const auto hook = std::exchange(beforeInnerUnlock, nullptr)) hook();
        std::mutex::unlock();
    }
};

// The forking thread held the lock; in the child it lets go of it while
// another thread takes it for the first time there (and so makes it anew).
// The pending unlock must never let go of that thread's hold: a third
// thread cannot take the lock while the second holds it.
TEST(ForkSafeMutex, AnUnlockRacingTheChildsFirstLockNeverReleasesThatLock) {
    using Mutex = BasicForkSafeMutex<HookedUnlockMutex>;
    Mutex mutex;
    mutex.lock();
    const int status = ChildExit([&] {
        std::atomic<bool> arriving{false};
        std::atomic<bool> locked{false};
        std::atomic<bool> release{false};
        std::thread other([&] {
            arriving = true;
            std::lock_guard<Mutex> lock(mutex);
            locked = true;
            while (!release) std::this_thread::sleep_for(1ms);
        });
        // Between the owner's record and the real unlock, the other thread
        // gets its chance to take the lock (a moment at most: with the lock
        // still held, it waits).
        beforeInnerUnlock = [&] {
            while (!arriving) std::this_thread::sleep_for(1ms);
            for (int i = 0; i < 100 && !locked; ++i) std::this_thread::sleep_for(1ms);
        };
        mutex.unlock();
        while (!locked) std::this_thread::sleep_for(1ms);
        bool third = true;
        std::thread([&] { third = mutex.try_lock(); }).join();
        release = true;
        other.join();
        return third ? 1 : 0;
    });
    mutex.unlock();
    EXPECT_EQ(status, 0);
}

TEST(ForkSafeRecursiveMutex, TheForkingThreadKeepsEveryLevelOfItsHold) {
    ForkSafeRecursiveMutex mutex;
    mutex.lock();
    mutex.lock();
    const int status = ChildExit([&] {
        mutex.lock();  // a third level
        mutex.unlock();
        mutex.unlock();
        if (AnotherThreadTakes(mutex)) return 1;  // still held once
        mutex.unlock();
        return AnotherThreadTakes(mutex) ? 0 : 2;
    });
    mutex.unlock();
    mutex.unlock();
    EXPECT_EQ(status, 0);
}

}  // namespace
