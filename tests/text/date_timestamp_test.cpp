/*
 * Checks the conversions between a day-number double, a TTimeStamp and a millisecond count, then
 * the month arithmetic and the replacing of one half of a date-time. Day 0 corresponds to stamp
 * date 693594, and the fraction gives the time of day by its size alone, on negative days too.
 * Most cases sit in tables of inputs and expected fields, while the round trips feed one
 * conversion's result into the next.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "text/date_serial.h"

namespace {

TEST(DateTimeStamp, FromNumbers) {
    struct Case {
        double v;
        std::uint32_t date, time;
    };
    // The date is 693594 plus the whole days, the time the fraction's size in milliseconds: -1.5
    // gives 693594 - 1 and 0.5 * 86400000 = 43200000. In the rounded cases 3.0 / 2048 is 126562.5
    // ms and goes to the even 126562, while 0.99999999999 rounds up to a full day and must carry
    // into the date.
    const Case cases[] = {
        {0.0, 693594, 0},
        {-1.5, 693593, 43200000},
        {1.25, 693595, 21600000},
        {-693593.0, 1, 0},
        {2958465.5, 3652059, 43200000},
        // Rounded to the millisecond, halves to even.
        {3.0 / 2048, 693594, 126562},
        {0.99999999999, 693595, 0},
    };
    for (const auto& c : cases) {
        const TTimeStamp ts = VR_DateTimeToTimeStamp2(c.v);
        EXPECT_EQ(ts.Date, c.date) << c.v;
        EXPECT_EQ(ts.Time, c.time) << c.v;
        EXPECT_EQ(VR_DateTimeToTimeStamp(c.v), c.time) << c.v;
    }
}

TEST(DateTimeStamp, BackToNumbersAndMilliseconds) {
    // The fractions are binary ones that make whole milliseconds, so the way back can be compared
    // for equality.
    const double values[] = {0.0, -1.5, 1.25, 45351.75, -693593.0, -1000.125, 2958465.5};
    for (const double v : values) {
        const TTimeStamp ts = VR_DateTimeToTimeStamp2(v);
        EXPECT_EQ(TimeStampToDateTime(ts), v);
        const TTimeStamp again = MSecsToTimeStamp(TimeStampToMSecs(ts));
        EXPECT_EQ(again.Date, ts.Date);
        EXPECT_EQ(again.Time, ts.Time);
    }
    EXPECT_EQ(TimeStampToMSecs(TTimeStamp{693594, 5}), 693594LL * 86400000 + 5);
    // The largest date needs a 64-bit product, and it must count as unsigned: read as signed it
    // would be -1 and the day number negative.
    const TTimeStamp max = TTimeStamp{0xFFFFFFFFu, 86399999u};
    EXPECT_EQ(TimeStampToMSecs(max), 4294967295LL * 86400000 + 86399999);
    EXPECT_GT(TimeStampToDateTime(max), 4.29e9);
}

TEST(DateMonths, IncAMonth) {
    struct Case {
        std::uint16_t y, m, d;
        std::int32_t n;
        std::uint16_t y2, m2, d2;
    };
    // The day is cut to the length of the target month, and a month outside 1 to 12 leaves the
    // date as it was. INT32_MAX is 7 months past whole years, so June becomes January; INT32_MIN
    // is 8 short of them, so June becomes October.
    const Case cases[] = {
        {2023, 1, 31, 1, 2023, 2, 28},    {2024, 1, 31, 1, 2024, 2, 29},    {2024, 3, 31, -1, 2024, 2, 29},
        {2024, 3, 31, -15, 2022, 12, 31}, {2024, 12, 15, 1, 2025, 1, 15},   {2024, 1, 15, -1, 2023, 12, 15},
        {2024, 5, 15, 0, 2024, 5, 15},    {2024, 5, 15, 24, 2026, 5, 15},   {2024, 5, 15, -29, 2021, 12, 15},
        {2024, 0, 15, 5, 2024, 0, 15},    {2024, 13, 15, -5, 2024, 13, 15},
        {2024, 1, 1, 12 * 8000, 10024, 1, 1},
        // Out of the 16-bit field the year becomes 0 instead of wrapping
        // around to 2024.
        {2024, 1, 1, 12 * 65536, 0, 1, 1}, {2024, 1, 1, -12 * 65536, 0, 1, 1},
        {2024, 6, 30, INT32_MAX, 0, 1, 30}, {2024, 6, 30, INT32_MIN, 0, 10, 30},
    };
    for (const auto& c : cases) {
        std::uint16_t y = c.y, m = c.m, d = c.d;
        VR_IncAMonth(&y, &m, &d, c.n);
        EXPECT_EQ(y, c.y2) << c.y << "-" << c.m << "-" << c.d << " by " << c.n;
        EXPECT_EQ(m, c.m2) << c.y << "-" << c.m << "-" << c.d << " by " << c.n;
        EXPECT_EQ(d, c.d2) << c.y << "-" << c.m << "-" << c.d << " by " << c.n;
    }
}

TEST(DateMonths, IncMonthKeepsTheTime) {
    const double v = VR_EncodeDateTime(2024, 3, 31, 10, 30, 0, 0);
    EXPECT_EQ(VR_IncMonth(v, -1), VR_EncodeDateTime(2024, 2, 29, 10, 30, 0, 0));
    EXPECT_EQ(VR_IncMonth(v, -15), VR_EncodeDateTime(2022, 12, 31, 10, 30, 0, 0));
    // Year 10024 cannot be encoded, so the date part becomes 0 and just the time is left: 10:30 is
    // 10.5 / 24 = 0.4375.
    EXPECT_EQ(VR_IncMonth(v, 12 * 8000), 0.4375);
    EXPECT_EQ(VR_IncMonth(v, 12 * 65536), 0.4375);
    const double old = VR_EncodeDateTime(1800, 1, 31, 6, 0, 0, 0);
    EXPECT_EQ(VR_IncMonth(old, 1), VR_EncodeDateTime(1800, 2, 28, 6, 0, 0, 0));
    // Below the range the date is 0000-00-00 and stays so.
    EXPECT_EQ(VR_IncMonth(-700000.25, 1), 0.25);
}

TEST(DateMonths, ReplaceTimeAndDate) {
    double v = 45351.75;
    VR_ReplaceTime(&v, 0.25);
    EXPECT_EQ(v, 45351.25);
    // Only the fraction of the new time counts, without its sign or whole days.
    VR_ReplaceTime(&v, -3.5);
    EXPECT_EQ(v, 45351.5);
    v = -10.75;
    VR_ReplaceTime(&v, 0.25);
    EXPECT_EQ(v, -10.25);
    v = -1.25;
    VR_ReplaceDate(&v, 10.75);
    EXPECT_EQ(v, 10.25);
    v = 10.25;
    // The kept time takes the sign of the new day: 06:00 on day -3 is -3.25, not -2.75.
    VR_ReplaceDate(&v, -3.0);
    EXPECT_EQ(v, -3.25);
    VR_ReplaceTime(nullptr, 1.0);
    VR_ReplaceDate(nullptr, 1.0);
}

}  // namespace
