// ISO weeks of every day from 1900 to 2100 and Julian dates of the whole
// range against Python, Unix seconds against calendar.timegm, and the
// runtime's examples of weeks of the month and weekdays in a month.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>

#include "tests/text/python_oracle.h"
#include "text/date_calendar.h"
#include "text/date_serial.h"
#include "text/date_weeks.h"
#include "text/format_settings.h"

namespace {

using u16 = std::uint16_t;

// Builds a date-time from plain ints, sparing the callers the casts; the milliseconds are 0.
double WeekAt(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
    return VR_EncodeDateTime(static_cast<u16>(y), static_cast<u16>(m), static_cast<u16>(d), static_cast<u16>(h),
                             static_cast<u16>(n), static_cast<u16>(s), 0);
}

TEST(Weeks, IsoWeeksAgreeWithPython) {
    const auto days = OracleRecords<std::uint32_t>(RunOracle("dates.py", "isoweeks"));
    // The records carry no date of their own, so the count must match before an index can stand
    // for a day.
    ASSERT_EQ(days.size(), static_cast<std::size_t>(WeekAt(2101, 1, 1) - WeekAt(1900, 1, 1)));
    const double first = WeekAt(1900, 1, 1);
    int failures = 0;
    // Stops after ten failures, so that one systematic error does not flood the output.
    for (std::size_t i = 0; i < days.size() && failures < 10; ++i) {
        const double day = first + static_cast<double>(i);
        // A record holds the year above bit 9, the week in six bits and the weekday in the lowest
        // three: 2020-W53-7 is 2020 * 512 + 53 * 8 + 7 = 1034671. The shift binds tighter than the
        // mask.
        const u16 y = days[i] >> 9, w = days[i] >> 3 & 63, wd = days[i] & 7;
        u16 gy = 0, gw = 0, gwd = 0;
        // The added 18 hours must not change the week or the weekday.
        VR_DecodeDateWeek(day + 0.75, &gy, &gw, &gwd);
        double back = 0;
        const bool ok = gy == y && gw == w && gwd == wd && VR_TryEncodeDateWeek(y, w, &back, wd) && back == day &&
                        VR_WeekOfTheYear(day) == w && VR_DayOfTheWeek(day) == wd;
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "day " << day << ": Python " << y << "-W" << w << "-" << wd << ", got " << gy << "-W"
                          << gw << "-" << gwd;
        }
    }
}

TEST(Weeks, JulianDatesOfTheWholeRange) {
    // The oracle's n-th record is date.fromordinal(n + 1), whose Julian day
    // number is its ordinal + 1721424.5 at midnight.
    const auto days = OracleRecords<std::uint32_t>(RunOracle("dates.py", "serials"));
    ASSERT_FALSE(days.empty());
    int failures = 0;
    for (std::size_t i = 0; i < days.size() && failures < 10; i += 1) {
        const double day = -693593.0 + static_cast<double>(i);
        const double jd = static_cast<double>(i + 1) + 1721424.5;
        // The fraction's size is the time of day, so noon of a negative day lies half a unit below
        // its number: noon of day -1 is -1.5.
        const double noon = day < 0 ? day - 0.5 : day + 0.5;
        double back = -1;
        // The noon of 9999-12-31 begins a Julian day whose date is 10000-01-01.
        const bool lastNoon = i + 1 == days.size();
        const bool ok = VR_DateTimeToJulianDate(day) == jd && VR_DateTimeToJulianDate(noon) == jd + 0.5 &&
                        VR_TryJulianDateToDateTime(jd, &back) && back == day &&
                        VR_JulianDateToDateTime(jd + 0.5) == (lastNoon ? 0.0 : noon);
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "day " << day << " (JD " << jd << "): " << VR_DateTimeToJulianDate(day) << " back "
                          << back;
        }
    }
}

TEST(Weeks, UnixSecondsAgreeWithTimegm) {
    for (const std::string& line : OracleLines(RunOracle("dates.py", "timegm 3000"))) {
        std::istringstream in(line);
        int y, m, d, h, n, s;
        std::int64_t t;
        in >> y >> m >> d >> h >> n >> s >> t;
        // A line holds the six calendar fields and then the seconds expected for them. The second
        // check below goes from the seconds to a date-time and back, so both directions must agree
        // to the second.
        const double v = WeekAt(y, m, d, h, n, s);
        EXPECT_EQ(VR_DateTimeToUnix(v), t) << line;
        EXPECT_EQ(VR_DateTimeToUnix(VR_UnixToDateTime(t)), t) << line;
    }
    // Day 25569 is 1970-01-01, so its noon is 43200 and the noon of the day before -43200.
    EXPECT_EQ(VR_DateTimeToUnix(25569.5), 43200);
    EXPECT_EQ(VR_DateTimeToUnix(25568.5), -43200);
    EXPECT_EQ(VR_UnixToDateTime(86400), 25570.0);
    // Seconds far outside the calendar give the zero date rather than an overflowed day number.
    EXPECT_EQ(VR_UnixToDateTime(std::numeric_limits<std::int64_t>::max()), VR_ZERO_DATE);
    EXPECT_EQ(VR_UnixToDateTime(std::numeric_limits<std::int64_t>::min()), VR_ZERO_DATE);
}

TEST(Weeks, Examples) {
    u16 y, w, d;
    VR_DecodeDateWeek(WeekAt(2021, 1, 3), &y, &w, &d);
    // Year, week and weekday are packed into one number so that a single comparison covers the
    // three. An ISO week belongs to the year of its Thursday, so Sunday 2021-01-03 is still
    // 2020-W53-7.
    EXPECT_EQ(y * 10000 + w * 10 + d, 2020 * 10000 + 530 + 7);
    VR_DecodeDateWeek(WeekAt(2024, 12, 30), &y, &w, &d);
    EXPECT_EQ(y * 10000 + w * 10 + d, 2025 * 10000 + 10 + 1);
    VR_DecodeDateWeek(WeekAt(2026, 1, 1), &y, &w, &d);
    EXPECT_EQ(y * 10000 + w * 10 + d, 2026 * 10000 + 10 + 4);
    // Before 1899 a time of day does not move the week.
    VR_DecodeDateWeek(WeekAt(1800, 3, 3, 18), &y, &w, &d);
    EXPECT_EQ(y * 10000 + w * 10 + d, 1800 * 10000 + 100 + 1);
    // A year has 53 weeks if it starts on a Thursday, as 2015 does, or is a leap year starting on
    // a Wednesday, as 2020 is.
    EXPECT_EQ(VR_WeeksInAYear(2020), 53);
    EXPECT_EQ(VR_WeeksInAYear(2015), 53);
    EXPECT_EQ(VR_WeeksInAYear(2024), 52);
    EXPECT_EQ(VR_WeeksInYear(WeekAt(2015, 6, 1)), 53);
    EXPECT_EQ(VR_EncodeDateWeek(2020, 53, 7), WeekAt(2021, 1, 3));
    EXPECT_EQ(VR_EncodeDateWeek(2026, 1, 1), WeekAt(2025, 12, 29));
    // 2021 has 52 weeks, so week 53 cannot be encoded and the result is 0.
    EXPECT_EQ(VR_EncodeDateWeek(2021, 53, 1), 0.0);
    EXPECT_EQ(VR_StartOfAWeek(2024, 10, 1), WeekAt(2024, 3, 4));
    // The end of a week is the last moment of the given weekday, not its midnight.
    EXPECT_EQ(VR_EndOfAWeek(2024, 10, 7), WeekAt(2024, 3, 10) + EndOfDay);
    EXPECT_EQ(VR_WeekOfTheYear2(WeekAt(2024, 12, 30), &y), 1);
    EXPECT_EQ(y, 2025);

    u16 m, wm, dw;
    // Weeks of a month follow the Thursday too. Friday 2024-03-01 shares its week with Thursday 29
    // February, the fifth Thursday of that month, so it decodes as February, week 5, day 5.
    VR_DecodeDateMonthWeek(WeekAt(2024, 3, 1), &y, &m, &wm, &dw);
    EXPECT_EQ(y * 10000 + m * 100 + wm * 10 + dw, 2024 * 10000 + 200 + 50 + 5);
    VR_DecodeDateMonthWeek(WeekAt(2024, 9, 30), &y, &m, &wm, &dw);
    EXPECT_EQ(y * 10000 + m * 100 + wm * 10 + dw, 2024 * 10000 + 1000 + 10 + 1);
    VR_DecodeDateMonthWeek(WeekAt(2024, 3, 31), &y, &m, &wm, &dw);
    EXPECT_EQ(y * 10000 + m * 100 + wm * 10 + dw, 2024 * 10000 + 300 + 40 + 7);
    // The Thursday of this week is 2025-01-02, so the year changes along with the month.
    VR_DecodeDateMonthWeek(WeekAt(2024, 12, 31), &y, &m, &wm, &dw);
    EXPECT_EQ(y * 10000 + m * 100 + wm * 10 + dw, 2025 * 10000 + 100 + 10 + 2);
    EXPECT_EQ(VR_WeekOfTheMonth2(WeekAt(2024, 3, 1), &y, &m), 5);
    EXPECT_EQ(VR_WeekOfTheMonth(WeekAt(2024, 3, 12)), 2);
    EXPECT_EQ(VR_EncodeDateMonthWeek(2024, 3, 1, 1), WeekAt(2024, 3, 4));
    // Week 5 here runs from 29 January to 4 February, so an encoded day may fall in the next
    // month; week 6 is refused with 0.
    EXPECT_EQ(VR_EncodeDateMonthWeek(2024, 1, 5, 7), WeekAt(2024, 2, 4));
    EXPECT_EQ(VR_EncodeDateMonthWeek(2024, 1, 6, 1), 0.0);

    EXPECT_EQ(VR_EncodeDayOfWeekInMonth(2024, 11, 4, 4), WeekAt(2024, 11, 28));
    double out = -1;
    // February 2024 has four Fridays, the last on the 23rd. A failed call must leave the output as
    // it was, which the -1 shows.
    EXPECT_FALSE(VR_TryEncodeDayOfWeekInMonth(2024, 2, 5, 5, &out));
    EXPECT_EQ(out, -1);
    EXPECT_FALSE(VR_TryEncodeDayOfWeekInMonth(2024, 2, 0, 1, &out));
    // The count follows from the day of the month: (28 - 1) / 7 + 1 = 4.
    EXPECT_EQ(VR_NthDayOfWeek(WeekAt(2024, 11, 28)), 4);
    u16 nth;
    EXPECT_EQ(VR_DecodeDayOfWeekInMonth(WeekAt(2024, 11, 28), &y, &m, &nth, &dw), 4);
    EXPECT_EQ(y * 10000 + m * 100 + nth * 10 + dw, 2024 * 10000 + 1100 + 40 + 4);
}

// The moment of a day number on a line: the day, then the time of its
// fraction (-1.25 is 06:00 of day -1).
double Moment(double v) { return std::trunc(v) + std::fabs(v - std::trunc(v)); }

// The last moments of a day keep their day: the date comes from the whole
// days, the time from the fraction, before and after day 0.
TEST(Weeks, JulianDatesOfTheLastMomentsOfADay) {
    EXPECT_NEAR(VR_DateTimeToJulianDate(45000.999999999), 2460019.499999999, 1e-9);
    const double jdOfDayZero = 2415018.5;  // 1899-12-30 00:00
    for (const double day : {45000.0, 1.0, 0.0, -1.0, -2.0, -693593.0, -36522.0, 2958464.0}) {
        // The last two fractions are about 0.09 ms and 0.009 ms short of midnight, where rounding
        // the whole value would slip into the next day.
        for (const double f : {0.5, 0.99999, 0.999999999, 0.9999999999}) {
            const double v = day < 0 ? day - f : day + f;
            const double jd = VR_DateTimeToJulianDate(v);
            // The expected value uses the fraction that v really holds, since adding f to a large
            // day loses some of its low bits.
            EXPECT_EQ(jd, jdOfDayZero + day + std::fabs(v - day)) << std::setprecision(17) << v;
            // Half a millisecond of rounding and the spacing of doubles near a Julian date, about
            // 0.04 ms, together fit in the 0.6 ms allowed below.
            double back = 0;
            ASSERT_TRUE(VR_TryJulianDateToDateTime(jd, &back)) << std::setprecision(17) << v;
            // Back to the millisecond.
            EXPECT_NEAR(Moment(back), Moment(v), 0.6 / 86400000.0) << std::setprecision(17) << v << " " << back;
        }
    }
}

TEST(Weeks, JulianExamples) {
    // Julian days begin at noon, so midnight of the same date is half a day less.
    EXPECT_EQ(VR_DateTimeToJulianDate(WeekAt(2000, 1, 1, 12)), 2451545.0);
    EXPECT_EQ(VR_DateTimeToJulianDate(WeekAt(2000, 1, 1)), 2451544.5);
    // The modified Julian date is the Julian date minus 2400000.5, which puts its zero at a
    // midnight.
    EXPECT_EQ(VR_DateTimeToModifiedJulianDate(WeekAt(1858, 11, 17)), 0.0);
    EXPECT_EQ(VR_ModifiedJulianDateToDateTime(0.0), WeekAt(1858, 11, 17));
    double out = 0;
    EXPECT_TRUE(VR_TryModifiedJulianDateToDateTime(60000.5, &out));
    EXPECT_EQ(out, WeekAt(2023, 2, 25, 12));
    EXPECT_EQ(VR_JulianDateToDateTime(2451545.25), WeekAt(2000, 1, 1, 18));
    EXPECT_EQ(VR_JulianDateToDateTime(2451545.0), WeekAt(2000, 1, 1, 12));
    out = -1;
    // 9999-12-31 begins at 5373483.5. Its noon is already refused, while 06:00, at 5373483.75, is
    // still accepted.
    EXPECT_FALSE(VR_TryJulianDateToDateTime(5373484.0, &out));
    EXPECT_EQ(out, -1);
    EXPECT_TRUE(VR_TryJulianDateToDateTime(5373483.75, &out));
    const double inf = std::numeric_limits<double>::infinity();
    // NaN, infinities and huge values must be refused before a conversion to an integer could
    // overflow. 0.0 and -5.0 are ordinary numbers but lie before 0001-01-01, which is 1721425.5.
    for (const double jd : {std::nan(""), inf, -inf, 1e300, -1e300, 1e15, -1e15, 0.0, -5.0})
        EXPECT_FALSE(VR_TryJulianDateToDateTime(jd, &out)) << jd;
    EXPECT_EQ(VR_JulianDateToDateTime(-1e300), 0.0);
}

}  // namespace
