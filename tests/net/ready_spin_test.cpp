#include "net/ready_spin.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::microseconds;

// The spin follows the recent replies, within its bounds; replies slower
// than the longest spin could cover get the shortest.
TEST(ReadySpin, BudgetFollowsRecentRepliesWithinBounds) {
    struct Case {
        microseconds average;
        microseconds spin;
    };
    const Case cases[] = {
        {microseconds(0), kMinReadySpin},
        {microseconds(2), kMinReadySpin},
        {microseconds(30), microseconds(45)},
        {microseconds(100), kMaxReadySpin},
        {microseconds(101), kMinReadySpin},
        {microseconds(50'000), kMinReadySpin},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplySpin::Budget(c.average), c.spin) << c.average.count() << " us";
}

// A thing already there ends the spin at once; a second thread that would
// spin while another does only looks once.
TEST(ReadySpin, OneSpinnerAtATime) {
    int looks = 0;
    EXPECT_TRUE(SpinFor([&] { return ++looks == 1; }, kMaxReadySpin));
    EXPECT_EQ(looks, 1);
    EXPECT_FALSE(SpinFor([] { return false; }, microseconds(1)));
    spinning_waiters.fetch_add(kMaxSpinningWaiters);
    looks = 0;
    EXPECT_FALSE(SpinFor([&] { return ++looks > 1; }, kMaxReadySpin));
    EXPECT_EQ(looks, 1);
    spinning_waiters.fetch_sub(kMaxSpinningWaiters);
    EXPECT_EQ(spinning_waiters.load(), 0);
}

}  // namespace
