/*
 * Checks the table of period names and codes and the lookups over it. The rows below are written
 * in UTF-8 and converted to GBK, then compared with the table by position and looked up in both
 * directions. Texts that name no row may still give a length in seconds or days, which yields code
 * 2999 and the length through the out parameter.
 */
#include "client/convert/py_cycles.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "text/charset.h"

namespace {

struct Period {
    const char* utf8;
    int code;
};

// Row order matters: lookups scan the rows in this order.
const Period kRows[] = {
    {"日线", 0},          {"周线", 202},        {"月线", 203},        {"季线", 303},          {"半年线", 306},
    {"年线", 312},        {"1分钟线", 1},       {"2分钟线", 2},       {"3分钟线", 3},         {"5分钟线", 5},
    {"10分钟线", 10},     {"15分钟线", 15},     {"20分钟线", 20},     {"30分钟线", 30},       {"40分钟线", 40},
    {"60分钟线", 60},     {"120分钟线", 120},   {"成交明细", 1011},   {"1秒线", 2001},        {"2秒线", 2002},
    {"3秒线", 2003},      {"4秒线", 2004},      {"5秒线", 2005},      {"6秒线", 2006},        {"10秒线", 2010},
    {"12秒线", 2012},     {"15秒线", 2015},     {"20秒线", 2020},     {"30秒线", 2030},       {"半秒线", 2998},
    {"任意周期", 2999},   {"期货30分钟线", 3030}, {"期货60分钟线", 3060},
};

std::string Gbk(const char* utf8) {
    return UTF8ToMulti(utf8, 0);
}

TEST(CycleTable, RowsHoldTheGbkNamesAndCodesInOrder) {
    // Both arrays are indexed by the same counter, so their lengths must agree before the loop may
    // run.
    static_assert(std::size(kRows) == util::kCycleCount);
    for (std::size_t i = 0; i < util::kCycleCount; ++i) {
        EXPECT_EQ(util::gCycleList[i], Gbk(kRows[i].utf8)) << "row " << i;
        EXPECT_EQ(util::gCycleValue[i], kRows[i].code) << "row " << i;
    }
}

TEST(CycleTable, NamesAndCodesLookUpBothWays) {
    for (const auto& row : kRows) {
        // A marker that no case here expects as a length, so any write to seconds shows up.
        int seconds = -7;
        const std::string name = Gbk(row.utf8);
        EXPECT_EQ(util::findCycleByName(name.c_str(), &seconds), row.code) << row.utf8;
        EXPECT_EQ(seconds, -7) << "a named period leaves seconds alone: " << row.utf8;
        const char* back = util::findNameByCycle(row.code);
        ASSERT_NE(back, nullptr) << row.code;
        EXPECT_EQ(back, name);
    }
    EXPECT_EQ(util::findNameByCycle(7), nullptr);
    EXPECT_EQ(util::findNameByCycle(-1), nullptr);
}

TEST(CycleTable, LengthsInSecondsOrDaysGiveTheAnyPeriod) {
    struct Case {
        const char* name;
        int code;
        int seconds;  // expected when code is 2999
    };
    // The unit may be missing, and no digits count as zero. "2d" gives 2 * 86400 = 172800; 30000
    // days make 2592000000, which wraps to -1702967296.
    const Case cases[] = {
        {"15s", 2999, 15},      {"15S", 2999, 15}, {"15", 2999, 15}, {"2d", 2999, 172800}, {"2D", 2999, 172800},
        {"s", 2999, 0},         {"7", 2999, 7},    {"0s", 2999, 0},
        // 30000 days overflow 32 bits the way the server's arithmetic does.
        {"30000d", 2999, static_cast<int>(30000u * 86400u)},
        {"1x", -1, 0},          {"a5", -1, 0},     {"", -1, 0},      {"1 5s", -1, 0},        {"-5s", -1, 0},
        {"5m", -1, 0},
    };
    for (const auto& c : cases) {
        int seconds = -7;
        EXPECT_EQ(util::findCycleByName(c.name, &seconds), c.code) << c.name;
        // A refused text must leave the marker in place; the seconds column is ignored for those
        // rows.
        EXPECT_EQ(seconds, c.code == 2999 ? c.seconds : -7) << c.name;
    }
    EXPECT_EQ(util::findCycleByName(nullptr, nullptr), -1);
    EXPECT_EQ(util::findCycleByName("9s", nullptr), 2999);
}

}  // namespace
