/*
 * Checks the pk_date conversions between calendar fields, day serials and time stamps. Encoding is
 * compared with the VR_ functions, which must give identical results for valid and invalid dates
 * alike. Decoding is checked against fixed values, because here half a millisecond rounds away
 * from zero. In a serial the whole part counts days from 1899-12-30 and the fraction is the time
 * of day, taken by magnitude even when the serial is negative.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "text/date_serial.h"
#include "text/pk_date.h"

namespace {

TEST(PkDate, EncodersMatchTheMainCopy) {
    // Besides the first and last dates, the list holds ones that do not exist: 1900 was no leap
    // year, April has 30 days, and there is no year 0.
    const std::uint16_t dates[][3] = {{1899, 12, 30}, {1, 1, 1}, {9999, 12, 31}, {2024, 2, 29}, {1900, 2, 29},
                                      {0, 1, 1},      {2024, 4, 31}, {1800, 1, 1}};
    for (const auto& d : dates) {
        EXPECT_EQ(pk_date::EncodeDDate(d[0], d[1], d[2]), VR_EncodeDate(d[0], d[1], d[2]));
        // Both outputs start equal, so for a refused date the comparison shows whether both copies
        // leave or set the output alike.
        double a = -7, b = -7;
        EXPECT_EQ(pk_date::TryEncodeDDate(d[0], d[1], d[2], &a), VR_TryEncodeDate(d[0], d[1], d[2], &b));
        EXPECT_EQ(a, b);
        for (const std::uint16_t hour : {0, 12, 23, 24}) {
            EXPECT_EQ(pk_date::EncodeDTime(d[0], d[1], d[2], hour, 30, 15, 500),
                      VR_EncodeDateTime(d[0], d[1], d[2], hour, 30, 15, 500));
        }
        const TDateStruct ds{d[0], d[1], d[2]};
        EXPECT_EQ(pk_date::EncodeDDateFromStruct(&ds), VR_EncodeDDateFromStruct(&ds));
        const TDateTimeStruct dts{d[0], d[1], d[2], 6, 0, 0, 1};
        EXPECT_EQ(pk_date::EncodeDTimeFromStruct(&dts), VR_EncodeDTimeFromStruct(&dts));
    }
    double t = -1;
    EXPECT_FALSE(pk_date::TryEncodeTime(24, 0, 0, 0, &t));
    EXPECT_EQ(t, -1);
    EXPECT_TRUE(pk_date::TryEncodeTime(18, 0, 0, 0, &t));
    EXPECT_EQ(t, 0.75);
    // For a negative day the time is subtracted: -1.25 is 6:00 on day -1, whereas a plain sum
    // would give -0.75.
    EXPECT_EQ(pk_date::ComposeDateTime(-1.0, 0.25), -1.25);
}

TEST(PkDate, DecodeDTimeRoundsHalvesAwayFromZero) {
    struct Case {
        double v;
        TDateTimeStruct want;
    };
    // 86399999.6 ms rounds up to a full day, so the date carries from 29 February to 1 March.
    // Serial -693594 lies just before 0001-01-01 and gives all zeros, as do NaN and huge values.
    // 2958466.5 is past the last day, 2958465, and is held at 9999-12-31 while its noon is kept.
    const Case cases[] = {
        {-1.25, {1899, 12, 29, 6, 0, 0, 0}},
        {45351.75, {2024, 2, 29, 18, 0, 0, 0}},
        // 126562.5 ms: the main copy gives .562, this one .563.
        {3.0 / 2048, {1899, 12, 30, 0, 2, 6, 563}},
        {-3.0 / 2048, {1899, 12, 30, 0, 2, 6, 563}},
        {45351.0 + 86399999.6 / 86400000.0, {2024, 3, 1, 0, 0, 0, 0}},
        {-693594.0, {0, 0, 0, 0, 0, 0, 0}},
        {2958466.5, {9999, 12, 31, 12, 0, 0, 0}},
        {std::nan(""), {0, 0, 0, 0, 0, 0, 0}},
        {std::numeric_limits<double>::infinity(), {0, 0, 0, 0, 0, 0, 0}},
        {1e300, {0, 0, 0, 0, 0, 0, 0}},
        {-std::numeric_limits<double>::infinity(), {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        TDateTimeStruct got;
        // The fill makes a field that the call leaves unwritten visible, notably where zeros are
        // expected.
        std::memset(&got, 0x5A, sizeof got);
        pk_date::DecodeDTime(c.v, &got.year, &got.month, &got.day, &got.hour, &got.minute, &got.second,
                             &got.millisecond);
        EXPECT_EQ(got.year, c.want.year) << c.v;
        EXPECT_EQ(got.month, c.want.month) << c.v;
        EXPECT_EQ(got.day, c.want.day) << c.v;
        EXPECT_EQ(got.hour, c.want.hour) << c.v;
        EXPECT_EQ(got.minute, c.want.minute) << c.v;
        EXPECT_EQ(got.second, c.want.second) << c.v;
        EXPECT_EQ(got.millisecond, c.want.millisecond) << c.v;
        TDateTimeStruct viaStruct{};
        pk_date::DecodeDTimeToStruct(c.v, &viaStruct);
        EXPECT_EQ(std::memcmp(&viaStruct, &got, sizeof got), 0) << c.v;
    }
    std::uint16_t h, n, s, z;
    pk_date::DecodeTime(-1.25, &h, &n, &s, &z);
    EXPECT_EQ(h, 6);
    TDateStruct d{};
    pk_date::DecodeDDateToStruct(-1.25, &d);
    EXPECT_EQ(d.day, 29);
}

TEST(PkDate, TimeStampsRoundHalvesAwayFromZero) {
    const TTimeStamp ts = pk_date::DateTimeToTimeStamp2(3.0 / 2048);
    // Date counts days with 0001-01-01 as 1, so serial 0 is 693594. Time is in milliseconds since
    // midnight.
    EXPECT_EQ(ts.Date, 693594u);
    EXPECT_EQ(ts.Time, 126563u);
    // This form returns the time part alone.
    EXPECT_EQ(pk_date::DateTimeToTimeStamp(3.0 / 2048), 126563);
    const TTimeStamp neg = pk_date::DateTimeToTimeStamp2(-1.5);
    EXPECT_EQ(neg.Date, 693593u);
    EXPECT_EQ(neg.Time, 43200000u);
    const TTimeStamp nan = pk_date::DateTimeToTimeStamp2(std::nan(""));
    EXPECT_EQ(nan.Date, 0u);
    EXPECT_EQ(nan.Time, 0u);
    // For a value far out of range no particular time is required, only a repeatable one below the
    // 86400000 ms of a day.
    EXPECT_EQ(pk_date::DateTimeToTimeStamp(1e300), pk_date::DateTimeToTimeStamp(1e300));
    EXPECT_LT(pk_date::DateTimeToTimeStamp(1e300), 86400000);
}

}  // namespace
