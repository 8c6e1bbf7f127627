// Numbers read from text: the runtime's examples, integer texts and real
// texts against Python, the C locale whatever LC_NUMERIC says, and currency
// amounts with their range.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "tests/text/python_oracle.h"
#include "text/format_settings.h"
#include "text/number_read.h"

namespace {

// Widens each byte to one unit of equal value. The step through unsigned char matters where char
// is signed: byte 0xB2 would otherwise become 0xFFB2.
std::u16string U(const char* s) {
    std::u16string out;
    for (; *s; ++s) out += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return out;
}

TEST(NumberRead, Integers) {
    // The value column holds what the output contains even after a refusal: "12 " fails but leaves
    // 12, and "1e3" leaves 1. Numbers too large for 32 bits wrap instead of failing, so
    // 4294967297, which is 2^32 + 1, reads as 1. A bare "$" or "0x" is a valid 0, but a bare sign
    // is not a number.
    const struct {
        const char* text;
        bool ok;
        std::int32_t value;
    } cases[] = {
        {" 12", true, 12},         {"12 ", false, 12},       {"-0x1F", true, -31},     {"$ff", true, 255},
        {"0x", true, 0},           {"$", true, 0},           {"+", false, 0},          {"", false, 0},
        {"1e3", false, 1},         {"4294967297", true, 1},  {"2147483648", true, INT32_MIN},
        {"\t\n 7", true, 7},       {"--1", false, 0},        {"0X7fffffff", true, INT32_MAX},
        {"x-1", false, 0},         {"12a", false, 12},       {"-", false, 0},
    };
    for (const auto& c : cases) {
        // 99 occurs in no row, so an output left unwritten shows up, even for refused texts such
        // as "" that must store 0.
        std::int32_t v = 99;
        EXPECT_EQ(VR_trystrtoint(c.text, &v), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(v, c.value) << "'" << c.text << "'";
        const std::u16string w = U(c.text);
        std::int32_t wv = 99;
        EXPECT_EQ(VR_trywstrtoint(w.c_str(), &wv), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(wv, c.value);
        // The default replaces a partial value too: "12a" gives 7, not the 12 read before the bad
        // character.
        EXPECT_EQ(VR_strtointdef(c.text, 7), c.ok ? c.value : 7);
    }
    std::int64_t v64 = 0;
    // 2^63 is one past the largest value and wraps to the smallest, as in the 32-bit form.
    EXPECT_TRUE(VR_trystrtoint64("9223372036854775808", &v64));
    EXPECT_EQ(v64, INT64_MIN);
    EXPECT_EQ(VR_strtoint64def("abc", -5), -5);
    EXPECT_EQ(VR_wstrtoint64def(u"0x10", -5), 16);
    std::int32_t none = 5;
    // Null text is refused like an empty one.
    EXPECT_FALSE(VR_trystrtoint(nullptr, &none));

    // The shared parser over a length: the rest of the text is not read, and
    // an unlimited length takes an empty number as 0.
    std::int32_t v = 0;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_TRUE((TryStrToInt<char, std::int32_t>("123xyz", v, 3)));
    EXPECT_EQ(v, 123);
    // The length promises five characters, but the text ends after two, and that NUL is no digit.
    EXPECT_FALSE((TryStrToInt<char, std::int32_t>("12", v, 5)));
    EXPECT_TRUE((TryStrToInt<char, std::int32_t>("", v, -1)));
    EXPECT_EQ(v, 0);
    // The flag decides whether letters count as digits, so 'f' is 15 in hexadecimal and -1 in
    // decimal.
    EXPECT_EQ(DigitCharValue('f', true), 15);
    EXPECT_EQ(DigitCharValue('f', false), -1);
}

TEST(NumberRead, IntegerTextsAgreeWithPython) {
    int checked = 0;
    // Each oracle line is a text, a bar and the expected value in decimal.
    for (const std::string& line : OracleLines(RunOracle("number_texts.py", "inttexts 5000"))) {
        // Searching from the end finds the bar before the value, whatever the text itself
        // contains.
        const std::size_t bar = line.rfind('|');
        const std::string text = line.substr(0, bar);
        const std::int64_t expected = std::strtoll(line.c_str() + bar + 1, nullptr, 10);
        std::int64_t v = 0;
        EXPECT_TRUE(VR_trystrtoint64(text.c_str(), &v)) << "'" << text << "'";
        EXPECT_EQ(v, expected) << "'" << text << "'";
        // Where strtoll reads the same text (decimal, within range) it agrees.
        const std::size_t digits = text.find_first_of("0123456789");
        // strtoll in base 10 would stop at '$' or 'x', so such texts are left out. At most 18
        // characters from the first digit on stay below 2^63, which has 19 digits, so strtoll
        // cannot clamp where the reader wraps.
        if (text.find_first_of("$xX") == std::string::npos && digits != std::string::npos &&
            text.size() - digits <= 18) {
            EXPECT_EQ(v, std::strtoll(text.c_str(), nullptr, 10)) << "'" << text << "'";
        }
        std::int32_t v32 = 0;
        EXPECT_TRUE(VR_trystrtoint(text.c_str(), &v32));
        // The 32-bit reader must keep the low 32 bits of the 64-bit value, which is what the cast
        // does.
        EXPECT_EQ(v32, static_cast<std::int32_t>(expected)) << "'" << text << "'";
        ++checked;
    }
    // Without this count an oracle that printed nothing would let the test pass with no text
    // compared.
    EXPECT_EQ(checked, 5000);
}

TEST(NumberRead, TruthValues) {
    EXPECT_TRUE(VR_strtobool("TRUE"));
    EXPECT_TRUE(VR_strtobool("True"));
    EXPECT_FALSE(VR_strtobool("0"));
    EXPECT_TRUE(VR_strtobool("2"));
    // A word that is neither a number nor true or false yields the default.
    EXPECT_TRUE(VR_strtobooldef("yes", true));
    // The default is the opposite of the expected result, so the word itself must have been read,
    // in mixed case.
    EXPECT_FALSE(VR_strtobooldef("FaLsE", true));
    EXPECT_TRUE(VR_wstrtobooldef(u"tRuE", false));
    // The trailing space stops the word from matching. Asking with both defaults shows that the
    // answer comes from the default and not from the text.
    EXPECT_TRUE(VR_wstrtobooldef(u"true ", true));
    EXPECT_FALSE(VR_wstrtobooldef(u"true ", false));
    EXPECT_FALSE(VR_wstrtobool(u"0x0"));
    EXPECT_TRUE(VR_strtobooldef(nullptr, true));
}

TEST(NumberRead, Reals) {
    const double inf = std::numeric_limits<double>::infinity();
    // Overflow and underflow count as success: 1e400 becomes infinity and -1e-400 a zero. A
    // refused text may still store what was read before the bad character, as "1,5" stores 1.
    const struct {
        const char* text;
        bool ok;
        double value;  // NaN: any NaN
    } cases[] = {
        {"#div/0!", true, NAN}, {"nan", true, NAN},      {"-inf", true, -inf}, {"+INF", true, inf},
        {"1.5", true, 1.5},     {" 1.5", true, 1.5},     {"1.5 ", false, 1.5}, {"", false, NAN},
        {"0x10", true, 16},     {"1e400", true, inf},    {"-1e-400", true, -0.0}, {"Infinity", true, inf},
        {"1,5", false, 1},
    };
    for (const auto& c : cases) {
        // Pass 0 reads the narrow text and pass 1 the UTF-16 one, against the same expectations.
        for (int wide = 0; wide < 2; ++wide) {
            double v = 42;
            const std::u16string w = U(c.text);
            const bool ok = wide ? VR_trywstrtofloat(w.c_str(), &v) : VR_trystrtofloat(c.text, &v);
            EXPECT_EQ(ok, c.ok) << "'" << c.text << "'";
            // NaN compares unequal even to itself, so it needs isnan. For a refused text with NaN
            // in the table the stored value is left open.
            if (!std::isnan(c.value)) {
                EXPECT_EQ(v, c.value) << "'" << c.text << "'";
            } else if (c.ok) {
                EXPECT_TRUE(std::isnan(v)) << "'" << c.text << "'";
            }
        }
    }
    // With no default to return, failure is reported as NaN.
    EXPECT_TRUE(std::isnan(VR_strtofloat("abc")));
    EXPECT_EQ(VR_strtofloatdef("abc", 2.5), 2.5);
    EXPECT_EQ(VR_wstrtofloatdef(u"3.25", 2.5), 3.25);
    // The superscript two is no digit, so the text is refused. The null output must be tolerated
    // on this path.
    EXPECT_FALSE(VR_trywstrtofloat(u"1.5\u00B2", nullptr));
}

TEST(NumberRead, RealTextsAgreeWithPythonUnderAnyNumericLocale) {
    // The oracle's lines are collected before the numeric locale is changed.
    const std::string lines = RunOracle("number_texts.py", "reals 5000");
    // A host whose numeric locale writes the decimal point as a comma.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = old ? old : "C";
    // A separate locale object lets strtod_l read with a decimal point while the process locale
    // uses a comma.
    const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "./dev setup generates de_DE.UTF-8";
    // Confirms that the comma is really in force; otherwise the comparison below would prove
    // nothing about the locale.
    ASSERT_EQ(std::localeconv()->decimal_point[0], ',');
    int checked = 0;
    for (const std::string& line : OracleLines(lines)) {
        const std::size_t bar = line.rfind('|');
        const std::string text = line.substr(0, bar);
        // The expected real arrives as its 64 bits in hexadecimal, so no decimal conversion can
        // round it on the way.
        const std::uint64_t bits = std::strtoull(line.c_str() + bar + 1, nullptr, 16);
        double expected;
        std::memcpy(&expected, &bits, sizeof expected);
        double v = 0;
        EXPECT_TRUE(VR_trystrtofloat(text.c_str(), &v)) << text;
        // Comparing the bits demands the exact rounding and also tells -0.0 from 0.0, which ==
        // does not.
        EXPECT_EQ(std::memcmp(&v, &expected, sizeof v), 0) << text << " read as " << v;
        // strtod in the C locale reads it alike.
        const double c = strtod_l(text.c_str(), nullptr, cLocale);
        EXPECT_EQ(std::memcmp(&c, &expected, sizeof c), 0) << text;
        ++checked;
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
    freelocale(cLocale);
    EXPECT_EQ(checked, 5000);
}

TEST(NumberRead, CurrencyAmounts) {
    TFormatSettings fs;
    fs.DecimalSeparator = '.';
    // Amounts are rounded to four decimals with ties to even: 0.00015 is 1.5 ten-thousandths and
    // becomes 0.0002, and 0.00025 is 2.5 and also becomes 0.0002. The limits are those of a signed
    // 64-bit count of ten-thousandths. Range is judged after rounding: -922337203685477.58095 ties
    // to the even .5810 and is refused.
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1.6", true, 1.6},
        {"1.6000", true, 1.6},
        {"0.99995", true, 1.0},
        {"0.00005", true, 0.0},
        {"0.00015", true, 0.0002},
        {"0.000151", true, 0.0002},
        {"0.00025", true, 0.0002},
        {"-1.23456", true, -1.2346},
        {"1.5E2", true, 150},
        {"1.5e-2", true, 0.015},
        {"15E-5", true, 0.0002},
        {"5E", true, 5},
        {"5E-", true, 5},
        {".5", true, 0.5},
        {"5.", true, 5},
        {"1,000", false, 0},
        {" 12 ", true, 12},
        {"-", false, 0},
        {".", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"+-1", false, 0},
        {"922337203685477.5807", true, 922337203685477.5807},
        {"922337203685477.5808", false, 0},
        {"-922337203685477.5808", true, -922337203685477.5808},
        {"-922337203685477.58085", true, -922337203685477.5808},  // a tie to the even 8
        {"-922337203685477.58095", false, 0},
        {"99999999999999999999", false, 0},
        // Exponents far beyond the range neither pad nor loop on their zeros.
        {"1E999999999", false, 0},
        {"0E999999999999999999", true, 0},
        {"1E-999999999", true, 0},
        {"0.00006E1", true, 0.0006},
    };
    for (const auto& c : cases) {
        // 42 marks the output as untouched. Unlike the integer readers, a refused amount must
        // leave it as it was.
        double v = 42;
        EXPECT_EQ(VR_TextToCurrencyA(c.text, &v, &fs), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(v, c.ok ? c.value : 42) << "'" << c.text << "'";
        const std::u16string w = U(c.text);
        double wv = 42;
        EXPECT_EQ(VR_TextToCurrencyW(w.c_str(), &wv, &fs), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(wv, c.ok ? c.value : 42);
    }
    // The separator of the settings, and the process-wide ones by default.
    fs.DecimalSeparator = ',';
    double v = 0;
    EXPECT_TRUE(VR_TextToCurrencyA("1,25", &v, &fs));
    EXPECT_EQ(v, 1.25);
    // Only the separator in the settings is accepted; with a comma set, a point makes the text
    // invalid.
    EXPECT_FALSE(VR_TextToCurrencyA("1.25", &v, &fs));
    EXPECT_TRUE(VR_TextToCurrencyA("1.25", &v, nullptr));
    EXPECT_FALSE(VR_TextToCurrencyA(nullptr, &v, nullptr));
}

}  // namespace
