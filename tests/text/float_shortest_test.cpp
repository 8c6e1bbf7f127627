// The shortest digits of a double: the digits, their exponent and the sign
// at the edges of the range, and a sample of doubles that read back whole.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "text/float_shortest.h"

namespace {

// The value is read as 0.digits times ten to the exponent, so 123.456 is "123456" with 3, and the
// smallest denormal, 5e-324, is "5" with -323.
TEST(FloatShortest, DigitsExponentAndSign) {
    struct Case {
        double value;
        const char* digits;
        int exponent;
        bool negative;
    };
    const Case cases[] = {
        {1.0, "1", 1, false},
        {-0.1, "1", 0, true},
        {123.456, "123456", 3, false},
        {1e21, "1", 22, false},
        {0.1 + 0.2, "30000000000000004", 0, false},
        {1e-7, "1", -6, false},
        {std::numeric_limits<double>::max(), "17976931348623157", 309, false},
        {std::numeric_limits<double>::min(), "22250738585072014", -307, false},
        {-std::numeric_limits<double>::denorm_min(), "5", -323, true},
    };
    for (const Case& c : cases) {
        TFloatRec rec{};
        ShortestToDecimal(c.value, rec);
        EXPECT_STREQ(rec.digits, c.digits) << c.value;
        EXPECT_EQ(rec.exponent, c.exponent) << c.value;
        EXPECT_EQ(rec.negative != 0, c.negative) << c.value;
    }
}

TEST(FloatShortest, RandomDoublesReadBackFromTheirDigits) {
    std::mt19937_64 random(11);
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // Infinities and NaNs have no digits to read back, and a NaN would not even equal itself;
        // zero has no last nonzero digit for the check below.
        if (!std::isfinite(v) || v == 0) continue;
        TFloatRec rec{};
        ShortestToDecimal(v, rec);
        // The digits carry no point, so "0." goes in front to match the exponent: "5" with -323
        // becomes "0.5e-323".
        const std::string text = std::string(rec.negative ? "-0." : "0.") + rec.digits + "e" + std::to_string(rec.exponent);
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(back, v) << text;
        // A trailing zero would still read back to the same double, so the comparison above cannot
        // catch it; digits that end in one are not the shortest.
        ASSERT_NE(rec.digits[std::strlen(rec.digits) - 1], '0') << text;
    }
}

}  // namespace
