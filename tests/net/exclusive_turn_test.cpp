// ExclusiveTurn: one thread at a time has it, the holder asking again
// learns that it has it instead of waiting for itself, a waiter gets it once
// it is given back, it holds no lock while had, and a forked child finds it
// free unless its own thread had it (by its line of forks, not by its
// thread pointer).
#include "net/exclusive_turn.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "runtime/held_locks.h"
#include "forked_child.h"
#include "tests/runtime/thread_on_stack.h"

namespace {

using namespace std::chrono_literals;
using Taken = ExclusiveTurn::Taken;

// Runs `child` in a forked child: its answer, or -1 when it died or did not
// end within a minute (it hung).
int InTurnChild(const std::function<int()>& child) {
    const pid_t pid = fork();
    if (pid == 0) _exit(child());
    return nettest::ChildExitStatus(pid);
}

Taken TryFromAnotherThread(ExclusiveTurn& turn) {
    Taken taken = Taken::own;
    std::thread([&] {
        taken = turn.try_take();
        if (taken == Taken::taken) turn.give();
    }).join();
    return taken;
}

TEST(ExclusiveTurn, TheHolderAskingAgainDoesNotWaitForItself) {
    ExclusiveTurn turn;
    const int before = HeldLocks();
    ASSERT_EQ(turn.take(), Taken::taken);
    EXPECT_TRUE(turn.held_by_this_thread());
    // Had, but no lock held: code that runs meanwhile may run handlers.
    EXPECT_EQ(HeldLocks(), before);
    EXPECT_EQ(turn.take(), Taken::own);
    EXPECT_EQ(turn.try_take(), Taken::own);
    EXPECT_EQ(turn.take_until(std::chrono::steady_clock::now()), Taken::own);
    {
        TurnHold nested(turn);
        EXPECT_TRUE(nested.own());
    }
    // The nested hold gave nothing back.
    EXPECT_TRUE(turn.held_by_this_thread());
    EXPECT_EQ(TryFromAnotherThread(turn), Taken::busy);
    turn.give();
    EXPECT_FALSE(turn.held_by_this_thread());
    EXPECT_EQ(TryFromAnotherThread(turn), Taken::taken);
}

TEST(ExclusiveTurn, AWaiterGetsTheTurnOnceItIsGivenBack) {
    ExclusiveTurn turn;
    ASSERT_EQ(turn.take(), Taken::taken);
    std::atomic<int> stage{0};
    Taken timed = Taken::own;
    Taken waited = Taken::own;
    std::thread waiter([&] {
        timed = turn.take_until(std::chrono::steady_clock::now() + 5ms);
        stage = 1;
        waited = turn.take();
        stage = 2;
        turn.give();
    });
    while (stage == 0) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(stage, 1);
    turn.give();
    waiter.join();
    EXPECT_EQ(timed, Taken::busy);
    EXPECT_EQ(waited, Taken::taken);
    // A timed take gets a turn that is given back within its time.
    ASSERT_EQ(turn.take(), Taken::taken);
    std::atomic<bool> asking{false};
    Taken later = Taken::own;
    std::thread taker([&] {
        asking = true;
        later = turn.take_until(std::chrono::steady_clock::now() + 30s);
        if (later == Taken::taken) turn.give();
    });
    while (!asking) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(5ms);
    turn.give();
    taker.join();
    EXPECT_EQ(later, Taken::taken);
}

TEST(ExclusiveTurn, HadByAnotherThreadIsFreeInTheChild) {
    ExclusiveTurn turn;
    std::atomic<bool> had{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        TurnHold hold(turn);
        had = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    while (!had) std::this_thread::sleep_for(1ms);
    const int status = InTurnChild([&] {
        if (turn.take() != Taken::taken) return 1;
        turn.give();
        return TryFromAnotherThread(turn) == Taken::taken ? 0 : 2;
    });
    release = true;
    holder.join();
    EXPECT_EQ(status, 0);
    // The parent's turn is untouched, and free again.
    EXPECT_EQ(turn.try_take(), Taken::taken);
    turn.give();
}

TEST(ExclusiveTurn, HadByTheForkingThreadStaysItsOwn) {
    ExclusiveTurn turn;
    ASSERT_EQ(turn.take(), Taken::taken);
    const int status = InTurnChild([&] {
        if (!turn.held_by_this_thread() || turn.take() != Taken::own) return 1;
        if (TryFromAnotherThread(turn) != Taken::busy) return 2;
        turn.give();
        return TryFromAnotherThread(turn) == Taken::taken ? 0 : 3;
    });
    turn.give();
    EXPECT_EQ(status, 0);
}

// Had by the forking thread, whose child forks again from that thread
// without touching it: the grandchild's thread still has it.
TEST(ExclusiveTurn, HadByTheForkingThreadStaysItsOwnTwoForksOn) {
    ExclusiveTurn turn;
    ASSERT_EQ(turn.take(), Taken::taken);
    const int status = InTurnChild([&] {
        return InTurnChild([&] {
            if (!turn.held_by_this_thread()) return 1;
            if (TryFromAnotherThread(turn) != Taken::busy) return 2;
            turn.give();
            return TryFromAnotherThread(turn) == Taken::taken ? 0 : 3;
        });
    });
    turn.give();
    EXPECT_EQ(status, 0);
}

// A thread of the parent had the turn (a login under way) at the fork; in
// the child, a thread with that thread's pointer (started on its stack)
// forks before it touches the turn. The grandchild's thread does not have
// it: it takes it, and another thread gets it once it is given back.
TEST(ExclusiveTurn, AThreadWithTheParentHoldersPointerNeverInheritsTheTurn) {
    ExclusiveTurn turn;
    const int status = ForkedByAThreadOnTheHoldersStack(
        [&](const std::function<void()>& held) {
            TurnHold hold(turn);
            held();
        },
        InTurnChild, [&] {
            alarm(30);  // a grandchild that hangs must not outlive the test
            if (turn.held_by_this_thread()) return 1;
            if (turn.try_take() != Taken::taken) return 2;
            if (TryFromAnotherThread(turn) != Taken::busy) return 3;
            turn.give();
            return TryFromAnotherThread(turn) == Taken::taken ? 0 : 4;
        });
    if (status == kNoPointerReuse) GTEST_SKIP() << "the C library gave the thread on the stack another pointer";
    EXPECT_EQ(status, 0);
}

}  // namespace
