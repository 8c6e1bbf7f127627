#include "net/fork_safe_mutex.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "forked_child.h"
#include "net/spinning_mutex.h"

namespace {

using namespace std::chrono_literals;

// What the fork handlers of the module do first in a child.
void CountTheFork() { BeginForkGeneration(); }

void InstallCounting() {
    static std::once_flag installed;
    std::call_once(installed, [] { pthread_atfork(nullptr, nullptr, &CountTheFork); });
}

// Runs `child` in a forked child and gives its exit status: the child's
// answer, or -1 when it did not end within a minute (it hung) or died.
int InChild(const std::function<int()>& child) {
    InstallCounting();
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
    const int status = InChild(child);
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
using Kinds = ::testing::Types<ForkSafeMutex, ForkSafeTimedMutex, SpinningMutex>;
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
    const int status = InChild([&] {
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
    const int status = InChild([&] {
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
    const int status = InChild([&] {
        bool other = true;
        std::thread([&] { other = mutex.try_lock(); }).join();
        return other ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
