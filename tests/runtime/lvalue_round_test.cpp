// Rounding of doubles and error values.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "runtime/lvalue_access.h"

namespace {

// Checks two ways of rounding doubles, one that sends halves to the even neighbour and one that
// sends them away from zero, then the NaN, infinity and near-zero predicates and the packing of an
// error number into a NaN. Finite results are compared exactly, so a result one bit off fails. NaN
// results go through std::isnan, because a NaN compares unequal even to itself. The two constants
// here serve the tests as special inputs.
constexpr double kRoundNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRoundInf = std::numeric_limits<double>::infinity();

TEST(LValueRound, RoundGoesToEvenOnHalves) {
    struct Case {
        double x, expected;
    } cases[] = {
        {2.5, 2},   {3.5, 4},   {-2.5, -2}, {-3.5, -4}, {0.5, 0},    {1.5, 2},
        {2.5000000000001, 2},  // within 1e-12 of a half
        {2.4, 2},   {2.6, 3},   {-2.4, -2}, {-2.6, -3}, {7, 7},
        {1e16 + 2, 1e16 + 2},  // beyond 1e15 the parts are rounded apart
        {-1e16, -1e16},         {4503599627370495.5, 4503599627370496},
    };
    // The last case is 2^52 - 0.5, where doubles are still 0.5 apart, so it is an exact half and
    // goes to the even 2^52.
    for (const Case& c : cases) EXPECT_EQ(VRQ_Round(c.x), c.expected) << c.x;
    EXPECT_EQ(VRQ_Round(kRoundInf), kRoundInf);
    EXPECT_EQ(VRQ_Round(-kRoundInf), -kRoundInf);
    EXPECT_TRUE(std::isnan(VRQ_Round(kRoundNaN)));
    // -0.0 == 0.0 holds, so an equality check would miss a lost sign.
    EXPECT_TRUE(std::signbit(VRQ_Round(-0.0)));
}

TEST(LValueRound, RoundToAndPrecision) {
    EXPECT_EQ(VRQ_SetRealPrecision(2, 1.005), 1.0) << "1.005 * 100 lies within 1e-12 of a half";
    EXPECT_EQ(VRQ_SetRealPrecision(2, 1.006), 1.01);
    EXPECT_EQ(VRQ_SetRealPrecision(0, 2.5), 2.0);
    EXPECT_EQ(VRQ_SetRealPrecision(3, -1.23456), -1.235);
    // A digit count of 16 or -1 leaves the value as it is instead of failing.
    EXPECT_EQ(VRQ_SetRealPrecision(16, 1.23456), 1.23456);
    EXPECT_EQ(VRQ_SetRealPrecision(-1, 1.23456), 1.23456);
    EXPECT_EQ(VRQ_SetRealPrecision(15, kRoundInf), kRoundInf);
    EXPECT_TRUE(std::isnan(VRQ_SetRealPrecision(2, kRoundNaN)));

    // The digit argument is a power of ten here, so -2 keeps two decimals, where
    // VRQ_SetRealPrecision takes 2 for the same.
    EXPECT_EQ(VRQ_RoundTo(-2, 1.235), 1.24);
    EXPECT_EQ(VRQ_RoundTo(2, 1250), 1200) << "to a multiple of 100, half to even";
    EXPECT_EQ(VRQ_RoundTo(2, 1350), 1400);
    EXPECT_EQ(VRQ_RoundTo(0, 2.5), 2);
    EXPECT_EQ(VRQ_RoundTo(3, -kRoundInf), -kRoundInf);
}

TEST(LValueRound, SimpleRoundGoesAwayFromZero) {
    EXPECT_EQ(VRQ_SimpleRound(2.5), 3);
    EXPECT_EQ(VRQ_SimpleRound(-2.5), -3);
    EXPECT_EQ(VRQ_SimpleRound(2.4), 2);
    EXPECT_EQ(VRQ_SimpleRound(1e16 + 2), 1e16 + 2);
    EXPECT_EQ(VRQ_SimpleRound(kRoundInf), kRoundInf);
    EXPECT_EQ(VRQ_SimpleRoundTo(-2, 1.005), 1.01) << "the nudge absorbs the representation error";
    EXPECT_EQ(VRQ_SimpleRoundTo(-2, 2.675), 2.68);
    double negZero = VRQ_SimpleRoundTo(-1, -0.04);
    EXPECT_EQ(negZero, 0.0);
    EXPECT_TRUE(std::signbit(negZero)) << "a zero result keeps the sign of x";
    EXPECT_FALSE(std::signbit(VRQ_SimpleRoundTo(-1, 0.04)));
}

TEST(LValueRound, PredicatesAndErrorValues) {
    // With 0 as second argument a built-in tolerance applies, which lies between 1e-13 and 1e-11.
    // A given tolerance is inclusive, as 0.5 against 0.5 shows.
    EXPECT_TRUE(IsZero(1e-13, 0));
    EXPECT_FALSE(IsZero(1e-11, 0));
    EXPECT_TRUE(IsZero(0.5, 0.5));
    EXPECT_TRUE(VRQ_IsNan(kRoundNaN));
    EXPECT_FALSE(VRQ_IsNan(kRoundInf));
    EXPECT_TRUE(VRQ_IsInf(-kRoundInf));
    EXPECT_FALSE(VRQ_IsInf(std::numeric_limits<double>::max()));

    // A NaN needs a nonzero fraction field; with error number 0 the fraction is empty and the bits
    // read as infinity.
    EXPECT_EQ(VRQ_CVErr(0), kRoundInf);
    double e = VRQ_CVErr(2042);
    EXPECT_TRUE(std::isnan(e));
    EXPECT_EQ(VRQ_CVErrGet(e), 2042);
    EXPECT_EQ(VRQ_CVErrGet(VRQ_CVErr(-1)), 0xFFFFFFFFFFFFF) << "only the low 52 bits are kept";
}

}  // namespace
