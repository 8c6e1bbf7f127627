#include "net/reply_slot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

}  // namespace
