// Calendar operations: the runtime's examples, and the answers for numbers
// that name no date.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "text/date_calendar.h"
#include "text/date_serial.h"
#include "text/format_settings.h"

namespace {

// Builds a moment from plain ints, so the tests need no casts. Each argument is narrowed to 16
// bits and has to fit 0..65535.
double At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
    return VR_EncodeDateTime(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m),
                             static_cast<std::uint16_t>(d), static_cast<std::uint16_t>(h),
                             static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(s),
                             static_cast<std::uint16_t>(ms));
}

TEST(Calendar, Fields) {
    EXPECT_EQ(VR_DayOfTheWeek(0.0), 6);  // 1899-12-30, a Saturday
    EXPECT_EQ(VR_DayOfTheWeek(At(2024, 3, 4)), 1);
    // The week runs from Monday as 1 to Sunday as 7. 2024-03-10 is a Sunday, so its week began six
    // days earlier, on 4 March.
    EXPECT_EQ(VR_DayOfTheWeek(At(2024, 3, 10, 23, 59)), 7);
    EXPECT_EQ(VR_StartOfTheWeek(At(2024, 3, 10, 15)), At(2024, 3, 4));
    // Below zero the whole part counts days backwards, but the fraction still counts the time of
    // day forwards. -1.25 is thus 1899-12-29 at 06:00: VR_TimeOf keeps the sign, while VR_HourOf
    // reads 6.
    EXPECT_EQ(VR_TimeOf(-1.25), -0.25);
    EXPECT_EQ(VR_TimeOf(1.25), 0.25);
    EXPECT_EQ(VR_HourOf(-1.25), 6);
    EXPECT_EQ(VR_DateOf(-1.25), -1.0);
    EXPECT_EQ(VR_StartOfTheDay(2.75), 2.0);
    const double t = At(2024, 3, 5, 14, 7, 9, 45);
    EXPECT_EQ(VR_YearOf(t), 2024);
    EXPECT_EQ(VR_MonthOf(t), 3);
    EXPECT_EQ(VR_DayOf(t), 5);
    EXPECT_EQ(VR_MinuteOf(t), 7);
    EXPECT_EQ(VR_SecondOf(t), 9);
    EXPECT_EQ(VR_MilliSecondOf(t), 45);
    EXPECT_TRUE(VR_IsPM(t));
    EXPECT_FALSE(VR_IsAM(t));
    EXPECT_TRUE(VR_IsInLeapYear(t));
}

TEST(Calendar, ValidityAndSizes) {
    // Hour 24 is accepted for exactly 24:00:00.000, the end of the day; one millisecond more is
    // refused.
    EXPECT_TRUE(VR_IsValidTime(24, 0, 0, 0));
    EXPECT_FALSE(VR_IsValidTime(24, 0, 0, 1));
    EXPECT_TRUE(VR_IsValidTime(23, 59, 59, 999));
    EXPECT_FALSE(VR_IsValidDate(2023, 2, 29));
    EXPECT_TRUE(VR_IsValidDateTime(2024, 2, 29, 24, 0, 0, 0));
    EXPECT_EQ(VR_DaysInAMonth(2024, 2), 29);
    // A century year is a leap year only when 400 divides it, so 1900 has 28 days in February and
    // 2000 has 29.
    EXPECT_EQ(VR_DaysInAMonth(1900, 2), 28);
    EXPECT_EQ(VR_DaysInAMonth(2000, 2), 29);
    // A month outside 1..12 has 0 days.
    EXPECT_EQ(VR_DaysInAMonth(2024, 13), 0);
    EXPECT_EQ(VR_DaysInAMonth(2024, 0), 0);
    EXPECT_EQ(VR_DaysInAYear(2024), 366);
    EXPECT_EQ(VR_DaysInYear(At(2023, 6, 1)), 365);
    EXPECT_TRUE(VR_IsValidDateDay(2024, 366));
    EXPECT_FALSE(VR_IsValidDateDay(2023, 366));
}

TEST(Calendar, StartsAndEnds) {
    EXPECT_EQ(VR_EndOfTheMonth(At(2024, 2, 10)), At(2024, 2, 29) + EndOfDay);
    // The exact comparison holds because EndOfDay is the same fraction of a day that encoding
    // 23:59:59.999 gives.
    EXPECT_EQ(VR_EndOfTheMonth(At(2024, 2, 10)), At(2024, 2, 29, 23, 59, 59, 999));
    // The two functions treat 30 February differently: the start rolls over to 1 March, while the
    // end gives EndOfDay alone, which lies on day 0.
    EXPECT_EQ(VR_StartOfADay(2024, 2, 30), At(2024, 3, 1));
    EXPECT_EQ(VR_EndOfADay(2024, 2, 30), EndOfDay);
    EXPECT_EQ(VR_StartOfTheYear(At(2024, 7, 7, 7)), At(2024, 1, 1));
    EXPECT_EQ(VR_EndOfAYear(2024), At(2024, 12, 31) + EndOfDay);
    EXPECT_EQ(VR_EndOfTheWeek(At(2024, 3, 5)), At(2024, 3, 10) + EndOfDay);
    EXPECT_EQ(VR_EndOfTheDay(At(2024, 3, 5, 12)), At(2024, 3, 5) + EndOfDay);
    // Days of the year count from 1: 31 in January plus 29 in February make 60. Day 366 does not
    // exist in 2023, so the next line gives the bare EndOfDay.
    EXPECT_EQ(VR_StartOfYDay(2024, 60), At(2024, 2, 29));
    EXPECT_EQ(VR_EndOfYDay(2023, 366), EndOfDay);
    EXPECT_EQ(VR_EndOfAMonth(2024, 13), EndOfDay);
    std::uint16_t y = 0, doy = 0;
    EXPECT_EQ(VR_DecodeDateDay(At(2024, 12, 31, 23), &y, &doy), 366);
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(doy, 366);
    // 1800 was no leap year, so 31 + 28 + 1 = 60. The noon time on a negative number also checks
    // that the fraction does not move the day.
    EXPECT_EQ(VR_DayOfTheYear(At(1800, 3, 1, 12)), 60);
}

TEST(Calendar, Positions) {
    // Positions count from 0, so the last moment of a 366-day year is 366 * 86400000 - 1
    // milliseconds, which needs 64 bits. The hour is 366 * 24 - 1 = 8783.
    const double last = At(2024, 12, 31, 23, 59, 59, 999);
    EXPECT_EQ(VR_MilliSecondOfTheYear(last), 31622399999LL);
    EXPECT_EQ(VR_SecondOfTheYear(last), 31622399u);
    EXPECT_EQ(VR_HourOfTheYear(last), 8783);
    const double t = At(2024, 3, 5, 14, 7, 9, 45);  // a Tuesday
    // 5 March has four whole days of the month before it, and a Tuesday has one whole day of the
    // week before it; hence 4 * 24 and 24.
    EXPECT_EQ(VR_HourOfTheMonth(t), 4 * 24 + 14);
    EXPECT_EQ(VR_MinuteOfTheMonth(t), (4 * 24 + 14) * 60 + 7);
    EXPECT_EQ(VR_MilliSecondOfTheMonth(t), ((4u * 24 + 14) * 60 + 7) * 60000u + 9045u);
    EXPECT_EQ(VR_HourOfTheWeek(t), 24 + 14);
    EXPECT_EQ(VR_MinuteOfTheWeek(t), (24 + 14) * 60 + 7);
    EXPECT_EQ(VR_SecondOfTheWeek(t), ((24u + 14) * 60 + 7) * 60 + 9);
    EXPECT_EQ(VR_MinuteOfTheDay(t), 14 * 60 + 7);
    EXPECT_EQ(VR_SecondOfTheDay(t), (14u * 60 + 7) * 60 + 9);
    EXPECT_EQ(VR_MilliSecondOfTheDay(t), ((14u * 60 + 7) * 60 + 9) * 1000 + 45);
    EXPECT_EQ(VR_SecondOfTheHour(t), 7 * 60 + 9);
    EXPECT_EQ(VR_MilliSecondOfTheHour(t), (7u * 60 + 9) * 1000 + 45);
    EXPECT_EQ(VR_MilliSecondOfTheMinute(t), 9045);
    EXPECT_EQ(VR_MilliSecondOfTheSecond(t), 45);
    // 1899-12-30 is day 693594 in this count, so 1.5 is one day more plus the 43200000
    // milliseconds to noon.
    EXPECT_EQ(VR_DateTimeToMilliseconds(1.5), (693594LL + 1) * 86400000 + 43200000);
    // The number is less than a thousandth of a millisecond short of a full day, so it rounds up
    // to 86400000 and does not wrap to 0.
    EXPECT_EQ(VR_TimeToMilliSeconds(0.99999999999), 86400000);
    EXPECT_EQ(VR_TimeToMilliSeconds(-1.25), 21600000);
}

TEST(Calendar, Differences) {
    // Differences drop the unfinished unit, so 1 day 23:59 counts as 1, and the order of the two
    // moments makes no difference.
    EXPECT_EQ(VR_DaysBetween(At(2024, 1, 1), At(2024, 1, 2, 23, 59)), 1);
    EXPECT_EQ(VR_DaysBetween(At(2024, 1, 2, 23, 59), At(2024, 1, 1)), 1);
    // A year counts as 365.25 days, not as a calendar year. 2023 has 365 days and falls short,
    // giving 0; 2020 has 366 and gives 1.
    EXPECT_EQ(VR_YearsBetween(At(2023, 1, 1), At(2024, 1, 1)), 0);
    EXPECT_EQ(VR_YearsBetween(At(2020, 1, 1), At(2021, 1, 1)), 1);
    // A month counts as 30.4375 days: 31 + 29 + 1 = 61 days is just over two of them.
    EXPECT_EQ(VR_MonthsBetween(At(2024, 1, 1), At(2024, 3, 2)), 2);
    EXPECT_EQ(VR_WeeksBetween(At(2024, 1, 1), At(2024, 1, 15)), 2);
    EXPECT_EQ(VR_HoursBetween(0.0, 1.0), 24);
    EXPECT_EQ(VR_MinutesBetween(0.0, 1.0), 1440);
    EXPECT_EQ(VR_SecondsBetween(0.0, 1.0), 86400);
    // The limit is inclusive: exactly 2 days apart is still within 2.
    EXPECT_TRUE(VR_WithinPastDays(At(2024, 1, 1), At(2024, 1, 3), 2));
    EXPECT_FALSE(VR_WithinPastDays(At(2024, 1, 1), At(2024, 1, 4), 2));
    EXPECT_TRUE(VR_WithinPastMilliSeconds(0.0, 0.0, 0));
    // Before 1899-12-30 the time between two moments, not the distance
    // between their numbers: 1899-12-29 06:00 is 18 hours before midnight.
    EXPECT_EQ(VR_HoursBetween(-1.25, 0.0), 18);
    EXPECT_EQ(VR_MilliSecondsBetween(At(1800, 1, 1, 23), At(1800, 1, 2, 1)), 7200000);
    // A number that names no moment has no distance to anything, so the answer is 0.
    EXPECT_EQ(VR_MilliSecondsBetween(std::nan(""), 1.0), 0);
    EXPECT_EQ(VR_MilliSecondsBetween(1e300, 1.0), 0);
    EXPECT_DOUBLE_EQ(VR_DaySpan(1.0, 3.5), 2.5);
    EXPECT_DOUBLE_EQ(SpanOfNowAndThen(3.5, 1.0), 2.5);
    // The span functions keep the fraction that the Between functions drop, with the same mean
    // year of 365.25 days and mean month of a twelfth of that.
    EXPECT_DOUBLE_EQ(VR_YearSpan(0.0, 365.25), 1.0);
    EXPECT_DOUBLE_EQ(VR_MonthSpan(0.0, 30.4375), 1.0);
    EXPECT_DOUBLE_EQ(VR_WeekSpan(0.0, 14.0), 2.0);
    EXPECT_DOUBLE_EQ(VR_HourSpan(0.0, 0.5), 12.0);
    EXPECT_DOUBLE_EQ(VR_MilliSecondSpan(0.0, 1.0), 86400000.0);
}

TEST(Calendar, AddingUnits) {
    EXPECT_DOUBLE_EQ(VR_IncMilliSecond(-1.25, 3600000), -1.0 - 7.0 / 24);  // 1899-12-29 07:00
    EXPECT_DOUBLE_EQ(VR_IncDay(At(2024, 2, 28, 10), 1), At(2024, 2, 29, 10));
    // 29 February has no counterpart in 2025, so the day is cut back to 28 and does not run on
    // into March.
    EXPECT_EQ(VR_IncYear(At(2024, 2, 29), 1), At(2025, 2, 28));
    EXPECT_DOUBLE_EQ(VR_IncWeek(At(2024, 1, 1, 6), -1), At(2023, 12, 25, 6));
    EXPECT_DOUBLE_EQ(VR_IncSecond(At(2024, 1, 1), -1), At(2023, 12, 31, 23, 59, 59));
    EXPECT_DOUBLE_EQ(VR_IncMinute(0.0, 90), 1.5 / 24);
    // The fraction of -0.5 counts forward from day 0, so this is noon on day 0; 36 hours later is
    // midnight at the start of day 2.
    EXPECT_DOUBLE_EQ(VR_IncHour(-0.5, 36), 2.0);  // from 1899-12-30 12:00
    // Whole days keep the time of day on both sides of 1899-12-30.
    EXPECT_DOUBLE_EQ(VR_IncDay(-2.25, 3), 1.25);
    EXPECT_DOUBLE_EQ(VR_IncDay(1.25, -3), -2.25);
    // 0 rounds to the millisecond.
    EXPECT_EQ(VR_IncMilliSecond(0.5 + 1e-10, 0), 0.5);
}

TEST(Calendar, SumsBeyondTheRangeGiveTheZeroDate) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(VR_IncMilliSecond(At(2024, 1, 1), big), VR_ZERO_DATE);
    EXPECT_EQ(VR_IncMilliSecond(At(2024, 1, 1), -big), VR_ZERO_DATE);
    // The count fits 64 bits, but not once it is turned into milliseconds: times 1000 it is about
    // 100 times the largest value. The hours below overflow in the same way.
    EXPECT_EQ(VR_IncSecond(0.0, big / 10), VR_ZERO_DATE);
    EXPECT_EQ(VR_IncHour(0.0, big / 1000), VR_ZERO_DATE);
    EXPECT_EQ(VR_IncDay(0.0, std::numeric_limits<std::int32_t>::min()), VR_ZERO_DATE);
    EXPECT_EQ(VR_IncWeek(0.0, std::numeric_limits<std::int32_t>::max()), VR_ZERO_DATE);
    // A year out of 1..9999 keeps the time of day on 0.0.
    EXPECT_EQ(VR_IncYear(At(2024, 1, 1, 6), std::numeric_limits<std::int32_t>::max()), 0.25);
    EXPECT_EQ(VR_IncYear(At(2024, 1, 1, 6), 8000), 0.25);
    for (const double v : {std::nan(""), inf, -inf, 1e300, -1e300, 1e15}) {
        EXPECT_EQ(VR_IncMilliSecond(v, 0), VR_ZERO_DATE) << v;
        EXPECT_EQ(VR_IncDay(v, 1), VR_ZERO_DATE) << v;
    }
}

TEST(Calendar, Recoding) {
    const double t = At(2024, 2, 10, 8, 30);
    // Recoding refuses a day that the month lacks and gives 0.0; it does not cut the 31 back to 29
    // as VR_IncYear would.
    EXPECT_EQ(VR_RecodeDay(t, 31), 0.0);
    EXPECT_EQ(VR_RecodeMonth(At(2024, 3, 31), kRecodeLeaveAsIs), At(2024, 3, 31));
    EXPECT_EQ(VR_RecodeYear(t, 2023), At(2023, 2, 10, 8, 30));
    EXPECT_EQ(VR_RecodeHour(t, 24), 0.0);
    EXPECT_EQ(VR_RecodeMinute(t, 45), At(2024, 2, 10, 8, 45));
    EXPECT_EQ(VR_RecodeSecond(t, 7), At(2024, 2, 10, 8, 30, 7));
    EXPECT_EQ(VR_RecodeMilliSecond(t, 999), At(2024, 2, 10, 8, 30, 0, 999));
    EXPECT_EQ(VR_RecodeDate(t, 1999, 12, 31), At(1999, 12, 31, 8, 30));
    EXPECT_EQ(VR_RecodeTime(t, 23, 59, 59, 999), At(2024, 2, 10, 23, 59, 59, 999));
    // The -1 shows whether the function wrote to out. A bad date leaves it alone, but a good date
    // with a bad time stores the date and still returns false, so the result has to be checked
    // before out is used.
    double out = -1;
    EXPECT_FALSE(VR_TryEncodeDateTime(2024, 2, 30, 1, 0, 0, 0, &out));
    EXPECT_EQ(out, -1);
    EXPECT_FALSE(VR_TryEncodeDateTime(2024, 2, 29, 25, 0, 0, 0, &out));
    EXPECT_EQ(out, At(2024, 2, 29));  // the date alone
    EXPECT_TRUE(VR_TryEncodeDateTime(1800, 1, 1, 12, 0, 0, 0, &out));
    // Before day 0 the time of day is subtracted from the whole number, so noon is the date minus
    // 0.5.
    EXPECT_EQ(out, VR_EncodeDate(1800, 1, 1) - 0.5);
}

TEST(Calendar, Comparing) {
    EXPECT_EQ(VR_CompareDateTime(At(2024, 1, 1, 10), At(2024, 1, 1, 9)), 1);
    EXPECT_EQ(VR_CompareDateTime(At(2024, 1, 1, 9), At(2024, 1, 2, 9)), -1);
    // Moments compare by the millisecond: 1e-10 of a day is under 0.01 ms and counts as equal,
    // while 1e-7, used further down, is 8.64 ms and does not.
    EXPECT_EQ(VR_CompareDateTime(1.5, 1.5 + 1e-10), 0);
    EXPECT_EQ(VR_CompareDate(At(2024, 1, 1, 23), At(2024, 1, 1, 1)), 0);
    EXPECT_EQ(VR_CompareDate(At(2024, 1, 1), At(2024, 1, 2)), -1);
    // The dates are ignored, so 09:00 in 2024 is later than 08:00 in 2020 by the clock alone.
    EXPECT_EQ(VR_CompareTime(At(2024, 1, 1, 9), At(2020, 1, 1, 8)), 1);
    EXPECT_TRUE(VR_SameTime(At(2024, 1, 1, 9), At(2020, 1, 1, 9)));
    EXPECT_TRUE(VR_SameDateTime(1.5, 1.5 + 1e-10));
    EXPECT_FALSE(VR_SameDateTime(1.5, 1.5 + 1e-7));
    EXPECT_TRUE(VR_SameDate(2.1, 2.9));
    EXPECT_TRUE(VR_IsSameDay(2.9, 2.1));
    EXPECT_FALSE(VR_IsSameDay(3.0, 2.1));
    EXPECT_TRUE(VR_IsToday(VR_Today() + 0.5));
    EXPECT_EQ(VR_Tomorrow() - VR_Yesterday(), 2.0);
}

}  // namespace
