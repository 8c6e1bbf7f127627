/*
 * Checks the conversion between calendar fields and day-count numbers, where the whole part counts
 * days from 1899-12-30 and the size of the fraction is the time of day, for negative numbers too.
 * The encoding tests come first and set valid fields against refused ones. The decoding tests then
 * cover the ends of the range, every day in it, rounding to milliseconds and values that name no
 * moment. Two small helpers decode into records filled beforehand, and the macros compare those
 * records field by field. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "text/date_serial.h"

namespace {

using u16 = std::uint16_t;

struct Ymd {
    u16 y, m, d;
};

Ymd DecodeYmd(double v) {
    // Filled with a value that no test expects, so a field the decoder fails to write cannot pass
    // for a zero.
    Ymd r{111, 111, 111};
    VR_DecodeDate(v, &r.y, &r.m, &r.d);
    return r;
}

struct Hmsz {
    u16 h, n, s, z;
};

Hmsz DecodeHmsz(double v) {
    Hmsz r{111, 111, 111, 111};
    VR_DecodeTime(v, &r.h, &r.n, &r.s, &r.z);
    return r;
}

// Being a macro, it makes a failure point at the line of the test that used it. The argument v
// appears several times in the expansion, so it must have no side effects. The loop wrapper makes
// the whole a single statement.
#define EXPECT_YMD(v, Y, M, D)               \
    do {                                     \
        const Ymd got_ = DecodeYmd(v);       \
        EXPECT_EQ(got_.y, Y) << "value " << (v); \
        EXPECT_EQ(got_.m, M) << "value " << (v); \
        EXPECT_EQ(got_.d, D) << "value " << (v); \
    } while (0)

#define EXPECT_HMSZ(v, H, N, S, Z)           \
    do {                                     \
        const Hmsz got_ = DecodeHmsz(v);     \
        EXPECT_EQ(got_.h, H) << "value " << (v); \
        EXPECT_EQ(got_.n, N) << "value " << (v); \
        EXPECT_EQ(got_.s, S) << "value " << (v); \
        EXPECT_EQ(got_.z, Z) << "value " << (v); \
    } while (0)

TEST(DateSerialEncode, ValidAndInvalidDates) {
    struct Case {
        u16 y, m, d;
        bool valid;
        double number;
    };
    // Day 0 is 1899-12-30, and the range runs from 0001-01-01 to 9999-12-31. 1900 is no leap year
    // but 2000 is, by the century rule.
    const Case cases[] = {
        {1899, 12, 30, true, 0.0},     {1899, 12, 31, true, 1.0},      {1899, 12, 29, true, -1.0},
        {1, 1, 1, true, -693593.0},    {9999, 12, 31, true, 2958465.0}, {1970, 1, 1, true, 25569.0},
        {2000, 2, 29, true, 36585.0},  {2024, 2, 29, true, 45351.0},    {1900, 2, 29, false, 0},
        {2023, 2, 29, false, 0},       {0, 1, 1, false, 0},             {10000, 1, 1, false, 0},
        {2024, 13, 1, false, 0},       {2024, 0, 1, false, 0},          {2024, 4, 31, false, 0},
        {2024, 1, 0, false, 0},        {65535, 65535, 65535, false, 0},
    };
    for (const auto& c : cases) {
        // A refused date must leave the result untouched, which -42 shows. VR_EncodeDate returns 0
        // for a refused date, the same number as 1899-12-30, so only the Try form tells the two
        // apart.
        double out = -42.0;
        EXPECT_EQ(VR_TryEncodeDate(c.y, c.m, c.d, &out), c.valid) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(out, c.valid ? c.number : -42.0);
        EXPECT_EQ(VR_EncodeDate(c.y, c.m, c.d), c.valid ? c.number : 0.0);
        const TDateStruct s{c.y, c.m, c.d};
        EXPECT_EQ(VR_EncodeDDateFromStruct(&s), c.valid ? c.number : 0.0);
    }
}

TEST(DateSerialEncode, Times) {
    double out = -1;
    EXPECT_TRUE(VR_TryEncodeTime(6, 0, 0, 0, &out));
    EXPECT_EQ(out, 0.25);
    EXPECT_TRUE(VR_TryEncodeTime(23, 59, 59, 999, &out));
    EXPECT_DOUBLE_EQ(out, 86399999.0 / 86400000.0);
    const u16 bad[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}};
    for (const auto& b : bad) {
        out = -1;
        EXPECT_FALSE(VR_TryEncodeTime(b[0], b[1], b[2], b[3], &out));
        EXPECT_EQ(out, -1);
    }
    EXPECT_EQ(VR_EncodeTime(12, 0, 0, 0), 0.5);
    // Unlike the Try form, this one checks no ranges: 25 hours come out as more than a whole day.
    EXPECT_DOUBLE_EQ(VR_EncodeTime(25, 0, 0, 0), 25.0 / 24.0);
}

TEST(DateSerialEncode, DateTimeComposition) {
    // An invalid time is dropped and the date kept, whereas an invalid date on the next line loses
    // the time as well.
    EXPECT_EQ(VR_EncodeDateTime(2024, 1, 1, 24, 0, 0, 0), VR_EncodeDate(2024, 1, 1));
    EXPECT_EQ(VR_EncodeDateTime(2024, 2, 30, 12, 0, 0, 0), 0.0);
    EXPECT_EQ(VR_EncodeDateTime(2024, 1, 1, 6, 0, 0, 0), 45292.25);
    const double old = VR_EncodeDateTime(1800, 1, 1, 12, 0, 0, 0);
    // Before day 0 the time is subtracted, so noon lies half a day below the number of the date.
    // Decoding must undo this and still give the same day.
    EXPECT_EQ(old, VR_EncodeDate(1800, 1, 1) - 0.5);
    TDateTimeStruct back{};
    VR_DecodeDTimeToStruct(old, &back);
    EXPECT_EQ(back.year, 1800);
    EXPECT_EQ(back.month, 1);
    EXPECT_EQ(back.day, 1);
    EXPECT_EQ(back.hour, 12);
    EXPECT_EQ(back.minute, 0);
    const TDateTimeStruct s{2024, 1, 1, 6, 0, 0, 0};
    EXPECT_EQ(VR_EncodeDTimeFromStruct(&s), 45292.25);

    EXPECT_EQ(VR_ComposeDateTime(-1.0, 0.25), -1.25);
    // The date gives only its whole part and the time only the size of its fraction: -1 and 0.25
    // make -1.25. The sign of the result is that of the date.
    EXPECT_EQ(VR_ComposeDateTime(-1.9, 7.25), -1.25);
    EXPECT_EQ(VR_ComposeDateTime(5.9, -0.25), 5.25);
}

TEST(DateSerialEncode, IntDays) {
    // The digits are year * 10000 + month * 100 + day, so 10101 is 0001-01-01.
    EXPECT_EQ(VR_IntDayToDate(20240229), 45351.0);
    EXPECT_EQ(VR_IntDayToDate(20230229), 0.0);
    EXPECT_EQ(VR_IntDayToDate(10101), -693593.0);
    EXPECT_EQ(VR_IntDayToDate(101), 0.0);  // year 0
    EXPECT_EQ(VR_IntDayToDate(99991231), 2958465.0);
    EXPECT_EQ(VR_IntDayToDate(0), 0.0);
    EXPECT_EQ(VR_DateToIntDay(45351.0), 20240229);
    EXPECT_EQ(VR_DateToIntDay(45351.99), 20240229);
    EXPECT_EQ(VR_DateToIntDay(-693594.0), 0);
    // Years that would wrap around 16 bits into a valid year are invalid.
    EXPECT_EQ(VR_IntDayToDate(655370101), 0.0);
    // Cut to 16 bits, 65537 would become year 1 and 67560 would become 2024, both valid, so the
    // check has to come before the narrowing.
    EXPECT_EQ(VR_IntDayToDate(675600101), 0.0);
    EXPECT_EQ(VR_IntDayToDate(-20240229), 0.0);
    // The smallest 32-bit integer has no positive counterpart, so code that negates its input
    // would overflow here.
    EXPECT_EQ(VR_IntDayToDate(INT32_MIN), 0.0);
    EXPECT_EQ(VR_IntDayToDate(INT32_MAX), 0.0);
}

TEST(DateSerialDecode, NegativeNumbersAndRangeEnds) {
    u16 y = 0, m = 0, d = 0, dow = 0;
    // The whole part -1 is 1899-12-29 and the fraction 0.25 is 06:00 on that day, not 18:00 of the
    // day before. Weekday 6 is Friday, counting from Sunday as 1.
    VR_DecodeDateFully(-1.25, &y, &m, &d, &dow);
    EXPECT_EQ(y, 1899);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(d, 29);
    EXPECT_EQ(dow, 6);
    EXPECT_HMSZ(-1.25, 6, 0, 0, 0);

    EXPECT_YMD(-693594.0, 0, 0, 0);
    EXPECT_YMD(-1e9, 0, 0, 0);
    EXPECT_YMD(-693593.0, 1, 1, 1);
    EXPECT_YMD(2958465.0, 9999, 12, 31);
    EXPECT_YMD(2958465.99, 9999, 12, 31);
    // Above the range the date stays at the last day, while below it all three fields become 0.
    EXPECT_YMD(2958466.5, 9999, 12, 31);
    // This is 8.64e16 milliseconds, which still fits in 64 bits, so the value is clamped rather
    // than refused.
    EXPECT_YMD(1e9, 9999, 12, 31);

    // The day of week is left alone below the range, and is Friday above it.
    dow = 42;
    VR_DecodeDateFully(-693594.0, &y, &m, &d, &dow);
    EXPECT_EQ(dow, 42);
    VR_DecodeDateFully(3e6, &y, &m, &d, &dow);
    EXPECT_EQ(dow, 6);
    VR_DecodeDateFully(10.0, &y, &m, &d, nullptr);
}

TEST(DateSerialDecode, EveryDayRoundTrips) {
    // Consecutive numbers are consecutive calendar days, and each encodes
    // back to itself, over the whole range.
    Ymd prev{0, 12, 31};
    u16 prevDow = 1;  // 0001-01-01 was a Monday, so the day before is Sunday
    // Goes through all 3652059 days. The day before the first is made up as December 31 of year 0,
    // so the first step counts as a change of year.
    for (int n = -693593; n <= 2958465; ++n) {
        u16 y, m, d, dow;
        VR_DecodeDateFully(n, &y, &m, &d, &dow);
        const bool nextDay = (y == prev.y && m == prev.m && d == prev.d + 1) ||
                             (y == prev.y && m == prev.m + 1 && d == 1) || (y == prev.y + 1 && m == 1 && d == 1);
        ASSERT_TRUE(nextDay) << n;
        // The remainder takes weekday 7 back to 1.
        ASSERT_EQ(dow, prevDow % 7 + 1) << n;
        ASSERT_EQ(VR_EncodeDate(y, m, d), n);
        prev = Ymd{y, m, d};
        prevDow = dow;
    }
}

TEST(DateSerialDecode, TimeRoundsToMillisecondsAndRollsOver) {
    EXPECT_HMSZ(0.5, 12, 0, 0, 0);
    EXPECT_HMSZ(45351.75, 18, 0, 0, 0);
    EXPECT_HMSZ(VR_EncodeTime(13, 14, 15, 678), 13, 14, 15, 678);
    // 23:59:59.9996 is midnight of the next day, date and time agreeing.
    const double late = 45351.0 + 86399999.6 / 86400000.0;
    EXPECT_YMD(late, 2024, 3, 1);
    EXPECT_HMSZ(late, 0, 0, 0, 0);
    EXPECT_HMSZ(0.99999999999, 0, 0, 0, 0);
    EXPECT_YMD(0.99999999999, 1899, 12, 31);
    // Rounding makes this -2 exactly, so the carry moves away from zero, to 1899-12-28.
    const double lateNeg = -(1.0 + 86399999.6 / 86400000.0);
    EXPECT_YMD(lateNeg, 1899, 12, 28);
    EXPECT_HMSZ(lateNeg, 0, 0, 0, 0);
    // Exact halves of a millisecond go to the even neighbour: 3/2048 of a day
    // is 126562.5 ms.
    EXPECT_HMSZ(3.0 / 2048, 0, 2, 6, 562);
    EXPECT_HMSZ(-3.0 / 2048, 0, 2, 6, 562);
    // 42187.5 ms goes up to 42188, while 126562.5 above goes down to 126562. Neither cutting off
    // nor rounding halves up would satisfy both.
    EXPECT_HMSZ(1.0 / 2048, 0, 0, 42, 188);
}

TEST(DateSerialDecode, DayOfWeekAndFullDecode) {
    // Weekdays run from 1 for Sunday to 7 for Saturday, and day 0 was a Saturday.
    EXPECT_EQ(VR_DayOfWeek(0.0), 7);
    EXPECT_EQ(VR_DayOfWeek(1.0), 1);
    EXPECT_EQ(VR_DayOfWeek(45351.9), 5);  // 2024-02-29, a Thursday
    EXPECT_EQ(VR_DayOfWeek(-1.25), 6);
    u16 y, m, d, dow, h, n, s, z;
    VR_DecodeDateTimeFully(45351.75, &y, &m, &d, &dow, &h, &n, &s, &z);
    EXPECT_EQ(dow, 5);
    EXPECT_EQ(h, 18);
    TDateStruct ds{};
    VR_DecodeDDateToStruct(45351.75, &ds);
    EXPECT_EQ(ds.year, 2024);
    EXPECT_EQ(ds.month, 2);
    EXPECT_EQ(ds.day, 29);
    // Null pointers and records are skipped.
    VR_DecodeDateTime(45351.75, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    VR_DecodeDDateToStruct(1.0, nullptr);
    VR_DecodeDTimeToStruct(1.0, nullptr);
}

TEST(DateSerialDecode, NumbersWithoutADateOrTime) {
    // Numbers that name no moment (not finite, or a millisecond count
    // beyond 64 bits) are refused, not clamped to 9999-12-31: the zero date,
    // no time, no milliseconds of the day; nothing is converted out of range
    // (checked under the sanitizers).
    const double inf = std::numeric_limits<double>::infinity();
    // The last value lies just above 2 to the power 63, about 9.22e18, so even its count of days
    // does not fit a signed 64-bit integer.
    const double cases[] = {std::nan(""), -std::nan(""), inf, -inf, DBL_MAX, -DBL_MAX, 1e300, -1e300, 9.3e18};
    for (const double v : cases) {
        // Only the weekday starts at 0, because the decoder leaves it alone when there is no date.
        // The other fields must be written by the call.
        u16 y, m, d, dow = 0, h, n, s, z;
        VR_DecodeDateTimeFully(v, &y, &m, &d, &dow, &h, &n, &s, &z);
        EXPECT_EQ(y + m + d + dow, 0) << v;
        EXPECT_EQ(h + n + s + z, 0) << v;
        const u16 wd = VR_DayOfWeek(v);
        // The weekday function has no value for "none", so it only has to stay within 1 to 7.
        EXPECT_GE(wd, 1);
        EXPECT_LE(wd, 7);
        EXPECT_EQ(VR_DateTimeToTimeStamp(v), -1) << v;
        EXPECT_EQ(VR_DateToIntDay(v), 0) << v;
        (void)VR_IncMonth(v, 1);
    }
    // The record form has no -1 to return and reports a refused number as zero in both fields.
    const TTimeStamp nanStamp = VR_DateTimeToTimeStamp2(std::nan(""));
    EXPECT_EQ(nanStamp.Date, 0u);
    EXPECT_EQ(nanStamp.Time, 0u);
    const TTimeStamp infStamp = VR_DateTimeToTimeStamp2(-inf);
    EXPECT_EQ(infStamp.Date, 0u);
    EXPECT_EQ(infStamp.Time, 0u);
}

}  // namespace
