// Reals laid out by picture patterns: the runtime's examples, sections,
// quotes, scientific sections, the general fallback and the room a text
// needs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "text/format_settings.h"
#include "text/number_pattern.h"

namespace {

// Fixed separators keep the expected texts independent of the process-wide settings.
TFormatSettings PatternPlain() {
    TFormatSettings fs;
    fs.DecimalSeparator = '.';
    fs.ThousandSeparator = ',';
    return fs;
}

// The narrow text, checked against the UTF-16 form.
std::string PatternFmt(double v, const std::string& pattern, const TFormatSettings& fs = PatternPlain(),
                       bool currency = false) {
    // The room follows from the pattern length alone, never from the value, so one size has to
    // hold for every number laid out by that pattern.
    const std::size_t room = FloatTextFmtCapacity(pattern.size());
    // Eight guard characters lie past the promised room. A write beyond it changes a '#' and fails
    // the loop below.
    std::vector<char> buf(room + 8, '#');
    const int n = FloatToTextFmtA(buf.data(), v, currency, pattern.c_str(), &fs);
    // The returned length leaves out the closing NUL, which must still fit in the room.
    EXPECT_EQ(std::strlen(buf.data()), static_cast<std::size_t>(n)) << pattern;
    for (std::size_t i = room; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << pattern;
    // Widening character by character gives the same text only for ASCII, so patterns passed here
    // have to stay within ASCII.
    const std::u16string wpattern(pattern.begin(), pattern.end());
    // The same capacity counts char16_t units here, not bytes.
    std::vector<char16_t> wbuf(room);
    const int w = FloatToTextFmtW(wbuf.data(), v, currency, wpattern.c_str(), &fs);
    const std::string text(buf.data(), static_cast<std::size_t>(n));
    EXPECT_EQ(std::u16string(wbuf.data(), static_cast<std::size_t>(w)), std::u16string(text.begin(), text.end()))
        << pattern;
    return text;
}

TEST(NumberPattern, Examples) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Sections are positive;negative;zero. A negative section prints the magnitude without a
    // minus, so -1.5 under (0.00) is (1.50), while an empty one falls back to the first section
    // and keeps the sign. In "##0.0E-0" three digits stand before the point: 1234.5 is 123.45E1,
    // rounded to 123.5E1.
    const struct {
        double v;
        const char* pattern;
        const char* text;
    } cases[] = {
        {1234567.891, "#,##0.00", "1,234,567.89"},
        {-1234.5, "#,##0.00", "-1,234.50"},
        {123456789, "#,##0", "123,456,789"},
        {1000, "#,###", "1,000"},
        {1.5, "0.00;(0.00);Zero", "1.50"},
        {-1.5, "0.00;(0.00);Zero", "(1.50)"},
        {0, "0.00;(0.00);Zero", "Zero"},
        {-0.0, "0.00;(0.00);Zero", "Zero"},
        {-1234.5, "#,##0.00;;Zero", "-1,234.50"},
        {0, "#,##0.00;;", "0.00"},
        {0.5, "#.##", ".5"},
        {1.5, "0.###", "1.5"},
        {12.345, "0.0#", "12.35"},
        {12.3, "0.0#", "12.3"},
        {5, "000", "005"},
        {0.7, "#", "1"},
        {0, "#", ""},
        {1234.5, "0.00E+00", "1.23E+03"},
        {0.000123, "0.00E+00", "1.23E-04"},
        {0, "0.00E+00", "0.00E+00"},
        {1234.5, "##0.0E-0", "123.5E1"},
        {0.000123, "0.0e-0", "1.2e-4"},
        {1e300, "0.0E+0", "1.0E+300"},
        {1234.5, "\"$\"#,##0.00", "$1,234.50"},
        {3, "'Total '0", "Total 3"},
        {3, "0 Euro", "3 Euro"},
        {0.001, "0.00", "0.00"},
        {-0.001, "0.00", "-0.00"},
        {1e20, "0.00", "1E20"},
        {nan, "0.00", "NAN"},
        {-std::numeric_limits<double>::infinity(), "0.00E+0", "-INF"},
        {1.5, "", "1.5"},
        {1.5, ";0.0", "1.5"},
        {7, "'open 0", "open 0"},
        {7, "0 'open;x", "7 open;x"},
        {-7, "0;'(0);[0]", "(0);[0]"},  // the unclosed quote runs to the end
        {12, "0;0 E", "12"},
        {1234, "0,0", "1,234"},
        {1234, "#,,##", "1,234"},
        {5, "0.0.0", "5.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(PatternFmt(c.v, c.pattern), c.text) << c.pattern << " " << c.v;
}

TEST(NumberPattern, SeparatorsCurrencyAndWideText) {
    TFormatSettings fs = PatternPlain();
    fs.DecimalSeparator = ',';
    fs.ThousandSeparator = '.';
    EXPECT_EQ(PatternFmt(1234567.5, "#,##0.00", fs), "1.234.567,50");
    // A zero thousand separator turns grouping off; no NUL may end up inside the text.
    fs.ThousandSeparator = 0;
    EXPECT_EQ(PatternFmt(1234567.5, "#,##0.0", fs), "1234567,5");
    EXPECT_EQ(PatternFmt(1.23456, "0.00", PatternPlain(), true), "1.23");
    // The currency flag is the last argument. The tie 0.125 goes to the even digit, 0.12.
    EXPECT_EQ(PatternFmt(0.125, "0.00", PatternPlain(), true), "0.12");
    EXPECT_EQ(PatternFmt(1e15, "0.00", PatternPlain(), true), "1000000000000000.00");
    // The currency flag does not lift the size limit: 1e20 falls back to the general text, as it
    // does for a plain real.
    EXPECT_EQ(PatternFmt(1e20, "0.00", PatternPlain(), true), "1E20");
}

TEST(NumberPattern, TextsStayWithinTheirRoom) {
    // The patterns stretch the room in different ways: 300 digits on each side of the point, a
    // comma after nearly every digit, an unclosed quote, a long exponent, and the empty pattern
    // with its general text.
    const std::string patterns[] = {"", "0", "#,##0.00", std::string(300, '0') + "." + std::string(300, '0'),
                                    "0,0,0,0,0,0,0,0", "'" + std::string(100, 'x'), "0E+0000000", "#E-"};
    for (const std::string& pattern : patterns)
        for (const double v : {-1.7976931348623157e308, 123456789012345678.0, -0.5, 1e-300, 0.0})
            PatternFmt(v, pattern);
    // A null buffer is answered with length 0 and nothing is written.
    EXPECT_EQ(FloatToTextFmtA(nullptr, 1.0, false, "0", nullptr), 0);
    char buf[80];
    // Without a pattern the general text is produced, and null settings are accepted as well.
    EXPECT_EQ(FloatToTextFmtA(buf, 2.5, false, nullptr, nullptr), 3);
    EXPECT_STREQ(buf, "2.5");
}

}  // namespace
