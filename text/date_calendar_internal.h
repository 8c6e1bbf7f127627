// Pieces the calendar units share: the fields of a number decoded once, and
// conversions of reals to integers that never leave the target's range.
#pragma once

#include <cmath>
#include <cstdint>

#include "text/date_serial.h"

namespace date_calendar {

struct Fields {
    std::uint16_t year = 0, month = 0, day = 0;
    std::uint16_t hour = 0, minute = 0, second = 0, millisecond = 0;

    static Fields DateOf(double value) {
        Fields f;
        VR_DecodeDate(value, &f.year, &f.month, &f.day);
        return f;
    }
    static Fields TimeOf(double value) {
        Fields f;
        VR_DecodeTime(value, &f.hour, &f.minute, &f.second, &f.millisecond);
        return f;
    }
};

// The integer a real names, truncated; 0 for NaN and values outside int32.
inline std::int32_t ToInt32(double x) {
    return x > -2147483649.0 && x < 2147483648.0 ? static_cast<std::int32_t>(x) : 0;
}

// The same for int64.
inline std::int64_t ToInt64(double x) {
    return x >= -9223372036854775808.0 && x < 9223372036854775808.0 ? static_cast<std::int64_t>(x) : 0;
}

}  // namespace date_calendar
