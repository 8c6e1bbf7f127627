// Dates and times read from text, by the settings of each locale the tests
// run under and each date layout (year first, day first, month first).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "text/charset.h"
#include "text/date_clock.h"
#include "text/date_parse.h"
#include "text/date_serial.h"
#include "text/date_tokens.h"
#include "text/format_settings.h"

namespace {

// One date order with sample texts that all mean March 5, so a single expected date serves every
// layout.
struct Layout {
    const char* pattern;
    // Must be the character used in the pattern and in the samples, because the tests find the
    // separators in a sample by comparing with it.
    char separator;
    // 2024-03-05 written in the layout, with the two-digit year form.
    const char* full;
    // The expected year comes from WindowYear rather than a fixed 2024, since the meaning of two
    // digits moves with the current year.
    const char* shortYear;
    const char* monthDay;  // March 5 without a year
};

const Layout kLayouts[] = {
    {"yyyy-mm-dd", '-', "2024-03-05", "24-3-5", "03-05"},
    {"dd.mm.yyyy", '.', "5.3.2024", "5.3.24", "5.3"},
    {"m/d/yy", '/', "3/5/2024", "3/5/24", "3/5"},
};

const char* const kLocales[] = {"POSIX", "en_US.UTF-8", "zh_CN.UTF-8", "ja_JP.UTF-8"};

// Reads the locale first and then overwrites the date pattern and the separators. What still
// varies by locale is the language side, such as the AM and PM markers and the eras, so the same
// sample texts work under every locale.
TFormatSettings SettingsFor(const char* locale, const Layout& layout) {
    TFormatSettings fs;
    const locale_t loc = newlocale(LC_ALL_MASK, locale, nullptr);
    EXPECT_NE(loc, nullptr) << locale;
    GetFormatSettings(loc, fs);
    if (loc) freelocale(loc);
    fs.ShortDateFormat = layout.pattern;
    fs.DateSeparator = layout.separator;
    fs.TimeSeparator = ':';
    fs.DecimalSeparator = '.';
    return fs;
}

// The year a two-digit year stands for: the one of those last digits within
// the hundred years that start at the current year minus the window.
int WindowYear(int yy, int window = 50) {
    // With 2024 as the current year and a window of 50, the start is 1974 and its century 1900.
    // Then 80 gives 1980 at once, while 24 gives 1924, which lies before the start and moves up to
    // 2024.
    const int start = VR_CurrentYear() - window;
    int y = start / 100 * 100 + yy;
    if (y < start) y += 100;
    return y;
}

// Each case is a locale name paired with an index into kLayouts. SetUp rebuilds the settings for
// every case, so a change made by one test does not reach another.
class DateParse : public ::testing::TestWithParam<std::tuple<const char*, int>> {
protected:
    void SetUp() override {
        layout_ = kLayouts[std::get<1>(GetParam())];
        // Needs layout_ to be set already, since the pattern and separator are taken from it.
        fs_ = SettingsFor(std::get<0>(GetParam()), layout_);
    }
    // The text in the layout: "Y", "M", "D" replaced, "/" the separator.
    std::string In(std::string text) const {
        for (char& c : text)
            if (c == '/') c = layout_.separator;
        return text;
    }
    // The caller's variable goes straight to the parser, so a test can see whether a refused text
    // still wrote a result.
    bool Date(const std::string& text, double& out) const { return VR_TryStrToDate(text.c_str(), &out, fs_); }
    bool Time(const std::string& text, double& out) const { return VR_TryStrToTime(text.c_str(), &out, fs_); }
    bool DateTime(const std::string& text, double& out) const {
        return VR_TryStrToDateTime(text.c_str(), &out, fs_);
    }

    Layout layout_{};
    TFormatSettings fs_;
};

TEST_P(DateParse, Dates) {
    const double march5 = VR_EncodeDate(2024, 3, 5);
    double d = -1;
    EXPECT_TRUE(Date(layout_.full, d));
    EXPECT_EQ(d, march5);
    // Blanks around every number and separator, and one trailing separator.
    std::string spaced = " ";
    // Turns "5.3.2024" into " 5 .  3 .  2024", with blanks on both sides of each separator.
    for (const char c : std::string(layout_.full)) {
        if (c == layout_.separator) {
            spaced += std::string(" ") + c + "  ";
        } else {
            spaced += c;
        }
    }
    EXPECT_TRUE(Date(spaced + "  ", d)) << spaced;
    EXPECT_EQ(d, march5);
    EXPECT_TRUE(Date(std::string(layout_.full) + layout_.separator, d));
    EXPECT_TRUE(Date(layout_.shortYear, d));
    EXPECT_EQ(d, VR_EncodeDate(static_cast<std::uint16_t>(WindowYear(24)), 3, 5));
    // Without a year the date falls in the current one.
    EXPECT_TRUE(Date(layout_.monthDay, d));
    EXPECT_EQ(d, VR_EncodeDate(VR_CurrentYear(), 3, 5));

    d = -1;
    EXPECT_FALSE(Date(std::string(layout_.full) + "x", d));
    EXPECT_EQ(d, march5);  // scanned, then refused for what was left
    // Picks a character that is sure to differ from the layout's own separator.
    const char other = layout_.separator == '/' ? '-' : '/';
    std::string wrongSeparator = layout_.full;
    for (char& c : wrongSeparator)
        if (c == layout_.separator) c = other;
    // Set back to -1 to show that a wrong separator fails before anything is stored, unlike the
    // trailing "x" above.
    d = -1;
    EXPECT_FALSE(Date(wrongSeparator, d));
    EXPECT_EQ(d, -1);
    EXPECT_FALSE(Date("", d));
    EXPECT_FALSE(Date(" ", d));
}

// With a marker the hour must be 1 to 12, so "13:00 PM" and "0:30 am" are refused, and 12 AM
// becomes hour 0. Digits after the decimal point are a count of milliseconds, not a fraction: ".5"
// is 5 ms, and ".1000" is out of range. Leading zeros do not limit the length of a number, but a
// separator with nothing after it is refused.
TEST_P(DateParse, Times) {
    const struct {
        const char* text;
        bool ok;
        int h, m, s, ms;
    } cases[] = {
        {"7", true, 7, 0, 0, 0},          {"7:5", true, 7, 5, 0, 0},          {"7:05 PM", true, 19, 5, 0, 0},
        {"pm 7:05", true, 19, 5, 0, 0},   {"12:00 AM", true, 0, 0, 0, 0},     {"12:00 PM", true, 12, 0, 0, 0},
        {"13:00 PM", false, 0, 0, 0, 0},  {"0:30 am", false, 0, 0, 0, 0},     {"24:00", false, 0, 0, 0, 0},
        {"10:00:00.5", true, 10, 0, 0, 5}, {"10:00:00.1000", false, 0, 0, 0, 0}, {"10:00x", false, 0, 0, 0, 0},
        {" 23 : 59 : 59 . 999 ", true, 23, 59, 59, 999}, {"10:", false, 0, 0, 0, 0}, {"", false, 0, 0, 0, 0},
        {"00000000000000000000000009:1", true, 9, 1, 0, 0},
    };
    for (const auto& c : cases) {
        double t = -1;
        EXPECT_EQ(Time(c.text, t), c.ok) << c.text;
        if (c.ok) {
            double expected;
            // Encoding the expected time with the library's own function gives the same
            // floating-point value, so the comparison can be exact.
            ASSERT_TRUE(VR_TryEncodeTime(c.h, c.m, c.s, c.ms, &expected));
            EXPECT_EQ(t, expected) << c.text;
        }
    }
    // The locale's own markers.
    double t = -1;
    EXPECT_TRUE(Time("7:05 " + fs_.TimePMString, t)) << fs_.TimePMString;
    EXPECT_EQ(t, VR_EncodeTime(19, 5, 0, 0));
    // The marker may also stand before the time, and 12:30 with the AM marker is half past
    // midnight.
    EXPECT_TRUE(Time(fs_.TimeAMString + " 12:30", t));
    EXPECT_EQ(t, VR_EncodeTime(0, 30, 0, 0));
}

// Words around the date are skipped, and text after it that holds no time leaves the date alone. A
// time that is present but out of range, such as 25:00, refuses the whole text. A time without a
// date gets day 0.
TEST_P(DateParse, DateTimes) {
    const double march5 = VR_EncodeDate(2024, 3, 5);
    const std::string full = layout_.full;
    const struct {
        std::string text;
        double expected;
    } cases[] = {
        {full + " 10:30", march5 + VR_EncodeTime(10, 30, 0, 0)},
        {full, march5},
        {full + " abc", march5},
        {full + " 7", march5},  // a lone digit at the end is no time
        {"Mon " + full + " 10:30:15 xyz", march5 + VR_EncodeTime(10, 30, 15, 0)},
        {full + " PM 3:00", march5 + VR_EncodeTime(15, 0, 0, 0)},
        {full + " at noon pm 1:00", march5 + VR_EncodeTime(13, 0, 0, 0)},
        {full + "T10:30", march5 + VR_EncodeTime(10, 30, 0, 0)},
        {"10:30", VR_EncodeTime(10, 30, 0, 0)},
    };
    for (const auto& c : cases) {
        double v = -1;
        EXPECT_TRUE(DateTime(c.text, v)) << c.text;
        // Adding a date and a time may round in the last bit, so this comparison allows a few
        // units of error.
        EXPECT_DOUBLE_EQ(v, c.expected) << c.text;
    }
    double v = -1;
    EXPECT_FALSE(DateTime(full + " 25:00", v));
    EXPECT_FALSE(DateTime("abc", v));
    EXPECT_EQ(v, -1);
}

// Four locales times three layouts make twelve runs of each test. The range stops before 3 and
// must grow with kLayouts, or a new layout would not be run.
INSTANTIATE_TEST_SUITE_P(LocalesAndLayouts, DateParse,
                         ::testing::Combine(::testing::ValuesIn(kLocales), ::testing::Range(0, 3)));

TEST(DateParseRules, YearsAndCalendarChecks) {
    TFormatSettings fs = SettingsFor("POSIX", kLayouts[0]);
    // Four digits are taken as written, so "0024" is the year 24 and not a windowed one. Years
    // outside 1 to 9999, days the month does not have and an empty month field are refused.
    const struct {
        const char* text;
        bool ok;
        int y, m, d;
    } cases[] = {
        {"0024-3-5", true, 24, 3, 5}, {"2024-02-30", false, 0, 0, 0}, {"2024-02-29", true, 2024, 2, 29},
        {"2023-02-29", false, 0, 0, 0}, {"10000-1-1", false, 0, 0, 0}, {"0000-1-1", false, 0, 0, 0},
        {"2024-13-1", false, 0, 0, 0}, {"2024--3", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        double d = 0;
        EXPECT_EQ(VR_TryStrToDate(c.text, &d, fs), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(d, VR_EncodeDate(c.y, c.m, c.d)) << c.text;
        }
    }
    // Two-digit years land in the window: the 76th and 75th years of it
    // differ by a century, and a window of 0 keeps the current century.
    for (const int yy : {0, 5, 30, 49, 50, 75, 76, 99}) {
        double d = 0;
        const std::string text = std::to_string(yy) + "-1-1";
        ASSERT_TRUE(VR_TryStrToDate(text.c_str(), &d, fs)) << text;
        EXPECT_EQ(d, VR_EncodeDate(static_cast<std::uint16_t>(WindowYear(yy)), 1, 1)) << text;
    }
    fs.TwoDigitYearCenturyWindow = 0;
    double d = 0;
    ASSERT_TRUE(VR_TryStrToDate("5-1-1", &d, fs));
    // The start is then the current year itself, but the library keeps its century: in 2024, "5"
    // means 2005, not 2105.
    EXPECT_EQ(d, VR_EncodeDate(static_cast<std::uint16_t>(VR_CurrentYear() / 100 * 100 + 5), 1, 1));
    // Null text or result.
    EXPECT_FALSE(VR_TryStrToDate(nullptr, &d, fs));
    // A null result only drops the value; the text is still judged.
    EXPECT_TRUE(VR_TryStrToDate("2024-1-1", nullptr, fs));
}

TEST(DateParseRules, JapaneseEras) {
    TFormatSettings fs = SettingsFor("ja_JP.UTF-8", kLayouts[0]);
    // The rest of the test needs the eras of this locale, so it stops here if there are none.
    ASSERT_FALSE(fs.EraInfo.empty());
    const std::string reiwa = UTF8ToMulti("令和", 0);
    const std::string heisei = UTF8ToMulti("平成", 0);
    // An era-year pattern reads the year in the latest era.
    fs.ShortDateFormat = "ee/mm/dd";
    fs.DateSeparator = '/';
    double d = 0;
    ASSERT_TRUE(VR_TryStrToDate("6/3/5", &d, fs));
    // The latest era has the offset 2018, and 2018 + 6 = 2024.
    EXPECT_EQ(d, VR_EncodeDate(2024, 3, 5));
    // A pattern that starts with the era name reads the era from the text.
    fs.ShortDateFormat = "gee/mm/dd";
    ASSERT_TRUE(VR_TryStrToDate((reiwa + " 6/3/5").c_str(), &d, fs));
    EXPECT_EQ(d, VR_EncodeDate(2024, 3, 5));
    // No blank is needed between the name and the year. The named era, not the latest, supplies
    // the offset: 1988 + 31 = 2019.
    ASSERT_TRUE(VR_TryStrToDate((heisei + "31/4/30").c_str(), &d, fs));
    EXPECT_EQ(d, VR_EncodeDate(2019, 4, 30));
    // No era named: the two-digit year rule.
    ASSERT_TRUE(VR_TryStrToDate("24/3/5", &d, fs));
    EXPECT_EQ(d, VR_EncodeDate(static_cast<std::uint16_t>(WindowYear(24)), 3, 5));

    // The offset is what must be added to an era year to get the calendar year. An unknown name
    // gives 0, which leaves the year as it is.
    EXPECT_EQ(GetEraYearOffset(reiwa, fs), 2018);
    EXPECT_EQ(GetEraYearOffset("nothing", fs), 0);
    EXPECT_EQ(GetEraOffset(fs, VR_EncodeDate(2019, 4, 30)), 1988);
    EXPECT_EQ(EraYear(fs, 2024, VR_EncodeDate(2024, 3, 5)), 6);
    // May 1, 2019 is the first day of the latest era, which stands last in the list.
    EXPECT_EQ(FindEra(static_cast<std::int32_t>(VR_EncodeDate(2019, 5, 1)), fs),
              static_cast<int>(fs.EraInfo.size()) - 1);
    EXPECT_EQ(FindEra(0, TFormatSettings{}), -1);
}

TEST(DateParseRules, ScannersAndTokens) {
    // The result is 2 for year first, 1 for day first and 0 for month first. An era year counts as
    // a year, an empty pattern gives 0, and one without date letters gives 2.
    EXPECT_EQ(GetDateOrder("yyyy-mm-dd"), 2);
    EXPECT_EQ(GetDateOrder("dd.mm.yyyy"), 1);
    EXPECT_EQ(GetDateOrder("m/d/yy"), 0);
    EXPECT_EQ(GetDateOrder("ee/mm/dd"), 2);
    EXPECT_EQ(GetDateOrder(""), 0);
    EXPECT_EQ(GetDateOrder("xyz"), 2);

    int pos = 0;
    std::uint16_t v;
    std::uint8_t digits;
    // Two blanks are skipped and eight digits taken, with the leading zeros counted: 2 + 8 = 10.
    // The scan stops at 1234 and leaves the final 5 unread.
    EXPECT_TRUE(ScanNumber("  000012345", pos, v, digits));
    EXPECT_EQ(v, 1234);
    EXPECT_EQ(digits, 8);
    EXPECT_EQ(pos, 10);
    pos = 0;
    // An empty string to look for fails without moving the position. A non-empty one that does not
    // match still leaves the position after the blanks.
    EXPECT_FALSE(ScanString("  x", pos, ""));
    EXPECT_EQ(pos, 0);
    EXPECT_FALSE(ScanString("  x", pos, "y"));
    EXPECT_EQ(pos, 2);

    // Matches the longest token at the start of the text, ignoring case. Three letters "e"
    // therefore give the two-letter token, and text that starts with no token gives -1.
    EXPECT_EQ(GetFormatsIndex("dddd, mmm"), dtDDDD);
    EXPECT_EQ(GetFormatsIndex("AM/PM"), dtAmPm);
    EXPECT_EQ(GetFormatsIndex("x"), -1);
    EXPECT_EQ(GetFormatsIndex("\xC4\xEA"), -1);
    EXPECT_EQ(GetFormatsIndex("eee"), dtEE);
    // Only a whole marker outside quotes counts. An unclosed quote hides everything after it,
    // while a closed one is skipped and the search goes on.
    EXPECT_TRUE(FindAMPM(" am/pm"));
    EXPECT_FALSE(FindAMPM("'a'"));
    EXPECT_FALSE(FindAMPM("a"));
    EXPECT_FALSE(FindAMPM("ss"));
    EXPECT_FALSE(FindAMPM("\"unclosed ampm"));
    EXPECT_TRUE(FindAMPM("'x' A/P"));

    EXPECT_TRUE(IsSpaceW(0xA0));
    EXPECT_TRUE(IsSignW(0x2212));
    EXPECT_FALSE(IsSpace('\t'));
}

}  // namespace
