// Month increments and replacing the date or time of a day-count number.
#include <cmath>

#include "text/date_serial.h"

void VR_IncAMonth(std::uint16_t* year, std::uint16_t* month, std::uint16_t* day, std::int32_t months) {
    if (!year || !month || !day) return;
    if (*month < 1 || *month > 12) return;
    std::int64_t y = *year + months / 12;
    std::int64_t m = *month + months % 12;
    if (m < 1 || m > 12) {
        if (months < 0) {
            y -= 1;
            m += 12;
        } else {
            y += 1;
            m -= 12;
        }
    }
    // A year beyond the 16-bit field becomes 0 (invalid) rather than wrapping
    // around into a valid year.
    if (y < 0 || y > 0xFFFF) y = 0;
    *year = static_cast<std::uint16_t>(y);
    *month = static_cast<std::uint16_t>(m);
    const std::uint16_t length = MonthDays[IsLeapYear(*year)][*month - 1];
    if (*day > length) *day = length;
}

double VR_IncMonth(double value, std::int32_t months) {
    std::uint16_t y, m, d;
    VR_DecodeDate(value, &y, &m, &d);
    VR_IncAMonth(&y, &m, &d, months);
    double result = VR_EncodeDate(y, m, d);
    VR_ReplaceTime(&result, value);
    return result;
}

void VR_ReplaceTime(double* value, double time) {
    if (!value) return;
    const double date = std::trunc(*value);
    const double t = std::fabs(time - std::trunc(time));
    *value = date < 0 ? date - t : date + t;
}

void VR_ReplaceDate(double* value, double date) {
    if (!value) return;
    double result = date;
    VR_ReplaceTime(&result, *value);
    *value = result;
}
