// Decimal digit records of reals: the runtime's own examples, and every
// binade and random doubles against Python's '%.15G'.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "tests/text/python_oracle.h"
#include "text/float_decimal.h"

namespace {

// A copy of the digit record that owns its digits. The value is 0.d1d2... times 10 to the
// exponent, with trailing zeros dropped: 12345.678 is "12345678" with exponent 5.
struct Rec {
    int exponent;
    bool negative;
    std::string digits;
};

Rec Ext16(double v, int decimals = kAllDecimals, int precision = 15) {
    TFloatRec r{};
    ExtToDecimal<16>(v, decimals, precision, r);
    return {r.exponent, r.negative != 0, r.digits};
}

Rec Curr(double v, int decimals) {
    TFloatRec r{};
    CurrToDecimal(v, decimals, r);
    return {r.exponent, r.negative != 0, r.digits};
}

// Evaluates the expression once and names it in each failure message. The do-while makes it a
// single statement that still needs its semicolon.
#define EXPECT_REC(got, E, NEG, DIGITS)                         \
    do {                                                        \
        const Rec g_ = (got);                                   \
        EXPECT_EQ(g_.exponent, E) << #got;                      \
        EXPECT_EQ(g_.negative, NEG) << #got;                    \
        EXPECT_EQ(g_.digits, DIGITS) << #got;                   \
    } while (0)

TEST(FloatDecimal, SignificantDigits) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_REC(Ext16(0.1), 0, false, "1");
    EXPECT_REC(Ext16(0.3), 0, false, "3");
    // The sum is 0.30000000000000004, whose surplus lies beyond the 15 digits kept.
    EXPECT_REC(Ext16(0.1 + 0.2), 0, false, "3");
    EXPECT_REC(Ext16(1.0 / 3), 0, false, "333333333333333");
    EXPECT_REC(Ext16(2.0 / 3), 0, false, "666666666666667");
    EXPECT_REC(Ext16(1e21), 22, false, "1");
    EXPECT_REC(Ext16(1e308), 309, false, "1");
    EXPECT_REC(Ext16(123456789012345678.0), 18, false, "123456789012346");
    // Sixteen nines rounded to 15 digits carry all the way up to 1e16, which is 0.1 with exponent
    // 17.
    EXPECT_REC(Ext16(9999999999999999.0), 17, false, "1");
    EXPECT_REC(Ext16(0.0001), -3, false, "1");
    EXPECT_REC(Ext16(12345.678), 5, false, "12345678");
    EXPECT_REC(Ext16(0.0), 0, false, "");
    // Zero has no digits but keeps its sign, while a NaN loses it.
    EXPECT_REC(Ext16(-0.0), 0, true, "");
    EXPECT_REC(Ext16(inf), kFloatRecInf, false, "");
    EXPECT_REC(Ext16(-inf), kFloatRecInf, true, "");
    EXPECT_REC(Ext16(-std::nan("")), kFloatRecNaN, false, "");
    EXPECT_REC(Ext16(1e-300), -299, false, "1");
    EXPECT_REC(Ext16(std::numeric_limits<double>::denorm_min()), -323, false, "494065645841247");
    EXPECT_REC(Ext16(std::numeric_limits<double>::max()), 309, false, "179769313486232");
}

TEST(FloatDecimal, Decimals) {
    EXPECT_REC(Ext16(0.5, 0), 1, false, "1");
    EXPECT_REC(Ext16(0.4, 0), 0, false, "");
    // A value rounded away leaves no digits, yet the exponents differ: -0.001 has exponent -2, and
    // -2 + 2 asks for 0 digits and keeps it; -0.0001 has -3, the sum is below 0 and the exponent
    // becomes 0.
    EXPECT_REC(Ext16(-0.001, 2), -2, true, "");
    EXPECT_REC(Ext16(-0.0001, 2), 0, true, "");
    // The double lies just below 2.675. The rounding works on its decimal digits, where the 5 is a
    // true half and goes up.
    EXPECT_REC(Ext16(2.675, 2), 1, false, "268");
    EXPECT_REC(Ext16(1.005, 2), 1, false, "101");
    EXPECT_REC(Ext16(9.995, 2), 2, false, "1");
    // Negative decimals cut digits left of the point: exponent 4 and decimals -2 leave two digits.
    EXPECT_REC(Ext16(1234.5, -2), 4, false, "12");
    // Decimals and precision at the ends of the int range.
    EXPECT_REC(Ext16(1.5, std::numeric_limits<int>::max(), std::numeric_limits<int>::max()), 1, false, "15");
    EXPECT_REC(Ext16(1.5, std::numeric_limits<int>::min()), 0, false, "");
    // With no digits allowed, 7.5 still rounds up to 10, a single 1 with a higher exponent.
    EXPECT_REC(Ext16(7.5, kAllDecimals, 0), 2, false, "1");

    TFloatRec r{};
    ExtToDecimal<18>(0.1, 18, 18, r);
    EXPECT_STREQ(r.digits, "1");
    // The nearest double is 123456789012345680, so 17 digits show it in full and an 18th would be
    // a dropped zero.
    ExtToDecimal<18>(123456789012345678.0, kAllDecimals, 18, r);
    EXPECT_STREQ(r.digits, "12345678901234568");
    FloatToDecimal(r, 123456789012345678.0, false, 18, 17);
    EXPECT_STREQ(r.digits, "12345678901234568");
    FloatToDecimal(r, 123456789012345678.0, false, 18, 16);
    EXPECT_STREQ(r.digits, "1234567890123457");
    // Gives four decimals, the same digits as the currency amount 1.23456 further down.
    FloatToDecimal(r, 1.23456, true, 2, 9999);
    EXPECT_STREQ(r.digits, "12346");
}

Rec Exact(double v, int decimals, int precision = 17) {
    TFloatRec r{};
    ExactToDecimal(v, decimals, precision, r);
    return {r.exponent, r.negative != 0, r.digits};
}

// The double's own digits: its exact value rounded, a tie away from zero.
TEST(FloatDecimal, ExactDigits) {
    const int kMax = std::numeric_limits<int>::max();
    // The double nearest 1e23 lies just below it, so its own digits begin with nines and the
    // exponent is 23, not 24.
    EXPECT_REC(Exact(1e23, kAllDecimals), 23, false, "99999999999999992");
    EXPECT_REC(Exact(1e23, kAllDecimals, 16), 23, false, "9999999999999999");
    EXPECT_REC(Exact(0.1, kAllDecimals), 0, false, "10000000000000001");
    EXPECT_REC(Exact(std::numeric_limits<double>::denorm_min(), kAllDecimals), -323, false, "49406564584124654");
    EXPECT_REC(Exact(std::numeric_limits<double>::max(), kAllDecimals), 309, false, "17976931348623157");
    EXPECT_REC(Exact(9.5, kAllDecimals, 1), 2, false, "1");  // a tie, carried
    EXPECT_REC(Exact(123, kAllDecimals, 0), 3, false, "1");  // precision below 1 counts as 1
    EXPECT_REC(Exact(2.675, 2), 1, false, "267");             // below the tie
    EXPECT_REC(Exact(0.125, 2), 0, false, "13");              // the tie itself
    EXPECT_REC(Exact(0.5, 0), 1, false, "1");
    EXPECT_REC(Exact(0.49999999999999994, 0), 0, false, "");
    // Unlike the first conversion, this one sets the exponent to 0 when nothing is left, but it
    // keeps the sign.
    EXPECT_REC(Exact(-0.001, 2), 0, true, "");
    EXPECT_REC(Exact(999.9999999999999, 2), 4, false, "1");
    // Negative decimals count as 0 here, so 1.5 rounds to 2 instead of losing digits left of the
    // point.
    EXPECT_REC(Exact(1.5, -3), 1, false, "2");
    EXPECT_REC(Exact(1.5, kMax, kMax), 1, false, "15");
    EXPECT_REC(Exact(-0.0, 2), 0, true, "");
    EXPECT_REC(Exact(std::numeric_limits<double>::infinity(), 2), kFloatRecInf, false, "");
    EXPECT_REC(Exact(-std::nan(""), kAllDecimals), kFloatRecNaN, false, "");
}

Rec Typed(double v, int decimals, int precision = 17) {
    TFloatRec r{};
    TypedToDecimal(v, decimals, precision, r);
    return {r.exponent, r.negative != 0, r.digits};
}

// Where the decimals come first, the shortest digits rounded half up; where
// the significant digits do, the exact ones.
TEST(FloatDecimal, TypedDigits) {
    EXPECT_REC(Typed(2.675, 2), 1, false, "268");
    EXPECT_REC(Typed(-2.675, 2), 1, true, "268");
    EXPECT_REC(Typed(68161.305, 2, 16), 5, false, "6816131");
    EXPECT_REC(Typed(9.995, 2), 2, false, "1");  // carried past the first digit
    // The carry makes 0.01, which is 0.1 with exponent -1.
    EXPECT_REC(Typed(0.005, 2), -1, false, "1");
    EXPECT_REC(Typed(0.004, 2), 0, false, "");
    EXPECT_REC(Typed(-0.0049, 2), 0, true, "");
    EXPECT_REC(Typed(1e-30, 2), 0, false, "");
    EXPECT_REC(Typed(2.5, -1), 1, false, "3");  // negative decimals act as none
    // 17 shortest digits, the last a 5 that the exact value lies below.
    EXPECT_REC(Typed(1.5047204674288635, 15), 1, false, "1504720467428864");
    EXPECT_REC(Exact(1.5047204674288635, 15), 1, false, "1504720467428863");
    // 1 + 15 decimals leave the cut to the decimals; 1 + 16 reach the 17
    // significant digits, which are the double's own.
    EXPECT_REC(Typed(1.005, 15), 1, false, "1005");
    EXPECT_REC(Typed(1.005, 16), 1, false, "10049999999999999");
    EXPECT_REC(Typed(0.1, 16), 0, false, "1");
    EXPECT_REC(Typed(0.1, 17), 0, false, "10000000000000001");
    // Exponent 15 and 2 decimals reach the 17 significant digits, so the exact ones are used; the
    // next case allows 16 and rounds the last one away.
    EXPECT_REC(Typed(158026273711306.94, 2), 15, false, "15802627371130694");
    EXPECT_REC(Typed(158026273711306.94, 2, 16), 15, false, "1580262737113069");
    EXPECT_REC(Typed(1e23, 2), 23, false, "99999999999999992");
    EXPECT_REC(Typed(std::numeric_limits<double>::denorm_min(), 17), 0, false, "");
    EXPECT_REC(Typed(-0.0, 2), 0, true, "");
    EXPECT_REC(Typed(-std::numeric_limits<double>::infinity(), 2), kFloatRecInf, true, "");
    EXPECT_REC(Typed(std::nan(""), 2), kFloatRecNaN, false, "");
}

TEST(FloatDecimal, CurrencyAmounts) {
    // Halves go to the even neighbour here: 0.5 to 0, 1.5 and 2.5 both to 2, and 0.125 to 0.12.
    // The other conversions round a half away from zero.
    EXPECT_REC(Curr(0.5, 0), 0, false, "");
    EXPECT_REC(Curr(1.5, 0), 1, false, "2");
    EXPECT_REC(Curr(2.5, 0), 1, false, "2");
    EXPECT_REC(Curr(0.9, 0), 1, false, "1");
    EXPECT_REC(Curr(0.125, 2), 0, false, "12");
    EXPECT_REC(Curr(0.135, 2), 0, false, "14");
    EXPECT_REC(Curr(0.99, 1), 1, false, "1");
    EXPECT_REC(Curr(9999.99, 1), 5, false, "1");
    EXPECT_REC(Curr(1.23456, 4), 1, false, "12346");
    // An amount holds four decimals, so asking for more changes nothing.
    EXPECT_REC(Curr(1.23456, 99), 1, false, "12346");
    EXPECT_REC(Curr(1.5, -3), 1, false, "2");
    // An amount that rounds to zero loses its sign, unlike in the other conversions.
    EXPECT_REC(Curr(-0.00004, 4), 0, false, "");
    EXPECT_REC(Curr(-0.0004, 2), 0, false, "");
    EXPECT_REC(Curr(-1234.5, 2), 4, true, "12345");
    // The lowest amount the range holds, and the amounts beyond it, which
    // print as themselves.
    EXPECT_REC(Curr(-922337203685477.5808, 4), 15, true, "9223372036854775808");
    // Above the range of a 64-bit count of ten-thousandths, about 9.2e14.
    EXPECT_REC(Curr(1e15, 2), 16, false, "1");
    EXPECT_REC(Curr(123456789012345678.0, 4), 18, false, "12345678901234568");
    const Rec huge = Curr(-1e300, 4);
    EXPECT_EQ(huge.exponent, 301);
    EXPECT_TRUE(huge.negative);
    // Only the first 15 digits are compared, as those after them need not be zeros.
    EXPECT_EQ(huge.digits.substr(0, 15), "100000000000000");
    EXPECT_REC(Curr(std::numeric_limits<double>::infinity(), 2), kFloatRecInf, false, "");
    EXPECT_REC(Curr(std::nan(""), 2), kFloatRecNaN, false, "");
}

// The script passes doubles as hex bit patterns, so no decimal reading can alter the value under
// test.
double FromBits(const std::string& hex) {
    const std::uint64_t bits = std::strtoull(hex.c_str(), nullptr, 16);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The 15 significant digits and decimal exponent (0.d1d2... x 10^e) of a
// '%.15G' text.
void ParseG(const std::string& text, double& mantissa, int& exponent) {
    std::string digits;
    int pointAt = -1, e = 0;
    std::size_t i = text[0] == '-' ? 1 : 0;
    for (; i < text.size() && text[i] != 'E'; ++i) {
        if (text[i] == '.')
            pointAt = static_cast<int>(digits.size());
        else
            digits += text[i];
    }
    // atoi takes the signed exponent as it stands. "1.5E-07" has digits "15", the point after 1
    // and e = -7, which makes 0.15 with exponent -6.
    if (i < text.size()) e = std::atoi(text.c_str() + i + 1);
    // Without a point, the number ends where its digits do.
    if (pointAt < 0) pointAt = static_cast<int>(digits.size());
    std::size_t lead = 0;
    while (lead + 1 < digits.size() && digits[lead] == '0') ++lead;
    // Leading zeros move the first digit right: "0.00012" has the point after 1 digit and 4 zeros
    // in front, so its exponent is 1 - 4 = -3.
    exponent = pointAt - static_cast<int>(lead) + e;
    digits = digits.substr(lead);
    digits.resize(15, '0');
    mantissa = std::strtod(digits.c_str(), nullptr);
}

// Python's '%.15G' and the record agree within one unit of the 15th digit,
// or, where the exponent estimate ran one high and the record keeps a
// leading 0, of the 14th.
void CheckAgainstG(const std::string& lines) {
    int checked = 0, failures = 0;
    for (const std::string& line : OracleLines(lines)) {
        std::istringstream in(line);
        std::string hex, g;
        in >> hex >> g;
        const double x = FromBits(hex);
        TFloatRec r{};
        ExtToDecimal<16>(x, kAllDecimals, 15, r);
        ++checked;
        // A zero has no leading digit to scale, so it must give an empty record with exponent 0.
        if (x == 0) {
            if (r.digits[0] != '\0' || r.exponent != 0) ++failures;
            continue;
        }
        double pm;
        int pe;
        ParseG(g, pm, pe);
        std::string ours = r.digits;
        ours.resize(15, '0');
        const double om = std::strtod(ours.c_str(), nullptr);
        // Both mantissas are scaled to the larger exponent, so that a carry on one side alone does
        // no harm: 999999999999999 with exponent 0 and 100000000000000 with exponent 1 then differ
        // by 0.1.
        const int top = std::max(pe, static_cast<int>(r.exponent));
        const double diff = std::fabs(pm * std::pow(10.0, pe - top) - om * std::pow(10.0, r.exponent - top));
        const double allowed = r.digits[0] == '0' ? 10.0 : 1.0;
        const bool ok = diff <= allowed + 1e-6 && (r.negative != 0) == (g[0] == '-');
        // Counts each failure but prints only the first ten.
        if (!ok && ++failures <= 10)
            ADD_FAILURE() << line << ": record " << (r.negative ? "-" : "") << "0." << r.digits << "E" << r.exponent;
    }
    // Guards against an oracle that returned little or nothing, which would otherwise pass without
    // a comparison.
    EXPECT_GT(checked, 1000);
    EXPECT_EQ(failures, 0);
}

TEST(FloatDecimal, EveryBinadeAgreesWithPython) { CheckAgainstG(RunOracle("floats.py", "binades")); }

TEST(FloatDecimal, RandomDoublesAgreeWithPython) { CheckAgainstG(RunOracle("floats.py", "random 20000")); }

}  // namespace
