// Internet dates read and written: the runtime's examples with a local
// offset of +0800, header and ISO texts against Python's email.utils and
// datetime in UTC and across daylight saving, and hostile texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/alloc.h"
#include "tests/text/python_oracle.h"
#include "tests/text/zone_guard.h"
#include "text/date_calendar.h"
#include "text/date_clock.h"
#include "text/date_serial.h"
#include "text/date_weeks.h"
#include "text/internet_date.h"
#include "text/internet_date_format.h"
#include "tests/text/heap_text.h"

namespace {

using heap_text::Take;
using heap_text::TakeW;

// The parts are cast to 16 bits unchecked, so they must lie between 0 and 65535. The result
// carries no zone; each test decides whether it stands for local time or GMT.
double MomentAt(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
    return VR_EncodeDateTime(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m),
                             static_cast<std::uint16_t>(d), static_cast<std::uint16_t>(h),
                             static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(s),
                             static_cast<std::uint16_t>(ms));
}

// Equal to the millisecond.
#define EXPECT_MOMENT(got, expected) \
    EXPECT_EQ(VR_DateTimeToMilliseconds(got), VR_DateTimeToMilliseconds(expected)) << #got

// A POSIX zone text counts its hours west of Greenwich, so "CST-8" is eight hours ahead of UTC,
// and 08:49:37 GMT is 16:49:37 local.
TEST(InternetDate, HeaderFormsAtPlusEight) {
    ZoneGuard zone("CST-8");
    const double local = MomentAt(1994, 11, 6, 16, 49, 37);
    EXPECT_MOMENT(VR_GMTToLocalDateTime("Sun, 06 Nov 1994 08:49:37 GMT"), local);
    EXPECT_MOMENT(VR_GMTToLocalDateTime("Sunday, 06-Nov-94 08:49:37 GMT"), local);
    EXPECT_MOMENT(VR_GMTToLocalDateTime("Sun,06 Nov 1994 08:49:37 GMT"), local);
    // The text's own offset comes off first: 08:49:37 +0100 is 07:49:37 UTC, which is 15:49:37
    // local. Blanks around the text do not matter.
    EXPECT_MOMENT(VR_GMTToLocalDateTime("  06 Nov 1994 08:49:37 +0100 "), MomentAt(1994, 11, 6, 15, 49, 37));
    EXPECT_MOMENT(VR_GMTToLocalDateTime("Nov 06 1994 08:49:37 GMT"), local);
    // asctime: the time before the year.
    EXPECT_MOMENT(VR_GMTToLocalDateTime("Sun Nov  6 08:49:37 1994"), local);
    EXPECT_MOMENT(VR_GMTToLocalDateTimeW(u"Sun, 06 Nov 1994 08:49:37 GMT"), local);
    // Two-digit and three-digit years.
    EXPECT_EQ(VR_YearOf(VR_GMTToLocalDateTime("Sunday, 06-Nov-49 08:49:37 GMT")), 2049);
    // Two-digit years turn at 50: 49 above is 2049, 50 is 1950.
    EXPECT_EQ(VR_YearOf(VR_GMTToLocalDateTime("Sunday, 06-Nov-50 08:49:37 GMT")), 1950);
    // A three-digit year counts from 1900, so 124 is 2024.
    EXPECT_EQ(VR_YearOf(VR_GMTToLocalDateTime("06 Nov 124 08:49:37 GMT")), 2024);
    // Without a blank after it, a dashed date is one token and no date.
    std::string buffer;
    const char* p = "06-Nov-94";
    // The preset -1 shows that the call itself stores 0.0. It also returns true here, so its
    // result alone does not tell whether a date was found.
    double v = -1;
    EXPECT_TRUE(RawStrInternetToDateTime(buffer, p, v));
    EXPECT_EQ(v, 0.0);
    // A 12-hour marker; the zone after it is dropped.
    EXPECT_MOMENT(VR_GMTToLocalDateTime("06 Nov 1994 08:49:37 PM GMT"), MomentAt(1994, 11, 7, 4, 49, 37));
    // 12 AM is midnight, not noon: 00:00 UTC is 08:00 local.
    EXPECT_MOMENT(VR_GMTToLocalDateTime("06 Nov 1994 12:00:00 AM"), MomentAt(1994, 11, 6, 8));
    // Dotted times.
    EXPECT_MOMENT(VR_GMTToLocalDateTime("06 Nov 1994 08.49.37 GMT"), local);
}

// An ISO text without a zone is read as UTC, so a date alone comes out at 08:00 local time and not
// at midnight.
TEST(InternetDate, IsoFormsAtPlusEight) {
    ZoneGuard zone("CST-8");
    EXPECT_MOMENT(VR_GMTToLocalDateTime("2024-03-05"), MomentAt(2024, 3, 5, 8));
    EXPECT_MOMENT(VR_GMTToLocalDateTime("2024-03-05T10:30:15Z"), MomentAt(2024, 3, 5, 18, 30, 15));
    EXPECT_MOMENT(VR_GMTToLocalDateTime("2024-03-05T10:30:15+08:00"), MomentAt(2024, 3, 5, 10, 30, 15));
    // 10:30:15.123 at -05:00 is 15:30:15.123 UTC, and eight hours more give 23:30:15.123.
    EXPECT_MOMENT(VR_GMTToLocalDateTime("2024-03-05T10:30:15.123-05:00"), MomentAt(2024, 3, 5, 23, 30, 15, 123));
    EXPECT_MOMENT(VR_GMTToLocalDateTime("2024-03-05T10:30"), MomentAt(2024, 3, 5, 18, 30));
    // A missing month or day counts as 1.
    EXPECT_MOMENT(VR_GMTToLocalDateTime("2024"), MomentAt(2024, 1, 1, 8));
    EXPECT_MOMENT(VR_GMTToLocalDateTime("2024-03"), MomentAt(2024, 3, 1, 8));
    // A decimal fraction of the second.
    EXPECT_MOMENT(VR_GMTToLocalDateTime("2024-03-05T10:30:15.5Z"), MomentAt(2024, 3, 5, 18, 30, 15, 500));
    // Digits after the third are cut off, not rounded.
    EXPECT_MOMENT(VR_GMTToLocalDateTime("2024-03-05T10:30:15.123456Z"), MomentAt(2024, 3, 5, 18, 30, 15, 123));
    // Rounding would carry this fraction into second 16; cutting keeps it at 999 milliseconds. The
    // length also shows that the digits are not gathered into a number that could overflow.
    EXPECT_MOMENT(VR_GMTToLocalDateTime(("2024-03-05T10:30:15." + std::string(100000, '9') + "Z").c_str()),
                  MomentAt(2024, 3, 5, 18, 30, 15, 999));
    // Empty, blank and null texts give the same 0.0 as a refused one, so a caller cannot tell them
    // apart by the result.
    EXPECT_EQ(VR_GMTToLocalDateTime(""), 0.0);
    EXPECT_EQ(VR_GMTToLocalDateTime(" \t\n"), 0.0);
    EXPECT_EQ(VR_GMTToLocalDateTime(nullptr), 0.0);
}

// A text whose fields name no real date or clock time is refused with 0.0,
// never carried into a neighbouring day or month.
TEST(InternetDate, TextsWithoutARealMomentGiveZero) {
    ZoneGuard zone("CST-8");
    const char* const texts[] = {
        "Sun, 99 Foo 99999 99:99:99 GMT",
        "Sun, 06 Foo 1994 08:49:37 GMT",  // no such month
        "Sun, 31 Nov 1994 08:49:37 GMT",  // no November 31
        "Sun, xx Nov 1994 08:49:37 GMT",  // a day that is no number
        "06 Nov 99999 08:49:37 GMT",
        "06 Nov 0 08:49:37 GMT",
        "06 Nov 1994 25:00:00 GMT",
        "06 Nov 1994 24:30:00 GMT",
        "06 Nov 1994 08:60:00 GMT",
        "06 Nov 1994 08:49:61 GMT",
        "06 Nov 1994 ab:cd:ef GMT",
        "06 Nov 1994 13:00:00 AM",
        "06-Nov-94",  // one token, no date
        "2024-02-30",
        "2024-13-45T99:99:99.9999Z",
        "2024-03-05T25:00Z",
        "0000-00-00",
    };
    // The comparison is exact: a zero that had still gone through the shift to local time would be
    // 8/24 and fail here.
    for (const char* text : texts) EXPECT_EQ(VR_GMTToLocalDateTime(text), 0.0) << text;
    // The edges that are real: a leap second, the end of a day, February 29.
    EXPECT_MOMENT(VR_GMTToLocalDateTime("31 Dec 2016 23:59:60 GMT"), MomentAt(2017, 1, 1, 8));
    // Hour 24 is taken only as the exact end of a day, here 00:00 UTC on March 6; 24:30:00 is
    // among the refused texts above.
    EXPECT_MOMENT(VR_GMTToLocalDateTime("2024-03-05T24:00:00Z"), MomentAt(2024, 3, 6, 8));
    // The shift to local time may cross a month's end: 23:59:59 UTC on February 29 is 07:59:59 on
    // March 1.
    EXPECT_MOMENT(VR_GMTToLocalDateTime("Thu, 29 Feb 2024 23:59:59 GMT"), MomentAt(2024, 3, 1, 7, 59, 59));
    // Moved by its zone to before 0001-01-01, a date has nothing left.
    ZoneGuard utc("UTC0");
    // Midnight at +08:00 is 16:00 UTC on the day before, which falls in year 0.
    EXPECT_EQ(VR_GMTToLocalDateTime("0001-01-01T00:00:00+08:00"), 0.0);
    // Eight hours later the same day starts exactly at 0001-01-01 00:00 UTC, which is still
    // accepted.
    EXPECT_MOMENT(VR_GMTToLocalDateTime("0001-01-01T08:00:00+08:00"), MomentAt(1, 1, 1));
}

TEST(InternetDate, ZoneNamesAndOffsets) {
    // Moments and offsets are counted in days, so an hour is 1/24.
    const double hour = 1.0 / 24;
    // The table's first entry of a name, as the table lookup reads it; a
    // header's North American names read as RFC 5322 gives them.
    EXPECT_EQ(TimeZoneToGmtOffsetStr("EST"), "+1100");
    EXPECT_EQ(TimeZoneToGmtOffsetStr("est"), "+1100");
    // An unknown name gives "-0000", which differs from the "+0000" that UTCOffsetToStr writes for
    // a zero offset.
    EXPECT_EQ(TimeZoneToGmtOffsetStr("XYZ"), "-0000");
    EXPECT_EQ(TimeZoneToGmtOffsetStr("ABCDEFGHIJ"), "-0000");
    EXPECT_EQ(TimeZoneToGmtOffsetStr("IST"), "+0100");
    // A numeric offset needs a sign and two hour digits, with minutes optional and a colon
    // allowed: "-0530" is -5.5 hours and "+08" is 8. A malformed one such as "+8", "+0a00" or
    // "-08:0" counts as zero, as an unknown name does, and text after a complete offset is
    // ignored.
    const struct {
        const char* zone;
        double offset;
    } cases[] = {
        {"EST", -5 * hour}, {"est", -5 * hour}, {"EDT", -4 * hour}, {"CST", -6 * hour}, {"CDT", -5 * hour},
        {"MST", -7 * hour}, {"MDT", -6 * hour}, {"PST", -8 * hour}, {"PDT", -7 * hour}, {"UT", 0.0},
        {"GMT", 0.0},       {"Z", 0.0},         {"BST", hour},      {"JST", 9 * hour},  {"XYZ", 0.0},
        {"+08", 8 * hour},  {"+08:00", 8 * hour}, {"+8", 0.0},      {"", 0.0},          {"   ", 0.0},
        {"+0100 GMT", hour}, {"-0530", -5.5 * hour}, {"+0a00", 0.0}, {"+", 0.0},        {"-08:0", 0.0},
    };
    // Fractions such as 1/24 are not exact in binary, so equality is not asked for. The tolerance
    // of 1e-12 day is less than a microsecond.
    for (const auto& c : cases) EXPECT_NEAR(GmtOffsetStrToDateTime(c.zone), c.offset, 1e-12) << "'" << c.zone << "'";
    EXPECT_EQ(UTCOffsetToStr(0.0, true), "GMT");
    EXPECT_EQ(UTCOffsetToStr(0.0, false), "+0000");
    // The flag allows "GMT" only for a zero offset; any other is written in digits whatever the
    // flag.
    EXPECT_EQ(UTCOffsetToStr(-5.5 * hour, true), "-0530");
}

// With UTC as the local zone the expected hour is 8 less the zone's offset: AMT at -4 gives
// 12:49:37 and SAMT at +4 gives 04:49:37.
TEST(InternetDate, MarkersCountOnlyAsWords) {
    ZoneGuard zone("UTC0");
    // AM and PM inside a zone name are no markers; the zone is read.
    const struct {
        const char* zone;
        int offsetHours;
    } names[] = {{"AMT", -4}, {"AMST", -3}, {"SAMT", 4}, {"PMDT", -2}, {"PMST", -3}};
    for (const auto& n : names) {
        const std::string text = std::string("06 Nov 1994 08:49:37 ") + n.zone;
        EXPECT_MOMENT(VR_GMTToLocalDateTime(text.c_str()), MomentAt(1994, 11, 6, 8 - n.offsetHours, 49, 37)) << text;
    }
    // A digit may touch a marker.
    EXPECT_MOMENT(VR_GMTToLocalDateTime("06 Nov 1994 08:49:37PM"), MomentAt(1994, 11, 6, 20, 49, 37));
}

// The second argument of strtointldef is the number of characters to read and the third the value
// for a text that is no number. Blanks alone and an empty text give 0 and not that value, a sign
// is refused, and a number too large for int falls back to it.
TEST(InternetDate, TextHelpers) {
    EXPECT_EQ(strtointldef("12", 2, 7), 12);
    EXPECT_EQ(strtointldef("1a", 2, 7), 7);
    EXPECT_EQ(strtointldef("  ", 2, 7), 0);
    EXPECT_EQ(strtointldef("+1", 2, 7), 7);
    EXPECT_EQ(strtointldef(" 12", 3, 7), 12);
    EXPECT_EQ(strtointldef("12345", 3, 7), 123);
    EXPECT_EQ(strtointldef("", 0, 7), 0);
    EXPECT_EQ(strtointldef("99999999999", 11, 7), 7);  // beyond int
    EXPECT_EQ(StrToMonth("okt", 3), 10);
    EXPECT_EQ(StrToMonth("F\xC9VR", 4), 2);
    EXPECT_EQ(StrToMonth("june", 4), 6);
    EXPECT_EQ(StrToMonth("xyz", 3), 0);
    EXPECT_EQ(StrToMonth("", 0), 0);
    // Saturday is day 7, and 0 means no match. Unlike the month "june", the full day name "sunday"
    // is not found.
    EXPECT_EQ(StrToDay("sat", 3), 7);
    EXPECT_EQ(StrToDay("sunday", 6), 0);
    EXPECT_TRUE(TextIsSame("GMT", "gmt"));
    EXPECT_FALSE(TextIsSame("GMT", "GMT+"));
    EXPECT_TRUE(IsNumeric("12x", 2));
    EXPECT_FALSE(IsNumeric("12x", 3));
    // An empty text counts as numeric, so a caller that needs a digit must check the length
    // itself.
    EXPECT_TRUE(IsNumeric("", 0));
    EXPECT_EQ(TwoToInt("42"), 42);
    // Fetch returns the length of the piece before the separator and moves the pointer past the
    // separator. With none left, it returns the length of the rest and leaves the pointer at the
    // end.
    const char* t = "abc, def";
    EXPECT_EQ(Fetch(t, ", "), 3);
    EXPECT_STREQ(t, "def");
    EXPECT_EQ(Fetch(t, ", "), 3);
    EXPECT_STREQ(t, "");
}

// Moments read in UTC equal Python's, and in a zone with daylight saving
// they are the local time of that instant.
TEST(InternetDate, HeadersAgreeWithPython) {
    // The oracle runs once and both zones read the same lines, so a difference between them can
    // come only from the zone.
    const std::string lines = RunOracle("internet.py", "headers 3000");
    for (const char* tz : {"UTC0", kCentralEurope}) {
        ZoneGuard zone(tz);
        for (const std::string& line : OracleLines(lines)) {
            // The last bar separates the text from the Unix seconds, so a bar inside the text
            // would do no harm.
            const std::size_t bar = line.rfind('|');
            const std::string text = line.substr(0, bar);
            const std::int64_t t = std::strtoll(line.c_str() + bar + 1, nullptr, 10);
            EXPECT_MOMENT(VR_GMTToLocalDateTime(text.c_str()), VR_CTimeToDTime64(t)) << text << " in " << tz;
        }
    }
}

TEST(InternetDate, IsoTextsAgreeWithPython) {
    const std::string lines = RunOracle("internet.py", "iso 3000");
    for (const char* tz : {"UTC0", kCentralEurope}) {
        ZoneGuard zone(tz);
        for (const std::string& line : OracleLines(lines)) {
            const std::size_t bar = line.rfind('|');
            const std::string text = line.substr(0, bar);
            // The ISO lines carry milliseconds where the header lines carry seconds, so fractions
            // are compared as well.
            const std::int64_t ms = std::strtoll(line.c_str() + bar + 1, nullptr, 10);
            EXPECT_MOMENT(VR_GMTToLocalDateTime(text.c_str()), date_clock::UtcMsToLocal(ms)) << text << " in " << tz;
        }
    }
}

TEST(InternetDate, HttpFormAgreesWithFormatdate) {
    for (const std::string& line : OracleLines(RunOracle("internet.py", "formatdate 3000"))) {
        // Here the number comes first: strtoll stops at the first bar, and the rest of the line is
        // the expected text.
        const std::size_t bar = line.find('|');
        const std::int64_t t = std::strtoll(line.c_str(), nullptr, 10);
        EXPECT_EQ(Take(VR_DateTimeGMTToHttpStr(VR_UnixToDateTime(t))), line.substr(bar + 1)) << t;
    }
}

TEST(InternetDate, WrittenForms) {
    // The GMT writers take this value as it stands and shift nothing; only the Internet forms
    // below depend on the zone.
    const double t = MomentAt(2024, 3, 5, 14, 7, 9);
    EXPECT_EQ(Take(VR_DateTimeGMTToHttpStr(t)), "Tue, 05 Mar 2024 14:07:09 GMT");
    EXPECT_EQ(Take(VR_DateTimeGMTToCookieStr(t)), "Tue, 05-Mar-2024 14:07:09 GMT");
    // IMAP pads a one-digit day with a blank, where the HTTP and cookie forms use a zero.
    EXPECT_EQ(Take(VR_DateTimeGMTToImapStr(t)), " 5-Mar-2024 14:07:09 +0000");
    EXPECT_EQ(Take(VR_DateTimeGMTToHttpStr(MomentAt(987, 1, 2))), "Tue, 02 Jan 0987 00:00:00 GMT");
    // Milliseconds are dropped; rounding would move this text to the next day.
    EXPECT_EQ(Take(VR_DateTimeGMTToHttpStr(MomentAt(2024, 3, 5, 23, 59, 59, 999))), "Tue, 05 Mar 2024 23:59:59 GMT");
    // A value that decodes to no date still gives the frame of the text, with empty names and
    // zeros for the day and the year.
    EXPECT_EQ(Take(VR_DateTimeGMTToHttpStr(-693594.0)), ", 00  0000 00:00:00 GMT");
    EXPECT_EQ(TakeW(VR_DateTimeGMTToHttpStrW(t)), u"Tue, 05 Mar 2024 14:07:09 GMT");
    EXPECT_EQ(TakeW(VR_DateTimeGMTToCookieStrW(t)), u"Tue, 05-Mar-2024 14:07:09 GMT");
    {
        ZoneGuard zone("CST-8");
        // The two flag values differ only at a zero offset, as the UTC0 block shows; at +0800 both
        // write digits.
        EXPECT_EQ(DateTimeToInternetStr(t, true), "Tue, 5 Mar 2024 14:07:09 +0800");
        EXPECT_EQ(TakeW(VR_DateTimeToInternetStrW(t, false)), u"Tue, 5 Mar 2024 14:07:09 +0800");
    }
    {
        ZoneGuard zone("UTC0");
        EXPECT_EQ(Take(VR_DateTimeToInternetStr(t, true)), "Tue, 5 Mar 2024 14:07:09 GMT");
        EXPECT_EQ(Take(VR_DateTimeToInternetStr(t, false)), "Tue, 5 Mar 2024 14:07:09 +0000");
    }
    {
        // The offset in force at the date, whatever the season now.
        ZoneGuard zone(kCentralEurope);
        EXPECT_EQ(DateTimeToInternetStr(MomentAt(2024, 7, 1, 12), true), "Mon, 1 Jul 2024 12:00:00 +0200");
        EXPECT_EQ(DateTimeToInternetStr(MomentAt(2024, 1, 1, 12), true), "Mon, 1 Jan 2024 12:00:00 +0100");
    }
}

// Makes no claim about the dates read from these texts, only that reading ends and the pointer
// stays within bounds.
TEST(InternetDate, HostileTexts) {
    ZoneGuard zone("UTC0");
    const std::string texts[] = {
        "Sun,",
        "Sun",
        "Sun, 99999999999999999999 Nov 99999999999999999999 99999999999:9999999:999999 +9999",
        "Sun, 06 Nov -1994 -08:-49:-37 -0000",
        std::string(100000, ' ') + "x",
        std::string(100000, '-'),
        std::string(50000, 'A') + "M" + std::string(50000, 'P') + "M",
        "2024-13-45T99:99:99.9999Z",
        "0000-00-00",
        "Thu Jan  1 00:00:00",
        "1994 08:49:37 PM PM AM",
        std::string("06 Nov 1994\0 08:49:37", 21),
    };
    for (const std::string& text : texts) {
        std::string buffer;
        const char* p = text.c_str();
        double v = -1;
        RawStrInternetToDateTime(buffer, p, v);
        // The call moves p from the caller's text into buffer, so buffer must outlive p and stay
        // unchanged while p is in use. The end of the buffer, where the terminator stands, is a
        // valid place to stop.
        EXPECT_TRUE(p >= buffer.c_str() && p <= buffer.c_str() + buffer.size()) << text.substr(0, 40);
        (void)VR_GMTToLocalDateTime(text.c_str());
    }
}

}  // namespace
