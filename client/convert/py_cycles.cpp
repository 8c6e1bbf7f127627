/*
 * Maps period names to codes and back through two parallel tables. A name is first looked up as a
 * whole; only when no row matches is it read as a number with an optional unit letter, which gives
 * the any-length code and a length in seconds. The reverse lookup uses the tables alone, so it
 * cannot recover such a length.
 */
#include "client/convert/py_cycles.h"

#include <cstdlib>
#include <cstring>

namespace util {

// Row i here belongs to row i of gCycleValue, so a change must touch both tables and kCycleCount.
// A missing row would be a null pointer that strcmp then reads. Where digits follow an escape that
// could absorb them, the literal is split in two, because a hex escape takes in every hex digit
// after it.
const char* const gCycleList[kCycleCount] = {
    "\xC8\xD5\xCF\xDF",                                // 日线
    "\xD6\xDC\xCF\xDF",                                // 周线
    "\xD4\xC2\xCF\xDF",                                // 月线
    "\xBC\xBE\xCF\xDF",                                // 季线
    "\xB0\xEB\xC4\xEA\xCF\xDF",                        // 半年线
    "\xC4\xEA\xCF\xDF",                                // 年线
    "1\xB7\xD6\xD6\xD3\xCF\xDF",                       // 1分钟线
    "2\xB7\xD6\xD6\xD3\xCF\xDF",                       // 2分钟线
    "3\xB7\xD6\xD6\xD3\xCF\xDF",                       // 3分钟线
    "5\xB7\xD6\xD6\xD3\xCF\xDF",                       // 5分钟线
    "10\xB7\xD6\xD6\xD3\xCF\xDF",                      // 10分钟线
    "15\xB7\xD6\xD6\xD3\xCF\xDF",                      // 15分钟线
    "20\xB7\xD6\xD6\xD3\xCF\xDF",                      // 20分钟线
    "30\xB7\xD6\xD6\xD3\xCF\xDF",                      // 30分钟线
    "40\xB7\xD6\xD6\xD3\xCF\xDF",                      // 40分钟线
    "60\xB7\xD6\xD6\xD3\xCF\xDF",                      // 60分钟线
    "120\xB7\xD6\xD6\xD3\xCF\xDF",                     // 120分钟线
    "\xB3\xC9\xBD\xBB\xC3\xF7\xCF\xB8",                // 成交明细
    "1\xC3\xEB\xCF\xDF",                               // 1秒线
    "2\xC3\xEB\xCF\xDF",                               // 2秒线
    "3\xC3\xEB\xCF\xDF",                               // 3秒线
    "4\xC3\xEB\xCF\xDF",                               // 4秒线
    "5\xC3\xEB\xCF\xDF",                               // 5秒线
    "6\xC3\xEB\xCF\xDF",                               // 6秒线
    "10\xC3\xEB\xCF\xDF",                              // 10秒线
    "12\xC3\xEB\xCF\xDF",                              // 12秒线
    "15\xC3\xEB\xCF\xDF",                              // 15秒线
    "20\xC3\xEB\xCF\xDF",                              // 20秒线
    "30\xC3\xEB\xCF\xDF",                              // 30秒线
    "\xB0\xEB\xC3\xEB\xCF\xDF",                        // 半秒线
    "\xC8\xCE\xD2\xE2\xD6\xDC\xC6\xDA",                // 任意周期
    "\xC6\xDA\xBB\xF5" "30\xB7\xD6\xD6\xD3\xCF\xDF",   // 期货30分钟线
    "\xC6\xDA\xBB\xF5" "60\xB7\xD6\xD6\xD3\xCF\xDF",   // 期货60分钟线
};

// A missing entry would compile and read as 0, the code of the first row.
const std::int32_t gCycleValue[kCycleCount] = {
    0,    202,  203,  303,  306,  312,  1,    2,    3,    5,    10,   15,   20,   30,   40,   60,   120,
    1011, 2001, 2002, 2003, 2004, 2005, 2006, 2010, 2012, 2015, 2020, 2030, 2998, 2999, 3030, 3060,
};

namespace {

constexpr int kAnyCycle = 2999;

// Unlike isdigit, this accepts negative char values, which GBK bytes are where char is signed.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

int findCycleByName(const char* name, int* seconds) {
    if (name == nullptr) return -1;
    for (std::size_t i = 0; i < kCycleCount; ++i) {
        // A table hit leaves *seconds untouched, even for the row whose code is 2999.
        if (std::strcmp(name, gCycleList[i]) == 0) return gCycleValue[i];
    }
    const std::size_t len = std::strlen(name);
    if (len == 0) return -1;
    // Checks everything before the last character, so signs, blanks and decimal points are
    // refused: "1.5d" gives -1.
    for (std::size_t i = 0; i + 1 < len; ++i) {
        if (!IsDigit(name[i])) return -1;
    }
    const char last = name[len - 1];
    // The count wraps to 32 bits as the server reads it.
    const auto count = static_cast<std::uint32_t>(std::strtol(name, nullptr, 10));
    std::uint32_t length = 0;
    if (last == 's' || last == 'S' || IsDigit(last)) {
        length = count;
    } else if (last == 'd' || last == 'D') {
        // Unsigned, so overflow wraps by definition: "2d" is 172800, while "49711d" wraps to
        // 63104.
        length = count * 86400u;
    } else {
        return -1;
    }
    // A length of 2^31 or more comes out negative: "25000d" is 2160000000 seconds, stored as
    // -2134967296.
    if (seconds != nullptr) *seconds = static_cast<int>(length);
    return kAnyCycle;
}

const char* findNameByCycle(int code) {
    if (code == gCycleValue[0]) return gCycleList[0];
    for (std::size_t i = 1; i < kCycleCount; ++i) {
        if (gCycleValue[i] == code) return gCycleList[i];
    }
    return nullptr;
}

}  // namespace util
