#include "net/reply_slot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "net/wake_later.h"

namespace {

using std::chrono::milliseconds;

Result ReplyOf(std::int32_t vid, const char* data) {
    Result r;
    r.vid = vid;
    r.data = data;
    return r;
}

// A waiter asleep wakes when the reply is put in through the request's
// callback; the first reply stays, and the callback's last copy going after
// it ran changes nothing.
TEST(ReplySlot, TheCallbackWakesASleepingWaiterWithTheFirstReply) {
    auto slot = std::make_shared<ReplySlot>();
    ResultCallback fill = ReplySlot::Filler(slot);
    EXPECT_FALSE(slot->wait_for(milliseconds(1)));
    std::thread io([fill]() mutable {
        std::this_thread::sleep_for(milliseconds(20));
        Result first = ReplyOf(7, "first");
        fill(nullptr, &first);
        Result second = ReplyOf(7, "second");
        fill(nullptr, &second);
        fill = nullptr;
    });
    bool woken = false;
    for (int step = 0; step < 50 && !woken; ++step) woken = slot->wait_for(milliseconds(100));
    io.join();
    fill = nullptr;
    ASSERT_TRUE(woken);
    const Result r = slot->take();
    EXPECT_EQ(r.vid, 7);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.data, "first");
}

// A request its connection lets go of unanswered drops its callback without
// running it: the waiter gets a failed connection's Result instead of
// waiting for ever.
TEST(ReplySlot, ACallbackDroppedUnrunFailsTheWait) {
    auto slot = std::make_shared<ReplySlot>();
    {
        ResultCallback fill = ReplySlot::Filler(slot);
        ResultCallback copy = fill;
        fill = nullptr;
        EXPECT_FALSE(slot->ready());
    }
    ASSERT_TRUE(slot->ready());
    EXPECT_TRUE(slot->wait_for(milliseconds(0)));
    EXPECT_EQ(slot->take().error, kResultConnectionFailed);
}

// Waits for `slot` in one sleep of up to a minute; how long it slept, or
// a minute when the reply was not there at the end.
std::chrono::steady_clock::duration SleepFor(ReplySlot& slot) {
    const auto began = std::chrono::steady_clock::now();
    if (!slot.wait_for(std::chrono::minutes(1))) return std::chrono::minutes(1);
    return std::chrono::steady_clock::now() - began;
}

// Replies put in while a WakeLater is open are there at once for a waiter
// that looks, and every sleeping waiter wakes when the outermost one
// closes: more of them than it keeps aside, and one whose slot only the
// WakeLater still holds by then. Nothing is left to sleep out its minute.
TEST(ReplySlot, AWakeLaterWakesEverySleeperWhenItCloses) {
    constexpr int kWaiters = 12;
    std::vector<std::shared_ptr<ReplySlot>> slots;
    std::vector<ResultCallback> fills;
    for (int i = 0; i < kWaiters; ++i) {
        slots.push_back(std::make_shared<ReplySlot>());
        fills.push_back(ReplySlot::Filler(slots.back()));
    }
    std::vector<std::chrono::steady_clock::duration> slept(kWaiters);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&slept, slot = slots[i], i] { slept[i] = SleepFor(*slot); });
    std::this_thread::sleep_for(milliseconds(50));
    {
        WakeLater outer;
        {
            WakeLater inner;
            for (int i = 0; i < kWaiters; ++i) {
                Result r = ReplyOf(i, "reply");
                fills[i](nullptr, &r);
                EXPECT_TRUE(slots[i]->ready());
            }
        }
        // The waiters hold the only other references; the callbacks go.
        fills.clear();
        slots.clear();
    }
    for (auto& waiter : waiters) waiter.join();
    for (int i = 0; i < kWaiters; ++i) EXPECT_LT(slept[i], std::chrono::seconds(30)) << "waiter " << i;
}

// Outside a WakeLater, and for the slot's own put, the wake-up is
// immediate; a WakeLater on another thread changes nothing here.
TEST(ReplySlot, AWakeLaterHoldsOnlyTheWakeUpsOfItsOwnThread) {
    auto slot = std::make_shared<ReplySlot>();
    ResultCallback fill = ReplySlot::Filler(slot);
    std::chrono::steady_clock::duration slept{};
    std::thread waiter([&] { slept = SleepFor(*slot); });
    std::promise<void> filled;
    std::thread other([&] {
        WakeLater elsewhere;
        filled.get_future().wait();
    });
    std::this_thread::sleep_for(milliseconds(50));
    Result r = ReplyOf(3, "now");
    fill(nullptr, &r);
    waiter.join();
    filled.set_value();
    other.join();
    EXPECT_LT(slept, std::chrono::seconds(30));
    EXPECT_EQ(slot->take().data, "now");
}

}  // namespace
