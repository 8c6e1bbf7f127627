#include "text/date_clock.h"

#include <cmath>
#include <sys/time.h>

#include "text/date_serial.h"
#include "text/date_serial_core.h"

namespace {

// The day number of a broken-down local date, checked before the fields are
// narrowed; 0.0 for a year outside 1..9999.
double LocalDate(const std::tm& tm) {
    const long year = static_cast<long>(tm.tm_year) + 1900;
    if (year < 1 || year > 9999) return 0.0;
    return VR_EncodeDate(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(tm.tm_mon + 1),
                         static_cast<std::uint16_t>(tm.tm_mday));
}

double LocalTimeOfDay(const std::tm& tm, long usec) {
    return VR_EncodeTime(static_cast<std::uint16_t>(tm.tm_hour), static_cast<std::uint16_t>(tm.tm_min),
                         static_cast<std::uint16_t>(tm.tm_sec), static_cast<std::uint16_t>(usec / 1000));
}

bool LocalNow(std::tm& tm, long& usec) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    usec = tv.tv_usec;
    const std::time_t now = tv.tv_sec;
    return localtime_r(&now, &tm) != nullptr;
}

}  // namespace

double VR_Now() {
    std::tm tm{};
    long usec = 0;
    if (!LocalNow(tm, usec)) return 0.0;
    return LocalDate(tm) + LocalTimeOfDay(tm, usec);
}

double VR_Date() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (!localtime_r(&now, &tm)) return 0.0;
    return LocalDate(tm);
}

double VR_Time() {
    std::tm tm{};
    long usec = 0;
    if (!LocalNow(tm, usec)) return 0.0;
    return LocalTimeOfDay(tm, usec);
}

std::uint16_t VR_CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (!localtime_r(&now, &tm)) return 0;
    return static_cast<std::uint16_t>(tm.tm_year + 1900);
}

double VR_OffsetFromUTC() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (!localtime_r(&now, &tm)) return 0.0;
    return static_cast<double>(tm.tm_gmtoff) / kSecsPerDay;
}

double VR_FileDateToDateTime(std::time_t seconds) {
    std::tm tm{};
    if (!localtime_r(&seconds, &tm)) return 0.0;
    const long year = static_cast<long>(tm.tm_year) + 1900;
    if (year < 1 || year > 9999) return 0.0;
    return VR_EncodeDateTime(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(tm.tm_mon + 1),
                             static_cast<std::uint16_t>(tm.tm_mday), static_cast<std::uint16_t>(tm.tm_hour),
                             static_cast<std::uint16_t>(tm.tm_min), static_cast<std::uint16_t>(tm.tm_sec), 0);
}

std::time_t VR_DateTimeToFileDate(double value) {
    std::uint16_t year, month, day, hour, minute, second, millisecond;
    VR_DecodeDateTime(value, &year, &month, &day, &hour, &minute, &second, &millisecond);
    std::tm tm{};
    tm.tm_sec = second;
    tm.tm_min = minute;
    tm.tm_hour = hour;
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

double VR_CTimeToDTime64(std::int64_t seconds) {
    return static_cast<double>(seconds) / kSecsPerDay + kUnixDateDelta + VR_OffsetFromUTC();
}

double VR_CTimeToDTime(std::int32_t seconds) {
    return VR_CTimeToDTime64(seconds);
}

std::int64_t VR_DTimeToCTime64(double value) {
    constexpr double kInt64Limit = 9223372036854775808.0;
    const double s = std::trunc(date_core::RoundHalfEven((value - VR_OffsetFromUTC() - kUnixDateDelta) * kSecsPerDay));
    if (!(s >= -kInt64Limit && s < kInt64Limit)) return 0;
    return static_cast<std::int64_t>(s);
}

std::int64_t VR_DTimeToCTime(double value) {
    return VR_DTimeToCTime64(value);
}
