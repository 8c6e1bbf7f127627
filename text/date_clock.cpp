#include "text/date_clock.h"

#include <cmath>
#include <sys/time.h>

#include "runtime/libc_calls.h"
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

// 0000-12-31 00:00 to 1970-01-01 00:00 in milliseconds: where a time
// stamp's count starts, seen from the Unix epoch.
constexpr std::int64_t kStampEpochMs = (kTimeStampDateDelta + static_cast<std::int64_t>(kUnixDateDelta)) * kMSecsPerDay;

// The seconds since 1970-01-01 00:00 that a day-count number names, counted
// on its own clock (no zone), rounded half to even; false when they are NaN
// or outside 64 bits.
bool LocalSeconds(double value, std::int64_t* out) {
    constexpr double kInt64Limit = 9223372036854775808.0;
    double s;
    if (value >= 0) {
        s = std::trunc(date_core::RoundHalfEven((value - kUnixDateDelta) * kSecsPerDay));
    } else {
        std::int64_t ms;
        if (!date_clock::ToEpochMs(value, ms)) return false;
        s = std::trunc(date_core::RoundHalfEven(static_cast<double>(ms) / 1000.0));
    }
    if (!(s >= -kInt64Limit && s < kInt64Limit)) return false;
    *out = static_cast<std::int64_t>(s);
    return true;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The instant whose local clock reads `local` seconds. A local time with one
// consistent offset has one answer (the later of two in the hour a clock
// change repeats); one that a change skips is read with the offset in force
// before it, the smaller of the two. kNoUnixTime when the sum leaves 64 bits.
std::int64_t LocalToUnix(std::int64_t local) {
    std::int64_t t;
    const long first = date_clock::OffsetAt(local);
    if (__builtin_sub_overflow(local, static_cast<std::int64_t>(first), &t)) return kNoUnixTime;
    const long second = date_clock::OffsetAt(t);
    if (second == first) return t;
    if (__builtin_sub_overflow(local, static_cast<std::int64_t>(second), &t)) return kNoUnixTime;
    if (date_clock::OffsetAt(t) == second) return t;
    if (__builtin_sub_overflow(local, static_cast<std::int64_t>(first < second ? first : second), &t))
        return kNoUnixTime;
    return t;
}

bool LocalNow(std::tm& tm, long& usec) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    usec = tv.tv_usec;
    const std::time_t now = tv.tv_sec;
    return LocalTime(&now, &tm) != nullptr;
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
    if (!LocalTime(&now, &tm)) return 0.0;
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
    if (!LocalTime(&now, &tm)) return 0;
    return static_cast<std::uint16_t>(tm.tm_year + 1900);
}

double VR_OffsetFromUTC() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (!LocalTime(&now, &tm)) return 0.0;
    return static_cast<double>(tm.tm_gmtoff) / kSecsPerDay;
}

double VR_FileDateToDateTime(std::time_t seconds) {
    std::tm tm{};
    if (!LocalTime(&seconds, &tm)) return VR_ZERO_DATE;
    const long year = static_cast<long>(tm.tm_year) + 1900;
    if (year < 1 || year > 9999) return VR_ZERO_DATE;
    return VR_EncodeDateTime(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(tm.tm_mon + 1),
                             static_cast<std::uint16_t>(tm.tm_mday), static_cast<std::uint16_t>(tm.tm_hour),
                             static_cast<std::uint16_t>(tm.tm_min), static_cast<std::uint16_t>(tm.tm_sec), 0);
}

std::time_t VR_DateTimeToFileDate(double value) {
    std::uint16_t year, month, day, hour, minute, second, millisecond;
    VR_DecodeDateTime(value, &year, &month, &day, &hour, &minute, &second, &millisecond);
    // mktime would carry year 0, month 0 into a real instant.
    if (year == 0) return -1;
    std::tm tm{};
    tm.tm_sec = second;
    tm.tm_min = minute;
    tm.tm_hour = hour;
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    tm.tm_isdst = -1;
    return MakeLocalTime(&tm);
}

double VR_CTimeToDTime64(std::int64_t seconds) {
    const long offset = date_clock::OffsetAt(seconds);
    std::int64_t ms;
    if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &ms) ||
        __builtin_add_overflow(ms, static_cast<std::int64_t>(offset) * 1000, &ms))
        return VR_ZERO_DATE;
    return date_clock::FromEpochMs(ms);
}

double VR_CTimeToDTime(std::int32_t seconds) {
    return VR_CTimeToDTime64(seconds);
}

std::int64_t VR_DTimeToCTime64(double value) {
    std::int64_t local;
    if (!LocalSeconds(value, &local)) return kNoUnixTime;
    return LocalToUnix(local);
}

std::int64_t VR_DTimeToCTime(double value) {
    return VR_DTimeToCTime64(value);
}

namespace date_clock {

long OffsetAt(std::int64_t unixSeconds) {
    const std::time_t t = unixSeconds;
    std::tm tm{};
    if (LocalTime(&t, &tm)) return tm.tm_gmtoff;
    const std::time_t now = std::time(nullptr);
    return LocalTime(&now, &tm) ? tm.tm_gmtoff : 0;
}

bool ToEpochMs(double value, std::int64_t& ms) {
    TTimeStamp ts;
    if (!date_core::TryTimeStamp(value, date_core::RoundHalfEven, ts)) return false;
    ms = TimeStampToMSecs(ts) - kStampEpochMs;
    return true;
}

double FromEpochMs(std::int64_t ms) {
    std::int64_t stamp;
    if (__builtin_add_overflow(ms, kStampEpochMs, &stamp) || stamp < 0 ||
        stamp / kMSecsPerDay > static_cast<std::int64_t>(UINT32_MAX))
        return VR_ZERO_DATE;
    return TimeStampToDateTime(MSecsToTimeStamp(stamp));
}

double UtcMsToLocal(std::int64_t utcMs) {
    const long offset = OffsetAt(FloorDiv(utcMs, 1000));
    std::int64_t local;
    if (__builtin_add_overflow(utcMs, static_cast<std::int64_t>(offset) * 1000, &local)) return VR_ZERO_DATE;
    return FromEpochMs(local);
}

double UtcToLocal(double utc) {
    std::int64_t ms;
    // A number with no instant of its own (NaN, far out of range) has no
    // local time either.
    if (!ToEpochMs(utc, ms)) return VR_ZERO_DATE;
    return UtcMsToLocal(ms);
}

double OffsetAtLocal(double local) {
    std::int64_t seconds;
    if (!LocalSeconds(local, &seconds)) return static_cast<double>(OffsetAt(std::time(nullptr))) / kSecsPerDay;
    const std::int64_t instant = LocalToUnix(seconds);
    return static_cast<double>(OffsetAt(instant)) / kSecsPerDay;
}

}  // namespace date_clock
