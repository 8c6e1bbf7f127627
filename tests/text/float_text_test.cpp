// Reals as text: the five layouts on the runtime's examples, the UTF-16 twin,
// the room the buffers need, and Python's Decimal for whole families.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/vrqv2g.h"
#include "tests/text/python_oracle.h"
#include "text/float_text.h"

namespace {

// Settings with "." and "," and a currency string.
TFormatSettings FloatPlain(const char* currency = "EUR", int cf = 0, int ncf = 0) {
    TFormatSettings fs;
    fs.DecimalSeparator = '.';
    fs.ThousandSeparator = ',';
    fs.CurrencyString = currency;
    // The codes narrow to a byte, which still holds the out-of-range 15 and 99 that the currency
    // tests pass on purpose.
    fs.CurrencyFormat = static_cast<std::uint8_t>(cf);
    fs.NegCurrFormat = static_cast<std::uint8_t>(ncf);
    return fs;
}

// Formats through both writers and returns the narrow text, so each test that calls this checks
// the two against each other as well. The checks are EXPECTs: a mismatch is reported and the
// caller's own comparison still runs.
std::string Text(double v, TFloatFormat f, int precision, int digits, const TFormatSettings& fs,
                 bool currency = false) {
    // The filler is not NUL, so strlen can agree with the returned length only if the writer put
    // the terminator there itself.
    std::vector<char> buf(FloatTextCapacity(&fs), '\x7f');
    const int n = FloatToTextA(buf.data(), v, currency, f, precision, digits, &fs);
    EXPECT_EQ(std::strlen(buf.data()), static_cast<std::size_t>(n));
    // The UTF-16 twin writes the same characters.
    std::vector<char16_t> wide(FloatTextCapacity(&fs), u'\x7f');
    const int w = FloatToTextW(wide.data(), v, currency, f, precision, digits, &fs);
    EXPECT_EQ(vrqv2g::MultiToU16(buf.data(), n), std::u16string(wide.data(), static_cast<std::size_t>(w)));
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

// The text comes back in a buffer the caller owns: it is copied, then given to VRQ_Free. A null
// result turns into "(null)", which fails the comparison instead of crashing the test.
std::string Default(double v) {
    char* p = VR_floattostr(v);
    std::string s = p ? p : "(null)";
    VRQ_Free(p);
    return s;
}

// Fifteen significant digits decide these texts: 0.1 + 0.2 is 0.30000000000000004 and shortens to
// 0.3, and 9999999999999999 rounds up to 1E16. Plain notation holds up to 999999999999999 and down
// to 0.0001; 1e15 and 0.00001 already take an exponent.
TEST(FloatText, DefaultTextOfReals) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {100, "100"},
        {123456.7, "123456.7"},
        {0.5, "0.5"},
        {-2.5, "-2.5"},
        {1e15, "1E15"},
        {999999999999999.0, "999999999999999"},
        {9999999999999999.0, "1E16"},
        {1e21, "1E21"},
        {123456789012345678.0, "1.23456789012346E17"},
        {1.7976931348623157e308, "1.79769313486232E308"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.23456e-8, "1.23456E-8"},
        {0.0, "0"},
        {-0.0, "-0"},
        {std::nan(""), "NAN"},
        {inf, "INF"},
        {-inf, "-INF"},
        {1e-300, "1E-300"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
    };
    for (const auto& c : cases) EXPECT_EQ(Default(c.v), c.text) << c.text;
}

// Precision counts significant digits and digits counts decimals, except in ffExponent, where
// digits is the least number of exponent digits: 4 and 3 turn -0.000123 into -1.230E-004.
// Precision applies first, so 12345678901234.567 keeps 15 digits, ends in .6 and is padded to .60.
// ffGeneral treats precision 1 as 2 and 99 as 17. A fixed 1e20 falls back to the exponent form,
// and the unknown layout 7 prints like ffGeneral.
TEST(FloatText, Layouts) {
    const TFormatSettings fs = FloatPlain();
    const struct {
        double v;
        TFloatFormat f;
        int precision, digits;
        const char* text;
    } cases[] = {
        {2.675, ffFixed, 15, 2, "2.68"},
        {1.005, ffFixed, 15, 2, "1.01"},
        {-0.001, ffFixed, 15, 2, "-0.00"},
        {1234567.891, ffFixed, 15, 2, "1234567.89"},
        {12345678901234.567, ffFixed, 15, 2, "12345678901234.60"},
        {0.5, ffFixed, 15, 0, "1"},
        {0.1, ffFixed, 15, 0, "0"},
        {0.05, ffFixed, 15, 3, "0.050"},
        {1e20, ffFixed, 15, 2, "1E20"},
        {1.5, ffFixed, 15, 40, "1.50000000000000000"},
        // Negative decimals act as none.
        {1.5, ffFixed, 15, -3, "2"},
        {1234567.891, ffNumber, 15, 2, "1,234,567.89"},
        {-1234.5, ffNumber, 15, 2, "-1,234.50"},
        {123, ffNumber, 15, 0, "123"},
        {123.456, ffExponent, 6, 0, "1.23456E+2"},
        {-0.000123, ffExponent, 4, 3, "-1.230E-004"},
        {0.0, ffExponent, 15, 2, "0.00000000000000E+00"},
        {0.00001, ffGeneral, 15, 2, "1E-05"},
        {123, ffGeneral, 2, 0, "1.2E2"},
        {123, ffGeneral, 1, 0, "1.2E2"},
        {1.0 / 3, ffGeneral, 99, 0, "0.33333333333333331"},
        {1.5, static_cast<TFloatFormat>(7), 15, 0, "1.5"},
        {std::nan(""), ffFixed, 15, 2, "NAN"},
        {-std::numeric_limits<double>::infinity(), ffCurrency, 15, 2, "-INF"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(c.v, c.f, c.precision, c.digits, fs), c.text) << c.text;
}

TEST(FloatText, CurrencyPatterns) {
    // The third argument picks the pattern for amounts that are not negative, the fourth the one
    // for negative amounts. A negative amount ignores the first pattern: with 3 and 0 it prints as
    // (EUR1,234.50), not with the currency behind.
    EXPECT_EQ(Text(1234.5, ffCurrency, 15, 2, FloatPlain("EUR", 3)), "1,234.50 EUR");
    EXPECT_EQ(Text(-1234.5, ffCurrency, 15, 2, FloatPlain("EUR", 3, 8)), "-1,234.50 EUR");
    EXPECT_EQ(Text(-1234.5, ffCurrency, 15, 2, FloatPlain("EUR", 3, 0)), "(EUR1,234.50)");
    EXPECT_EQ(Text(1234.5, ffCurrency, 15, 2, FloatPlain("EUR", 0)), "EUR1,234.50");
    EXPECT_EQ(Text(-1.5, ffCurrency, 15, 1, FloatPlain("$", 0, 15)), "(1.5 $)");
    // A code past the end of its table acts as the last entry: 99 prints like 15 for a negative
    // amount and like 3 for a positive one.
    EXPECT_EQ(Text(-1.5, ffCurrency, 15, 1, FloatPlain("$", 0, 99)), "(1.5 $)");
    EXPECT_EQ(Text(1.5, ffCurrency, 15, 1, FloatPlain("$", 99)), "1.5 $");
    // The space belongs to the pattern, not to the currency string, so it stays when that string
    // is empty.
    EXPECT_EQ(Text(1.5, ffCurrency, 15, 1, FloatPlain("", 2)), " 1.5");
    // Every negative layout.
    const char* negative[16] = {"($1.0)", "-$1.0", "$-1.0", "$1.0-", "(1.0$)", "-1.0$", "1.0-$", "1.0$-",
                                "-1.0 $", "-$ 1.0", "1.0 $-", "$ 1.0-", "$ -1.0", "1.0- $", "($ 1.0)", "(1.0 $)"};
    // The position in the table is the NegCurrFormat code, so the order of the strings above must
    // not change.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Text(-1.0, ffCurrency, 15, 1, FloatPlain("$", 0, i)), negative[i]) << i;
    // The currency flag rounds to four decimals first; out of range an
    // amount prints as itself rather than as the lowest amount.
    EXPECT_EQ(Text(1.23456, ffGeneral, 15, 0, FloatPlain(), true), "1.2346");
    // An amount is a 64-bit count of ten-thousandths, which ends near 922337203685477.58, so 1e15
    // does not fit and keeps its own value.
    EXPECT_EQ(Text(1e15, ffFixed, 15, 2, FloatPlain(), true), "1000000000000000.00");
    EXPECT_EQ(Text(std::numeric_limits<double>::infinity(), ffGeneral, 15, 0, FloatPlain(), true), "INF");
    EXPECT_EQ(Text(std::nan(""), ffCurrency, 15, 2, FloatPlain(), true), "NAN");
    // This is the lowest amount, -2^63 ten-thousandths. All 19 digits appear although the
    // precision is 15, because an amount in range is not cut to significant digits.
    EXPECT_EQ(Text(-922337203685477.5808, ffFixed, 15, 4, FloatPlain(), true), "-922337203685477.5808");
}

TEST(FloatText, SeparatorsAndWideText) {
    TFormatSettings fs = FloatPlain("\xA3\xA4", 1);  // the full-width yen sign in GBK
    fs.DecimalSeparator = ',';
    fs.ThousandSeparator = '.';
    // The two separators are swapped against the default, so a writer with a fixed '.' or ','
    // would show up here.
    EXPECT_EQ(Text(1234567.5, ffNumber, 15, 1, fs), "1.234.567,5");
    EXPECT_EQ(Text(2.5, ffGeneral, 15, 0, fs), "2,5");
    EXPECT_EQ(Text(3.5, ffCurrency, 15, 1, fs), "3,5\xA3\xA4");
    std::vector<char16_t> w(FloatTextCapacity(&fs));
    const int n = FloatToTextW(w.data(), 3.5, false, ffCurrency, 15, 1, &fs);
    // The two currency bytes become one UTF-16 unit, so the wide length is 4 where the narrow text
    // above has 5 bytes.
    EXPECT_EQ(std::u16string(w.data(), static_cast<std::size_t>(n)), u"3,5\uFFE5");
    // No separators at all: the fixed layouts skip a NUL one.
    fs.ThousandSeparator = 0;
    fs.DecimalSeparator = 0;
    // With both separators gone the digits of 1,234.5 run together as 12345.
    EXPECT_EQ(Text(1234.5, ffNumber, 15, 1, fs), "12345");
    // A separator byte above 0x7F widens with sign extension.
    fs.DecimalSeparator = static_cast<char>(0xB7);
    // This calls FloatToTextW directly because Text compares the wide form with a code-page
    // conversion of the bytes, which is a different rule from sign extension.
    const int m = FloatToTextW(w.data(), 1.5, false, ffGeneral, 15, 0, &fs);
    // The length is asserted first, so the next line reads a unit that this call wrote.
    ASSERT_EQ(m, 3);
    EXPECT_EQ(w[1], static_cast<char16_t>(0xFFB7));
}

TEST(FloatText, TextsStayWithinTheirRoom) {
    // The longest layouts, against a currency string of every length: the
    // writer never passes FloatTextCapacity.
    const double values[] = {-1.7976931348623157e308, -123456789012345678.0, -0.000123456789012345678,
                             -std::numeric_limits<double>::denorm_min()};
    // Pattern 14 puts brackets and a space around the currency string, the most that a negative
    // pattern adds, and the values below are all negative so that it is used. The empty string
    // checks that the room does not depend on a currency being there.
    for (const std::size_t len : {0u, 1u, 7u, 200u}) {
        TFormatSettings fs = FloatPlain(std::string(len, 'C').c_str(), 3, 14);
        const std::size_t room = FloatTextCapacity(&fs);
        for (const double v : values) {
            for (int f = 0; f <= 4; ++f) {
                for (const bool currency : {false, true}) {
                    // Sixteen guard characters follow the room that FloatTextCapacity promised;
                    // the loop below finds any that were overwritten.
                    std::vector<char> buf(room + 16, '#');
                    const int n = FloatToTextA(buf.data(), v, currency, static_cast<TFloatFormat>(f), 17, 18, &fs);
                    // Strictly less, since the terminating NUL needs a place in the room too.
                    EXPECT_LT(static_cast<std::size_t>(n), room);
                    for (std::size_t i = room; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << f << " " << v;
                }
            }
        }
    }
}

// Prices typed with a 5 in the third decimal, as a host reads them from
// text: n.nn5 for n.nn below 10^12, so the typed text (at most 15 digits)
// is the double's shortest. Each with its text rounded half up at two
// decimals.
std::vector<std::pair<double, std::string>> TypedPrices(int count) {
    // A fixed seed gives the same prices on each run, so a reported failure can be repeated.
    std::mt19937_64 rng(1005);
    std::vector<std::pair<double, std::string>> out;
    for (int i = 0; i < count; ++i) {
        // The bound runs from 2^10 to 2^46 cents, so small and large prices both come up. 2^46
        // cents is about 7.0e11 units: at most 12 digits before the point and three after it, the
        // 15 digits that the comment above relies on.
        const long long cents = static_cast<long long>(rng() % (1ull << (10 + i % 37)));
        char typed[32], rounded[32];
        // The 5 is a literal behind the two cent digits: 1234 cents are typed as 12.345. The sign
        // is written apart, because zero cents could not carry one in the number.
        std::snprintf(typed, sizeof typed, "%s%lld.%02lld5", i % 3 ? "" : "-", cents / 100, cents % 100);
        // Adding one cent rounds the trailing 5 away from zero and carries by itself: 1999 cents
        // are typed as 19.995 and expected as 20.00.
        std::snprintf(rounded, sizeof rounded, "%s%lld.%02lld", i % 3 ? "" : "-", (cents + 1) / 100, (cents + 1) % 100);
        out.emplace_back(std::strtod(typed, nullptr), rounded);
    }
    return out;
}

// At 16 and 17 significant digits the fixed, number and currency layouts
// round a price at its decimals as it was typed; where the significant
// digits come first they are the double's own, and 17 of them read back.
TEST(FloatText, PricesRoundAsTyped) {
    // Currency pattern 1 puts the sign behind the number and negative pattern 5 does the same
    // after a leading minus, so the two expected columns differ by the "$" and the grouping alone.
    const TFormatSettings fs = FloatPlain("$", 1, 5);
    const struct {
        double v;
        int digits;
        const char* fixed;
        const char* currency;
    } cases[] = {
        {2.675, 2, "2.68", "2.68$"},
        {1.005, 2, "1.01", "1.01$"},
        {4.555, 2, "4.56", "4.56$"},
        {620.005, 2, "620.01", "620.01$"},
        {-2.675, 2, "-2.68", "-2.68$"},
        {68161.305, 2, "68161.31", "68,161.31$"},
        {1.005, 15, "1.005000000000000", "1.005000000000000$"},
        {158026273711306.94, 2, "158026273711306.94", "158,026,273,711,306.94$"},
        {1.005, 16, "1.0049999999999999", "1.0049999999999999$"},
        {0.1, 17, "0.10000000000000001", "0.10000000000000001$"},
    };
    for (const auto& c : cases) {
        // Precision 18 has to give the same texts as 17, since no more than 17 significant digits
        // are written.
        for (const int precision : {16, 17, 18}) {
            // At 16 the 17-digit cases keep 16 of the double's digits.
            const bool seventeen = std::strlen(c.fixed) - (c.fixed[0] == '-') - 1 >= 17;
            if (precision == 16 && seventeen) continue;
            EXPECT_EQ(Text(c.v, ffFixed, precision, c.digits, fs), c.fixed) << precision;
            EXPECT_EQ(Text(c.v, ffCurrency, precision, c.digits, fs), c.currency) << precision;
            if (seventeen) {
                EXPECT_EQ(std::strtod(c.fixed, nullptr), c.v) << c.fixed;
            }
        }
    }
    // Sixteen digits leave room for one decimal, .9, and the second is filled with a zero.
    EXPECT_EQ(Text(158026273711306.94, ffFixed, 16, 2, fs), "158026273711306.90");

    int wrong = 0;
    for (const auto& [v, rounded] : TypedPrices(10000)) {
        for (const int precision : {16, 17}) {
            const std::string got = Text(v, ffFixed, precision, 2, fs);
            // Each mismatch counts, but only the first ten are printed; the EXPECT_EQ after the
            // loop reports the total.
            if (got != rounded && ++wrong <= 10) ADD_FAILURE() << rounded << "5 at " << precision << ": " << got;
        }
        std::string number = Text(v, ffNumber, 17, 2, fs);
        // The expected text has no grouping, so the commas go before the comparison.
        std::erase(number, ',');
        if (number != rounded && ++wrong <= 10) ADD_FAILURE() << rounded << "5 as a number: " << number;
    }
    EXPECT_EQ(wrong, 0);
}

// The layouts write at most 17 decimals; asked for more they write the text
// of 17, rounded at its last decimal rather than cut from a longer rounding
// (which turned 0.075 into 0.07499999999999999 and 5.5e-17 into
// 0.00000000000000005).
TEST(FloatText, DecimalsPast17WriteTheTextOf17) {
    const TFormatSettings fs = FloatPlain("$", 1, 5);
    EXPECT_EQ(Text(0.075, ffFixed, 17, 18, fs), "0.07500000000000000");
    // 5.5e-17 is five and a half units of the 17th decimal and rounds up to 6 there. Its digits
    // start so late that precision 15 does not come into play.
    EXPECT_EQ(Text(5.5e-17, ffFixed, 15, 18, fs), "0.00000000000000006");
    EXPECT_EQ(Text(-0.0123, ffCurrency, 18, 40, fs), "-0.01230000000000000$");

    std::mt19937_64 rng(18);
    std::vector<double> values = {0.0, -0.0, 0.5, 0.1, 1.005, 1e-18, 5e-18, 123456789.125, 1e17, 9.999999999999999e16};
    for (int i = 0; i < 3000; ++i) {
        // Eight random decimals scaled by 10^-20 to 10^19 give values that vanish at 17 decimals,
        // values that round there and values with no room for decimals at all.
        const double mantissa = static_cast<double>(rng() % 100000000) / 1e8;
        const int exponent = static_cast<int>(rng() % 40) - 20;
        values.push_back((i % 2 ? -1 : 1) * mantissa * std::pow(10.0, exponent));
    }
    // Dividing by 100 moves the typed 5 to the fifth decimal; the rounded text no longer fits the
    // value and is not used.
    for (const auto& [v, rounded] : TypedPrices(1000)) values.push_back(v / 100);
    int wrong = 0;
    for (const double v : values) {
        for (const TFloatFormat f : {ffFixed, ffNumber, ffCurrency}) {
            for (int precision = 2; precision <= 18; ++precision) {
                for (const bool currency : {false, true}) {
                    // The text at 17 decimals is the reference, with the other settings unchanged.
                    // This test therefore shows that more decimals change nothing, not that the
                    // text itself is right; the fixed examples above cover that.
                    const std::string at17 = Text(v, f, precision, 17, fs, currency);
                    for (const int digits : {18, 19, 255}) {
                        const std::string got = Text(v, f, precision, digits, fs, currency);
                        if (got != at17 && ++wrong <= 10)
                            ADD_FAILURE() << v << " layout " << f << " precision " << precision << " digits " << digits
                                          << (currency ? " currency" : "") << ": " << got << ", at 17: " << at17;
                    }
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Decimals of up to 15 significant digits print as themselves.
TEST(FloatText, DecimalsPrintExactly) {
    int failures = 0, checked = 0;
    // Each line holds the bits of a double in hex and the text expected for it. Passing bits keeps
    // decimal parsing out of it, so both sides speak of exactly the same value.
    for (const std::string& line : OracleLines(RunOracle("floats.py", "decimals 20000"))) {
        std::istringstream in(line);
        std::string hex, expected;
        in >> hex >> expected;
        const std::uint64_t bits = std::strtoull(hex.c_str(), nullptr, 16);
        double x;
        std::memcpy(&x, &bits, sizeof x);
        ++checked;
        const std::string got = Default(x);
        if (got != expected && ++failures <= 10) ADD_FAILURE() << hex << ": expected " << expected << ", got " << got;
    }
    // Without this count an oracle that returned no lines would let the test pass with nothing
    // checked.
    EXPECT_EQ(checked, 20000);
    EXPECT_EQ(failures, 0);
}

// Amounts round to four decimals with ties to even, as Decimal.quantize does.
TEST(FloatText, CurrencyAmountsAgreeWithDecimal) {
    const TFormatSettings fs = FloatPlain();
    int failures = 0, checked = 0;
    for (const std::string& line : OracleLines(RunOracle("floats.py", "currency 20000"))) {
        std::istringstream in(line);
        std::string hex, expected;
        in >> hex >> expected;
        const std::uint64_t bits = std::strtoull(hex.c_str(), nullptr, 16);
        double x;
        std::memcpy(&x, &bits, sizeof x);
        ++checked;
        // ffGeneral adds neither grouping nor padding, so the text is the rounded amount itself.
        // 0.03125 is an exact tie in binary, 312.5 ten-thousandths, and goes to the even 0.0312.
        const std::string got = Text(x, ffGeneral, 15, 0, fs, true);
        if (got != expected && ++failures <= 10) ADD_FAILURE() << hex << ": expected " << expected << ", got " << got;
    }
    EXPECT_EQ(checked, 20000);
    EXPECT_EQ(failures, 0);
}

}  // namespace
