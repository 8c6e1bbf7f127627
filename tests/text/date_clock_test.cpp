#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "text/date_clock.h"
#include "text/date_serial.h"

namespace {

// Pins the process time zone for one test and restores it afterwards.
class DateClock : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (tz) oldTz_ = tz;
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void Zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(DateClock, OffsetAndUnixTimes) {
    Zone("UTC0");
    EXPECT_EQ(VR_OffsetFromUTC(), 0.0);
    EXPECT_EQ(VR_CTimeToDTime64(0), 25569.0);
    EXPECT_EQ(VR_CTimeToDTime64(86400 + 43200), 25570.5);
    EXPECT_EQ(VR_CTimeToDTime(-86400), 25568.0);
    EXPECT_EQ(VR_DTimeToCTime64(25570.5), 86400 + 43200);
    EXPECT_EQ(VR_DTimeToCTime(0.0), -25569LL * 86400);

    Zone("CST-8");
    EXPECT_DOUBLE_EQ(VR_OffsetFromUTC(), 8.0 / 24);
    EXPECT_DOUBLE_EQ(VR_CTimeToDTime64(0), 25569.0 + 8.0 / 24);
    EXPECT_EQ(VR_DTimeToCTime64(25569.5), 4 * 3600);
    for (const std::int64_t t : {0LL, 1700000000LL, -1234567LL, 253402300799LL})
        EXPECT_EQ(VR_DTimeToCTime64(VR_CTimeToDTime64(t)), t) << t;
}

TEST_F(DateClock, UnixSecondsOutOfRangeAreRefused) {
    Zone("UTC0");
    const double inf = INFINITY;
    for (const double v : {std::nan(""), inf, -inf, 1e300, -1e300, 1.1e14})
        EXPECT_EQ(VR_DTimeToCTime64(v), INT64_MIN) << v;
    // The largest whole count of seconds still converts.
    EXPECT_GT(VR_DTimeToCTime64(1e14), 0);
}

TEST_F(DateClock, FileDates) {
    Zone("UTC0");
    EXPECT_EQ(VR_FileDateToDateTime(0), 25569.0);
    EXPECT_EQ(VR_FileDateToDateTime(1709208000), VR_EncodeDateTime(2024, 2, 29, 12, 0, 0, 0));
    EXPECT_EQ(VR_DateTimeToFileDate(25569.5), 43200);
    // Milliseconds are dropped.
    EXPECT_EQ(VR_DateTimeToFileDate(VR_EncodeDateTime(2024, 2, 29, 12, 0, 0, 999)), 1709208000);
    Zone("CST-8");
    EXPECT_DOUBLE_EQ(VR_FileDateToDateTime(0), 25569.0 + 8.0 / 24);
    EXPECT_EQ(VR_DateTimeToFileDate(VR_EncodeDateTime(2024, 2, 29, 20, 0, 0, 0)), 1709208000);

    // Times whose local year has no day number give the zero date; a year
    // past 65535 must not wrap around into a valid one.
    Zone("UTC0");
    EXPECT_EQ(VR_FileDateToDateTime(253402300800LL), VR_ZERO_DATE);  // 10000-01-01
    EXPECT_EQ(VR_FileDateToDateTime(static_cast<std::time_t>(67560 - 1970) * 31556952), VR_ZERO_DATE);
    EXPECT_EQ(VR_FileDateToDateTime(INT64_MAX), VR_ZERO_DATE);
    EXPECT_EQ(VR_FileDateToDateTime(INT64_MIN), VR_ZERO_DATE);
    // A number without a date has no file time (mktime would make one up
    // from year 0, month 0).
    for (const double v : {VR_ZERO_DATE, -1e6, std::nan(""), static_cast<double>(INFINITY), 1e300})
        EXPECT_EQ(VR_DateTimeToFileDate(v), -1) << v;
}

TEST_F(DateClock, NowDateTimeAndYearAgree) {
    Zone("CST-8");
    const double unixNow = VR_CTimeToDTime64(std::time(nullptr));
    const double now = VR_Now();
    EXPECT_NEAR(now, unixNow, 5.0 / 86400);
    const double today = VR_Date();
    EXPECT_EQ(today, std::trunc(today));
    EXPECT_LE(std::fabs(today - std::trunc(now)), 1.0);
    const double time = VR_Time();
    EXPECT_GE(time, 0.0);
    EXPECT_LT(time, 1.0);
    std::uint16_t y, m, d;
    VR_DecodeDate(now, &y, &m, &d);
    EXPECT_EQ(VR_CurrentYear(), y);
}

}  // namespace
