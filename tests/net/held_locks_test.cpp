// The thread's tally of held locks as the fork-safe locks keep it: every
// way of taking a lock counts it until it is given back, a failed attempt
// counts nothing, a condition wait gives the lock back to the tally with
// the lock, and another thread's locks are not this thread's.
#include "runtime/held_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "runtime/fork_safe_mutex.h"
#include "runtime/spinning_mutex.h"

namespace {

using namespace std::chrono_literals;

template <class Mutex>
class HeldLocksKinds : public ::testing::Test {};
using LockKinds = ::testing::Types<ForkSafeMutex, ForkSafeTimedMutex, SpinningMutex>;
TYPED_TEST_SUITE(HeldLocksKinds, LockKinds);

TYPED_TEST(HeldLocksKinds, ALockCountsWhileHeld) {
    TypeParam outer;
    TypeParam inner;
    const int before = HeldLocks();
    {
        std::lock_guard<TypeParam> first(outer);
        EXPECT_EQ(HeldLocks(), before + 1);
        {
            std::unique_lock<TypeParam> second(inner, std::try_to_lock);
            ASSERT_TRUE(second.owns_lock());
            EXPECT_EQ(HeldLocks(), before + 2);
        }
        EXPECT_EQ(HeldLocks(), before + 1);
    }
    EXPECT_EQ(HeldLocks(), before);
}

TYPED_TEST(HeldLocksKinds, OnlyTheHoldersTallyCountsAndAFailedTryCountsNothing) {
    TypeParam mutex;
    const int before = HeldLocks();
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    int holders_tally = 0;
    std::thread holder([&] {
        std::lock_guard<TypeParam> lock(mutex);
        holders_tally = HeldLocks();
        held = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    while (!held) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(mutex.try_lock());
    EXPECT_EQ(HeldLocks(), before);
    release = true;
    holder.join();
    EXPECT_EQ(holders_tally, 1);
}

TEST(HeldLocks, ATimedLockCountsWhenItTakesTheLockOnly) {
    ForkSafeTimedMutex mutex;
    const int before = HeldLocks();
    ASSERT_TRUE(mutex.try_lock_for(1s));
    EXPECT_EQ(HeldLocks(), before + 1);
    bool other = true;
    std::thread([&] {
        other = mutex.try_lock_for(1ms);
        if (HeldLocks() != 0) other = true;
    }).join();
    EXPECT_FALSE(other);
    mutex.unlock();
    EXPECT_EQ(HeldLocks(), before);
}

// The waits give the lock up and take it back: the tally is as before the
// wait when it returns, whether notified or timed out, and a predicate runs
// with the lock counted.
TEST(HeldLocks, AConditionWaitKeepsTheTallyBalanced) {
    ForkSafeMutex mutex;
    ForkSafeCondition condition;
    const int before = HeldLocks();
    bool ready = false;
    std::thread notifier([&] {
        std::this_thread::sleep_for(5ms);
        {
            std::lock_guard<ForkSafeMutex> lock(mutex);
            ready = true;
        }
        condition.notify_all();
    });
    {
        std::unique_lock<ForkSafeMutex> lock(mutex);
        EXPECT_EQ(condition.wait_for(lock, 1ms), std::cv_status::timeout);
        EXPECT_EQ(HeldLocks(), before + 1);
        int seen = 0;
        EXPECT_TRUE(condition.wait_for(lock, 30s, [&] {
            seen = HeldLocks();
            return ready;
        }));
        EXPECT_EQ(seen, before + 1);
        EXPECT_EQ(HeldLocks(), before + 1);
    }
    notifier.join();
    EXPECT_EQ(HeldLocks(), before);
}

TEST(HeldLocks, AWaitOnAnyLockKeepsTheTallyBalanced) {
    SpinningMutex mutex;
    ForkSafeConditionAny condition;
    const int before = HeldLocks();
    bool ready = false;
    std::thread notifier([&] {
        std::this_thread::sleep_for(5ms);
        {
            std::lock_guard<SpinningMutex> lock(mutex);
            ready = true;
        }
        condition.notify_all();
    });
    {
        std::unique_lock<SpinningMutex> lock(mutex);
        condition.wait(lock, [&] { return ready; });
        EXPECT_EQ(HeldLocks(), before + 1);
    }
    notifier.join();
    EXPECT_EQ(HeldLocks(), before);
}

}  // namespace
