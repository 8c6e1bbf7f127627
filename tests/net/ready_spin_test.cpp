#include "net/ready_spin.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::microseconds;

// A thing already there ends the spin at once; a second thread that would
// spin while another does only looks once.
TEST(ReadySpin, OneSpinnerAtATime) {
    int looks = 0;
    EXPECT_TRUE(SpinFor([&] { return ++looks == 1; }, kReadySpin));
    EXPECT_EQ(looks, 1);
    EXPECT_FALSE(SpinFor([] { return false; }, microseconds(1)));
    spinning_waiters.fetch_add(kMaxSpinningWaiters);
    looks = 0;
    EXPECT_FALSE(SpinFor([&] { return ++looks > 1; }, kReadySpin));
    EXPECT_EQ(looks, 1);
    spinning_waiters.fetch_sub(kMaxSpinningWaiters);
    EXPECT_EQ(spinning_waiters.load(), 0);
}

}  // namespace
