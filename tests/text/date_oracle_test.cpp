// Day-count numbers against Python's datetime over the whole date range, and
// the Unix conversions against time.localtime and mktime across
// daylight-saving changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "tests/text/python_oracle.h"
#include "tests/text/zone_guard.h"
#include "text/date_clock.h"
#include "text/date_serial.h"
#include "text/pk_date.h"

namespace {

using u16 = std::uint16_t;

TEST(DateOracle, EveryDayOfTheRange) {
    const auto days = OracleRecords<std::uint32_t>(RunOracle("dates.py", "serials"));
    ASSERT_EQ(days.size(), 2958465u + 693593u + 1u);
    int failures = 0;
    for (std::size_t i = 0; i < days.size() && failures < 10; ++i) {
        const std::int32_t n = -693593 + static_cast<std::int32_t>(i);
        const unsigned rec = days[i];
        const u16 wd = rec >> 23, y = rec >> 9 & 0x3FFF, m = rec >> 5 & 0xF, d = rec & 0x1F;
        // A time of day on either side of the date leaves the date alone; a
        // negative number keeps its date in the integer part.
        const double evening = n < 0 ? n - 0.75 : n + 0.75;
        u16 gy = 0, gm = 0, gd = 0, gwd = 0, py = 0, pm = 0, pd = 0;
        VR_DecodeDateFully(evening, &gy, &gm, &gd, &gwd);
        pk_date::DecodeDDate(n, &py, &pm, &pd);
        const bool ok = gy == y && gm == m && gd == d && gwd == wd && py == y && pm == m && pd == d &&
                        VR_EncodeDate(y, m, d) == n && VR_DayOfWeek(n) == wd &&
                        VR_DateToIntDay(n) == y * 10000 + m * 100 + d;
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "day " << n << ": Python has " << y << "-" << m << "-" << d << " weekday " << wd
                          << ", decoded " << gy << "-" << gm << "-" << gd << " weekday " << gwd;
        }
    }
}

struct LocalFields {
    std::int64_t t;
    int y, m, d, h, n, s;
    std::int64_t later;
};

TEST(DateOracle, UnixTimesFollowTheOffsetOfTheirInstant) {
    // Zones without daylight saving, and one with it, around both changes of
    // 2024 and over the whole year in steps that are not whole hours.
    const struct {
        const char* zone;
        const char* range;
    } runs[] = {
        {"UTC0", "1704067200 1735689600 86399"},
        {"CST-8", "-62135596800 253402300799 7777777"},  // 0001 to 9999
        {kCentralEurope, "1711839600 1711854000 900"},  // 2024-03-30 23:00 .. 03-31 03:00 UTC
        {kCentralEurope, "1729980000 1729994400 900"},  // 2024-10-26 22:00 .. 10-27 02:00 UTC
        {kCentralEurope, "1704067200 1735689600 86399"},
    };
    for (const auto& run : runs) {
        ZoneGuard zone(run.zone);
        for (const std::string& line : OracleLines(RunOracle("dates.py", std::string("localtime ") + run.range))) {
            LocalFields f{};
            std::istringstream in(line);
            in >> f.t >> f.y >> f.m >> f.d >> f.h >> f.n >> f.s >> f.later;
            const double local = VR_CTimeToDTime64(f.t);
            u16 y, m, d, h, n, s, z;
            VR_DecodeDateTime(local, &y, &m, &d, &h, &n, &s, &z);
            EXPECT_TRUE(y == f.y && m == f.m && d == f.d && h == f.h && n == f.n && s == f.s && z == 0)
                << run.zone << " t=" << f.t << ": expected " << line << ", got " << y << "-" << m << "-" << d << " "
                << h << ":" << n << ":" << s << "." << z;
            // Back to the same instant, or to the later of two that the
            // clock shows alike.
            EXPECT_EQ(VR_DTimeToCTime64(local), f.later) << run.zone << " " << line;
        }
    }
}

TEST(DateOracle, LocalTimesReadAsMktimeReadsThem) {
    // Every half hour of the days the clocks change, the skipped hour (read
    // with the offset before the change) included; the repeated hour is left
    // to the test above.
    ZoneGuard zone(kCentralEurope);
    for (const char* day : {"2024 3 31 24", "2024 10 27 24", "2024 7 1 2"}) {
        for (const std::string& line : OracleLines(RunOracle("dates.py", std::string("mktime ") + day))) {
            int y, m, d, h, n;
            std::int64_t t;
            std::istringstream in(line);
            in >> y >> m >> d >> h >> n >> t;
            const double local = VR_EncodeDateTime(y, m, d, h, n, 0, 0);
            EXPECT_EQ(VR_DTimeToCTime64(local), t) << line;
            EXPECT_EQ(VR_DateTimeToFileDate(local), t) << line;
        }
    }
}

}  // namespace
