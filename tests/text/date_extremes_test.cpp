// Numbers that name no date (NaN, the infinities, 1e300, the integer
// extremes) through every family of date functions: each gives a defined
// answer, a refusal rather than a date made up from overflowed bits (the
// zero date, -1, 0, false), and nothing reaches an undefined conversion
// (the sanitizer build runs this too).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "text/date_calendar.h"
#include "text/date_clock.h"
#include "text/date_format.h"
#include "text/date_names.h"
#include "text/date_serial.h"
#include "text/date_weeks.h"
#include "text/format_settings.h"
#include "text/internet_date_format.h"
#include "text/pk_date.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Besides NaN and the huge values there are edges close to real dates: -693594 is the day before
// 0001-01-01, 2958466 the day after 9999-12-31, and denorm_min is so close to 0 that it names day
// 0. 9.3e18 lies just above 2^63, about 9.22e18.
const double kExtremes[] = {std::nan(""), -std::nan(""), kInf, -kInf, 1e300, -1e300, 1e19, -1e19,
                            std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                            std::numeric_limits<double>::denorm_min(), 9.3e18, -693594.0, 2958466.0};

// The first magnitude whose millisecond count leaves 64 bits: 2^63 / 86400000
// is 106751991167.3 days.
constexpr double kLastMoment = 106751991167.0;

// A number that names no moment is refused the same way by both copies of
// the core, never clamped to 9999-12-31 nor given a time of day from the
// bits that overflowed.
TEST(DateExtremes, NumbersWithoutAMomentAreRefused) {
    // One day past kLastMoment on either side is already refused, so the limit is tested close to
    // where the 64-bit count ends and not just with huge values.
    const double noMoment[] = {std::nan(""), -std::nan(""), kInf, -kInf, 1e300, -1e300, 1e19, -1e19,
                               std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                               kLastMoment + 1, -(kLastMoment + 1)};
    for (const double v : noMoment) {
        // The fields start at 1 so that one left unwritten would show. The weekday starts at 99
        // and is expected to stay 99: without a date it is not written, so a caller must not rely
        // on it.
        std::uint16_t f[8] = {1, 1, 1, 99, 1, 1, 1, 1};
        VR_DecodeDateTimeFully(v, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]);
        EXPECT_EQ((std::vector<std::uint16_t>(f, f + 8)), (std::vector<std::uint16_t>{0, 0, 0, 99, 0, 0, 0, 0}))
            << v;
        unsigned short p[7] = {1, 1, 1, 1, 1, 1, 1};
        // The second copy of the core has no weekday field, so here seven zeros are expected.
        pk_date::DecodeDTime(v, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6]);
        EXPECT_EQ((std::vector<unsigned short>(p, p + 7)), (std::vector<unsigned short>(7, 0))) << v;
        EXPECT_EQ(VR_DateTimeToTimeStamp(v), -1) << v;
        EXPECT_EQ(pk_date::DateTimeToTimeStamp(v), -1) << v;
        // The two stamp forms refuse differently: the single number is -1, the structure has both
        // members 0. That zero structure turns back into VR_ZERO_DATE.
        const TTimeStamp ts = VR_DateTimeToTimeStamp2(v);
        EXPECT_TRUE(ts.Date == 0 && ts.Time == 0) << v;
        EXPECT_EQ(TimeStampToDateTime(ts), VR_ZERO_DATE);
        EXPECT_EQ(VR_DateToIntDay(v), 0) << v;
        EXPECT_EQ(VR_DateTimeToFileDate(v), -1) << v;
        EXPECT_EQ(VR_DateTimeToUnix(v), INT64_MIN) << v;
        // NaN is unequal even to itself, so the refusal can be seen only with isnan, not with a
        // comparison.
        EXPECT_TRUE(std::isnan(VR_DateTimeToJulianDate(v))) << v;
        std::string text;
        DateTimeToString(text, "yyyy-mm-dd hh:nn:ss.zzz ddd", v, GlobalFormatSet);
        // The numeric parts print as zeros and the weekday name as nothing, so the text ends with
        // the space that stood before ddd.
        EXPECT_EQ(text, "0000-00-00 00:00:00.000 ") << v;
    }
    // The last number with a moment still decodes by the rules: beyond
    // 9999-12-31 the day stays 9999-12-31.
    std::uint16_t y, m, d;
    VR_DecodeDate(kLastMoment, &y, &m, &d);
    // The three fields are packed into one decimal number, 9999 * 10000 + 12 * 100 + 31, so one
    // check covers the whole date.
    EXPECT_EQ(y * 10000 + m * 100 + d, 99991231);
    EXPECT_GE(VR_DateTimeToTimeStamp(kLastMoment), 0);
    // The refusal value is -1, so a stamp of 0 or more shows that the number was accepted on the
    // negative side too.
    EXPECT_GE(VR_DateTimeToTimeStamp(-kLastMoment), 0);
}

TEST(DateExtremes, SerialsAndStamps) {
    // Where a result is cast to void, the call is made for the sanitizer build, which stops on an
    // undefined conversion; the value itself is not judged.
    for (const double v : kExtremes) {
        std::uint16_t y = 1, m = 1, d = 1, wd = 99, h, n, s, ms;
        VR_DecodeDateTimeFully(v, &y, &m, &d, &wd, &h, &n, &s, &ms);
        // Written as a negated "less than" so that NaN, for which every ordering comparison is
        // false, enters the branch. -693594, 2958466 and denorm_min stay out, being close enough
        // to real dates to have answers of their own.
        if (!(std::fabs(v) < 3e6)) {
            EXPECT_TRUE((y == 0 && m == 0 && d == 0) || (y == 9999 && m == 12 && d == 31)) << v;
        }
        EXPECT_LT(h, 24);
        const TTimeStamp ts = VR_DateTimeToTimeStamp2(v);
        EXPECT_LT(ts.Time, 86400000u) << v;
        EXPECT_GE(VR_DateTimeToTimeStamp(v), -1);
        // The weekday stays within 1..7 even for a number that names no date, so code that indexes
        // a table of seven names by it remains in range.
        EXPECT_GE(VR_DayOfWeek(v), 1);
        EXPECT_LE(VR_DayOfWeek(v), 7);
        pk_date::DecodeDTime(v, &y, &m, &d, &h, &n, &s, &ms);
        (void)pk_date::DateTimeToTimeStamp2(v);
        (void)VR_DateToIntDay(v);
        (void)VR_IncMonth(v, 1);
        (void)VR_IncMonth(v, std::numeric_limits<std::int32_t>::min());
        // The same variable goes through both calls, so the second works on whatever the first
        // left there.
        double r = v;
        VR_ReplaceTime(&r, v);
        VR_ReplaceDate(&r, v);
    }
    for (const std::int32_t n : {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
        EXPECT_EQ(VR_IntDayToDate(n), 0.0);
        (void)VR_IncMonth(45000.0, n);
        // The year starts at the top of its 16-bit type, outside the years a date can have, and
        // the month count is extreme as well. The three fields are passed by pointer, so the
        // function may write to them.
        std::uint16_t y = 65535, m = 12, d = 31;
        VR_IncAMonth(&y, &m, &d, n);
    }
}

TEST(DateExtremes, ClockConversions) {
    for (const double v : kExtremes) {
        // 1e14 days are 8.64e18 seconds, still under 2^63. The entries of the list at or above
        // that size are all far beyond it, so INT64_MIN is expected for them.
        if (!std::isfinite(v) || std::fabs(v) >= 1e14) {
            EXPECT_EQ(VR_DTimeToCTime64(v), INT64_MIN) << v;
        }
        (void)VR_DateTimeToFileDate(v);
        (void)date_clock::UtcToLocal(v);
        (void)date_clock::OffsetAtLocal(v);
    }
    // Besides the integer limits, the two edges of the calendar in Unix seconds: one second before
    // 0001-01-01 and the first second of the year 10000, both in UTC.
    for (const std::int64_t t : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                 std::int64_t{-62135596801}, std::int64_t{253402300800}}) {
        (void)VR_CTimeToDTime64(t);
        (void)VR_FileDateToDateTime(static_cast<std::time_t>(t));
        (void)date_clock::UtcMsToLocal(t);
        (void)date_clock::FromEpochMs(t);
    }
    EXPECT_EQ(VR_CTimeToDTime64(std::numeric_limits<std::int64_t>::max()), VR_ZERO_DATE);
}

TEST(DateExtremes, CalendarFamilies) {
    for (const double v : kExtremes) {
        // Each value is paired with itself, where infinity minus infinity gives NaN, and with an
        // ordinary moment on either side of 1899-12-30, where the sign of the fraction is treated
        // differently.
        for (const double w : {v, 45000.5, -45000.5}) {
            (void)VR_YearsBetween(v, w);
            (void)VR_MonthsBetween(v, w);
            (void)VR_DaysBetween(v, w);
            (void)VR_WithinPastWeeks(v, w, 1);
            (void)VR_CompareDateTime(v, w);
            (void)VR_SameDateTime(v, w);
            (void)VR_CompareTime(v, w);
        }
        // 1e15 days are 8.64e22 milliseconds, far beyond 64 bits, so no difference can be formed
        // and 0 is the answer.
        if (!std::isfinite(v) || std::fabs(v) >= 1e15) {
            EXPECT_EQ(VR_MilliSecondsBetween(v, 0.0), 0) << v;
        }
        (void)VR_DayOfTheYear(v);
        (void)VR_HourOfTheYear(v);
        (void)VR_MilliSecondOfTheYear(v);
        (void)VR_MilliSecondOfTheMonth(v);
        (void)VR_MilliSecondOfTheWeek(v);
        (void)VR_DateTimeToMilliseconds(v);
        (void)VR_TimeToMilliSeconds(v);
        (void)VR_DayOfTheWeek(v);
        (void)VR_StartOfTheWeek(v);
        (void)VR_EndOfTheMonth(v);
        (void)VR_DaysInMonth(v);
        (void)VR_RecodeDateTime(v, 2024, kRecodeLeaveAsIs, 1, 0, 0, 0, 0);
        std::uint16_t y, doy;
        (void)VR_DecodeDateDay(v, &y, &doy);
        // Adding 0 is included because nothing can overflow in the amount then: the refusal has to
        // come from the starting value alone.
        for (const std::int64_t n : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                     std::int64_t{0}}) {
            if (!std::isfinite(v) || std::fabs(v) >= 1e10) {
                EXPECT_EQ(VR_IncMilliSecond(v, n), VR_ZERO_DATE) << v;
            }
            (void)VR_IncSecond(v, n);
            (void)VR_IncMinute(v, n);
            (void)VR_IncHour(v, n);
        }
        // Days, weeks and years take 32-bit amounts. Seven times the largest week count no longer
        // fits 32 bits. The calls with 45000.5 and -45000.5 keep the start ordinary, so that only
        // the amount is extreme.
        for (const std::int32_t n : {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
            (void)VR_IncDay(v, n);
            (void)VR_IncWeek(v, n);
            (void)VR_IncYear(v, n);
            (void)VR_IncDay(45000.5, n);
            (void)VR_IncWeek(-45000.5, n);
            (void)VR_IncYear(45000.5, n);
        }
    }
}

TEST(DateExtremes, WeeksJulianAndUnix) {
    for (const double v : kExtremes) {
        std::uint16_t y = 7, w = 7, d = 7, m = 7;
        VR_DecodeDateWeek(v, &y, &w, &d);
        // The condition lists what may be decoded and negates it, so NaN lands among the refused,
        // and so does -693594 itself, the day before the first date.
        if (!(v > -693594.0 && std::fabs(v) <= kLastMoment)) {
            // The fields are widened to int before adding, so the sum cannot wrap around and is 0
            // only when all three are 0.
            EXPECT_EQ(y + w + d, 0) << v;
        }
        VR_DecodeDateMonthWeek(v, &y, &m, &w, &d);
        (void)VR_WeekOfTheYear(v);
        (void)VR_NthDayOfWeek(v);
        (void)VR_DecodeDayOfWeekInMonth(v, &y, &m, &w, &d);
        (void)VR_DateTimeToJulianDate(v);
        (void)VR_DateTimeToModifiedJulianDate(v);
        double out = 42;
        // Some finite entries would be real days if read as Julian dates: 2958466 falls in the
        // fourth millennium. Multiplying by 1e10 moves them far out of range, while denorm_min
        // stays near 0, long before the year 1.
        EXPECT_FALSE(VR_TryJulianDateToDateTime(std::isfinite(v) ? v * 1e10 : v, &out)) << v;
        (void)VR_JulianDateToDateTime(v);
        (void)VR_DateTimeToUnix(v);
    }
    for (const std::int64_t s : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()})
        EXPECT_EQ(VR_UnixToDateTime(s), VR_ZERO_DATE);
    // The two ends of the 16-bit type are tried in every position and then as the year alone,
    // beside an ordinary month, week and day.
    for (const std::uint16_t n : {std::uint16_t{0}, std::uint16_t{65535}}) {
        double out;
        (void)VR_TryEncodeDayOfWeekInMonth(n, n, n, n, &out);
        (void)VR_TryEncodeDateMonthWeek(n, 12, 5, 7, &out);
        (void)VR_EncodeDateWeek(n, 53, 7);
        (void)VR_WeeksInAYear(n);
    }
}

TEST(DateExtremes, Texts) {
    for (const double v : kExtremes) {
        std::string out;
        // One format string runs the numeric fields, the name lookups, the era parts and the am/pm
        // choice for each value, since a lookup by an invalid month or weekday must stay inside
        // its table.
        DateTimeToString(out, "c dddddd yyyy-mm-dd hh:nn:ss.zzz ddd mmm gg ee am/pm", v, GlobalFormatSet);
        // These three functions hand back heap text that the caller owns, so it is freed at once,
        // also for numbers that name no date.
        VRQ_Free(VR_DateTimeGMTToHttpStr(v));
        VRQ_Free(VR_DateTimeGMTToImapStr(v));
        VRQ_Free(VR_DateTimeToInternetStr(v, true));
        (void)VR_MonthStr(v);
        (void)VR_DayOfWeekStr(v);
        (void)VR_LongDayOfWeekStr(v);
    }
    // The names come back as empty text and not as null; EXPECT_STREQ treats those two as
    // different, so this checks that a caller may use the pointer directly.
    EXPECT_STREQ(VR_MonthStr(std::nan("")), "");
    EXPECT_STREQ(VR_DayOfWeekStr(-1e300), "");
}

}  // namespace
