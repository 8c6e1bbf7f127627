/*
 * Checks events that count their signals, a mutex guard that nests and a stopwatch. Most event
 * tests run on one thread and poll with a timeout of 0 to see what a wait left behind; threads
 * appear only where blocking or exclusion is the point. Each test builds its own objects, so no
 * state passes between tests.
 */
#include "runtime/vrqlock.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr int kSignalled = CEventImpl::kSignalled;
constexpr int kTimeout = CEventImpl::kTimeout;

TEST(VrqEvent, UnsignalledTimedWaitTimesOut) {
    TSimplyEvent ev;
    EXPECT_EQ(ev.waitfor(0), kTimeout);
    EXPECT_EQ(ev.waitfor(5), kTimeout);
}

TEST(VrqEvent, AutoResetUntimedWaitConsumesAllSignals) {
    TSimplyEvent ev;
    ev.SetEvent();
    ev.SetEvent();
    ev.SetEvent();
    // The untimed wait takes the count from three to none, where a timed wait would take one.
    EXPECT_EQ(ev.WaitImpl(), kSignalled);
    EXPECT_EQ(ev.waitfor(0), kTimeout);
}

TEST(VrqEvent, AutoResetTimedWaitConsumesOneSignal) {
    TSimplyEvent ev;
    for (int i = 0; i < 3; ++i) ev.SetEvent();
    EXPECT_EQ(ev.waitfor(1000), kSignalled);
    // Two signals are left.
    EXPECT_EQ(ev.waitfor(0), kSignalled);
    EXPECT_EQ(ev.waitfor(0), kSignalled);
    EXPECT_EQ(ev.waitfor(0), kTimeout);
}

TEST(VrqEvent, ManualResetStaysSignalledUntilReset) {
    CMyEvent ev(true);
    ev.SetEvent();
    // Neither kind of wait uses up a manual-reset signal, so one SetEvent serves all eight waits.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ev.waitfor(0), kSignalled);
        EXPECT_EQ(ev.WaitImpl(), kSignalled);
    }
    ev.ResetEvent();
    EXPECT_EQ(ev.waitfor(0), kTimeout);
}

TEST(VrqEvent, ResetDropsPendingSignals) {
    TSimplyEvent ev;
    ev.SetEvent();
    ev.SetEvent();
    ev.ResetEvent();
    EXPECT_EQ(ev.waitfor(0), kTimeout);
}

TEST(VrqEvent, NegativeTimeoutWaitsForSignalFromAnotherThread) {
    TSimplyEvent ev;
    std::atomic<bool> set{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The flag is stored before the signal, so a wait that came back without the signal would
        // most likely find it still false.
        set.store(true);
        ev.SetEvent();
    });
    EXPECT_EQ(ev.waitfor(-1), kSignalled);
    EXPECT_TRUE(set.load());
    setter.join();
}

TEST(VrqEvent, EachSignalReleasesOneTimedWaiter) {
    CEventImpl ev(false);
    constexpr int kWaiters = 4;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            // The limit of 30 s turns a lost signal into a failed count instead of a hang.
            if (ev.WaitImpl(30000L) == kSignalled) woken.fetch_add(1);
        });
    }
    // Signals may come before a waiter has started; the event keeps count of them, so no handshake
    // is needed.
    for (int i = 0; i < kWaiters; ++i) ev.SetEvent();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), kWaiters);
    EXPECT_EQ(ev.waitfor(0), kTimeout);
}

TEST(VrqSimplyGuard, NestsInOneThreadAndExcludesOthers) {
    VRQSimplyMutex m;
    {
        VRQSimplyGuard outer(&m);
        VRQSimplyGuard inner(&m);
        bool otherGot = true;
        // The attempt needs another thread, as the owner could simply lock again. Joining at once
        // makes the plain bool readable here.
        std::thread([&] {
            otherGot = m.try_lock();
            if (otherGot) m.unlock();
        }).join();
        EXPECT_FALSE(otherGot);
    }
    bool freeAfter = false;
    std::thread([&] {
        freeAfter = m.try_lock();
        if (freeAfter) m.unlock();
    }).join();
    EXPECT_TRUE(freeAfter);
}

TEST(VrqCount, TimeElapseUsesLastReading) {
    VRQ_Count c;
    EXPECT_EQ(c.getTimeElapse(), 0.0);

    // The microsecond part borrows from the seconds.
    c.start = timeval{100, 900000};
    // 102.4 s less 100.9 s: 2 s and -500000 microseconds make 1.5 s.
    c.last = timeval{102, 400000};
    EXPECT_DOUBLE_EQ(c.getTimeElapse(), 1.5);
}

TEST(VrqCount, CountElapseReadsClockAndAgreesWithTimeElapse) {
    VRQ_Count c;
    // Move the start 1.5 s into the past.
    c.start.tv_sec -= 1;
    // Keeps tv_usec within 0 to 999999: 300000 becomes 800000 with one more second taken off.
    if (c.start.tv_usec >= 500000) {
        c.start.tv_usec -= 500000;
    } else {
        c.start.tv_sec -= 1;
        c.start.tv_usec += 500000;
    }
    const std::uint32_t ms = c.getCountElapse();
    EXPECT_GE(ms, 1500u);
    // Worked out from the reading the call stored in last, so the time the test itself takes does
    // not matter.
    const long long expected = (static_cast<long long>(c.last.tv_sec) - c.start.tv_sec) * 1000 +
                               (static_cast<long long>(c.last.tv_usec) - c.start.tv_usec) / 1000;
    EXPECT_EQ(ms, static_cast<std::uint32_t>(expected));
    EXPECT_NEAR(c.getTimeElapse(), ms / 1000.0, 0.001);

    c.resetCount();
    EXPECT_EQ(c.getTimeElapse(), 0.0);
}

}  // namespace
