// Day-count numbers formatted by date patterns, with the settings the module
// builds at load and with those of each locale the tests run under.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "runtime/alloc.h"
#include "text/charset.h"
#include "text/date_format.h"
#include "text/date_serial.h"
#include "text/format_settings.h"
#include "tests/text/heap_text.h"

namespace {

using heap_text::Take;
using heap_text::TakeW;

// Expected texts are written in UTF-8 here and turned into the multibyte text the formatter
// appends, so the comparisons are byte for byte.
std::string G(const char* utf8) { return UTF8ToMulti(utf8, 0); }

// The settings of a locale with the runtime's load-time overrides, as
// GlobalFormatSet is built.
TFormatSettings Settings(const char* locale = "POSIX") {
    TFormatSettings fs;
    const locale_t loc = newlocale(LC_ALL_MASK, locale, nullptr);
    EXPECT_NE(loc, nullptr) << locale;
    GetFormatSettings(loc, fs);
    if (loc) freelocale(loc);
    // These overrides must follow GetFormatSettings, which fills the locale's own values. After
    // them the locales differ only in what is left alone, such as names, markers, eras and the
    // long date.
    fs.DateSeparator = '-';
    fs.ShortDateFormat = "yyyy-mm-dd";
    fs.ShortTimeFormat = "hh:nn";
    fs.LongTimeFormat = "hh:nn:ss";
    return fs;
}

// Starts the output with a marker character, so a formatter that cleared the string instead of
// appending to it would fail every case. The marker is cut off before the text is returned.
std::string Fmt(const char* pattern, double value, const TFormatSettings& fs) {
    std::string out = "<";
    DateTimeToString(out, pattern, value, fs);
    EXPECT_EQ(out.substr(0, 1), "<") << "appends";
    return out.substr(1);
}

// Month 3, day 5, hour 14, minute 7, second 9 and 45 ms all differ, so a pattern letter that reads
// the wrong field shows up in the text.
const double kAfternoon = VR_EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);

// An "m" counts as minutes only when the field before it was an hour: "h:m" gives 14:7, but
// "hh:ss:mm" ends in the month, 03. A marker switches hours to the 12-hour clock without turning 0
// into 12, so midnight prints 00. Quoted text is copied without its quotes, and an unclosed quote
// runs to the end of the pattern.
TEST(DateFormat, Patterns) {
    const TFormatSettings fs = Settings();
    const double midnight = VR_EncodeDate(2024, 3, 5);
    // "c" leaves out the time only for a whole number. Five milliseconds are enough to bring it
    // back, though it then prints as 00:00:00.
    const double fiveMs = VR_EncodeDateTime(2024, 3, 5, 0, 0, 0, 5);
    const struct {
        const char* pattern;
        double value;
        const char* text;
    } cases[] = {
        {"yyyy-mm-dd hh:nn:ss.zzz", kAfternoon, "2024-03-05 14:07:09.045"},
        {"yyyy/m/d h:m", kAfternoon, "2024-3-5 14:7"},
        {"hh:mm am/pm", kAfternoon, "02:07 pm"},
        {"hh:mm AM/pm", kAfternoon, "02:07 pm"},
        {"hh:mm AM/pm", midnight, "00:00 AM"},
        {"hh:mm AMPM", kAfternoon, "02:07 PM"},
        {"h a/p", kAfternoon, "2 p"},
        {"h A/P", midnight, "0 A"},
        {"hh 'am/pm' ss", kAfternoon, "14 am/pm 09"},
        {"c", kAfternoon, "2024-03-05 14:07:09"},
        {"c", midnight, "2024-03-05"},
        {"C", fiveMs, "2024-03-05 00:00:00"},
        {"ddd, dd mmm yyyy", kAfternoon, "Tue, 05 Mar 2024"},
        {"dddd mmmm aaaa aaa", kAfternoon, "Tuesday March Tuesday Tue"},
        {"ddddd|dddddd|t|tt", kAfternoon, "2024-03-05|Tue Mar 5 14:07:09 2024|14:07|14:07:09"},
        {"'yyyy'yy", kAfternoon, "yyyy24"},
        {"\"q\"'\"'", kAfternoon, "q\""},
        {"y", kAfternoon, "y"},
        {"'unclosed yyyy", kAfternoon, "unclosed yyyy"},
        {"hh am/pm", midnight, "00 am"},
        {"zzz z", fiveMs, "005 5"},
        {"nn:mm", kAfternoon, "07:03"},
        {"hh:ss:mm", kAfternoon, "14:09:03"},
        {"eeee ee e gg", kAfternoon, "2024 2024 2024 "},
        {"", kAfternoon, ""},
        {"xq#%", kAfternoon, "xq#%"},
    };
    for (const auto& c : cases) EXPECT_EQ(Fmt(c.pattern, c.value, fs), c.text) << c.pattern;
}

TEST(DateFormat, DoubleByteCharactersAreCopiedWhole) {
    // The second byte of this character is "d", which must not print a day.
    const std::string twoBytes = G("乨");
    ASSERT_EQ(twoBytes, "\x81\x64");
    const TFormatSettings fs = Settings();
    // Read byte by byte, the second byte would join the "d" after it into "dd" and print 05.
    EXPECT_EQ(Fmt((twoBytes + "d").c_str(), kAfternoon, fs), twoBytes + "5");
    // After one, "m" is a month again, not a minute.
    EXPECT_EQ(Fmt(("h" + twoBytes + "m").c_str(), kAfternoon, fs), "14" + twoBytes + "3");
    // Plain punctuation between the two, unlike the double-byte character, keeps "m" a minute.
    EXPECT_EQ(Fmt("h-m", kAfternoon, fs), "14-7");
}

TEST(DateFormat, DatesWithoutADate) {
    const TFormatSettings fs = Settings();
    // -693594 is the day before 0001-01-01. Numeric fields print as padded zeros and names as
    // nothing, which leaves the two blanks before the bar.
    for (const double v : {-693594.0, -1e300, std::nan("")})
        EXPECT_EQ(Fmt("yyyy-mm-dd ddd mmm|", v, fs), "0000-00-00  |") << v;
}

TEST(DateFormat, SettingsPatternsThatNameThemselvesEnd) {
    TFormatSettings fs = Settings();
    fs.ShortDateFormat = "c ddddd yyyy";
    fs.LongTimeFormat = "tt t c hh";
    fs.LongDateFormat = "dddddd";
    fs.ShortTimeFormat = "t";
    // A settings token met inside a settings pattern prints nothing. The date half keeps two
    // blanks and 2024, one blank joins the halves, and the time half keeps three blanks and 14,
    // hence the four blanks in the middle.
    EXPECT_EQ(Fmt("c", kAfternoon, fs), "  2024    14");
    EXPECT_EQ(Fmt("dddddd|ddddd|tt|t", kAfternoon, fs), "|  2024|   14|");
}

TEST(DateFormat, LocaleNamesAndEras) {
    const struct {
        const char* locale;
        const char* text;
    } cases[] = {
        {"en_US.UTF-8", "Tue, 05 Mar 2024 PM"},
        {"zh_CN.UTF-8", "二, 05 3月 2024 下午"},
        {"ja_JP.UTF-8", "火, 05  3月 2024 午後"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fmt("ddd, dd mmm yyyy ampm", kAfternoon, Settings(c.locale)), G(c.text)) << c.locale;

    const TFormatSettings ja = Settings("ja_JP.UTF-8");
    EXPECT_EQ(Fmt("gg e/m/d ee eeee g", kAfternoon, ja), G("令和 6-3-5 06 0006 令和"));
    // The last day of this era: 2019 - 1988 = 31. The next day already belongs to the following
    // one.
    EXPECT_EQ(Fmt("gge", VR_EncodeDate(2019, 4, 30), ja), G("平成31"));
    // An era year below zero keeps its sign after the zeros.
    TFormatSettings odd = Settings();
    // An offset of 2030 makes 2024 the era year -6, and the sign counts towards the padded width.
    odd.EraInfo.push_back(TEraInfo{"X", 2030, 0.0, kLastEraEnd});
    EXPECT_EQ(Fmt("eeee ee e g", kAfternoon, odd), "00-6 -6 -6 X");
}

TEST(DateFormat, HeapCopies) {
    TFormatSettings fs = Settings();
    EXPECT_EQ(Take(VR_DateTimeToString("yyyymmdd", &fs, kAfternoon)), "20240305");
    EXPECT_EQ(Take(VR_DateToStr(&fs, kAfternoon)), "2024-03-05");
    EXPECT_EQ(Take(VR_TimeToStr(&fs, kAfternoon)), "14:07:09");
    EXPECT_EQ(Take(VR_DateTimeToStr(&fs, kAfternoon)), "2024-03-05 14:07:09");
    EXPECT_EQ(Take(VR_DateTimeToString(nullptr, &fs, kAfternoon)), "");
    // Null settings are the process-wide ones, whose date and time forms are
    // the runtime's own whatever the locale.
    EXPECT_EQ(Take(VR_DateToStr(nullptr, kAfternoon)), "2024-03-05");
    EXPECT_EQ(Take(VR_TimeToStr(nullptr, kAfternoon)), "14:07:09");

    // Month names are indexed from 0, so 2 is March. The name is stored as multibyte text and must
    // come out of the wide functions as UTF-16.
    fs.ShortMonthNames[2] = G("三月");
    EXPECT_EQ(TakeW(VR_DateTimeToStringTempW("mmm d", &fs, kAfternoon)), u"三月 5");
    EXPECT_EQ(TakeW(VR_DateTimeToStringW(u"'年'yyyy mmm", &fs, kAfternoon)), u"年2024 三月");
    EXPECT_EQ(TakeW(VR_DateToStrW(&fs, kAfternoon)), u"2024-03-05");
    EXPECT_EQ(TakeW(VR_TimeToStrW(&fs, kAfternoon)), u"14:07:09");
    EXPECT_EQ(TakeW(VR_DateTimeToStrW(&fs, kAfternoon)), u"2024-03-05 14:07:09");
    EXPECT_EQ(TakeW(VR_DateTimeToStringW(nullptr, &fs, kAfternoon)), u"");
}

}  // namespace
