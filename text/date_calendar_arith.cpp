// Differences, spans, adding units, replacing fields, comparing, and today.
#include <cmath>

#include "runtime/lvalue_access.h"
#include "text/date_calendar.h"
#include "text/date_calendar_internal.h"
#include "text/date_clock.h"
#include "text/date_serial.h"
#include "text/date_serial_core.h"

namespace {

constexpr double kMsPerYear = 31557600000.0;   // 365.25 days
constexpr double kMsPerMonth = 2629800000.0;   // 30.4375 days

// A number without a time stamp, or a move that leaves the stamp's range,
// gives the zero date.
double IncMilliSecondChecked(double value, std::int64_t n) {
    TTimeStamp ts;
    if (!date_core::TryTimeStamp(value, date_core::RoundHalfEven, ts)) return VR_ZERO_DATE;
    std::int64_t t;
    // Whole days and the milliseconds of the day make one count, so a move across midnight carries
    // into the date by itself. The builtin returns true when the sum leaves 64 bits, and t is read
    // only after it returned false.
    if (__builtin_add_overflow(static_cast<std::int64_t>(ts.Date) * kMSecsPerDay + ts.Time, n, &t))
        return VR_ZERO_DATE;
    // Before 0000-12-31 00:00 there is no time stamp to land on.
    if (t < 0 || t / kMSecsPerDay > static_cast<std::int64_t>(UINT32_MAX)) return VR_ZERO_DATE;
    return TimeStampToDateTime(MSecsToTimeStamp(t));
}

// Turns n units into milliseconds and checks that product before IncMilliSecondChecked checks the
// sum: three hours become 10800000. A negative n moves back.
double IncScaled(double value, std::int64_t n, std::int64_t msPerUnit) {
    std::int64_t ms;
    if (__builtin_mul_overflow(n, msPerUnit, &ms)) return VR_ZERO_DATE;
    return IncMilliSecondChecked(value, ms);
}

int Sign(std::int64_t a, std::int64_t b) { return a == b ? 0 : b > a ? -1 : 1; }

}  // namespace

std::int64_t VR_MilliSecondsBetween(double a, double b) {
    // From 0 on, the distance scaled to milliseconds is the time itself: 2.5 and 1.25 give 1.25 *
    // 86400000 = 108000000. A NaN fails this test and goes on to the time stamps.
    if (a >= 0 && b >= 0)
        return date_calendar::ToInt64(VRQ_Round(std::fabs(a - b) * static_cast<double>(kMSecsPerDay)));
    // Before 1899-12-30 a number subtracts its time of day, so the distance
    // between two numbers is not the time between them: take it from their
    // time stamps, which count forward.
    TTimeStamp x, y;
    if (!date_core::TryTimeStamp(a, date_core::RoundHalfEven, x) ||
        !date_core::TryTimeStamp(b, date_core::RoundHalfEven, y))
        return 0;
    // -1.25 is 1899-12-29 06:00 and 1.25 is 1899-12-31 06:00: the stamps are two days apart,
    // 172800000, where the numbers differ by 2.5.
    const std::int64_t d = TimeStampToMSecs(x) - TimeStampToMSecs(y);
    return d < 0 ? -d : d;
}

// Counts full average years, not calendar anniversaries: 2021-01-01 to 2022-01-01 is 365 days,
// 0.9993 of a year, and truncates to 0, while the 366 days from 2020-01-01 to 2021-01-01 give 1.
std::int32_t VR_YearsBetween(double a, double b) {
    return date_calendar::ToInt32(std::trunc(static_cast<double>(VR_MilliSecondsBetween(a, b)) / kMsPerYear));
}
std::int32_t VR_MonthsBetween(double a, double b) {
    return date_calendar::ToInt32(std::trunc(static_cast<double>(VR_MilliSecondsBetween(a, b)) / kMsPerMonth));
}
// The distance is never negative, so the integer divisions here and below just drop the unfinished
// unit: 47 hours are 1 day.
std::int64_t VR_WeeksBetween(double a, double b) { return VR_MilliSecondsBetween(a, b) / (7 * kMSecsPerDay); }
std::int64_t VR_DaysBetween(double a, double b) { return VR_MilliSecondsBetween(a, b) / kMSecsPerDay; }
std::int64_t VR_HoursBetween(double a, double b) { return VR_MilliSecondsBetween(a, b) / 3600000; }
std::int64_t VR_MinutesBetween(double a, double b) { return VR_MilliSecondsBetween(a, b) / 60000; }
std::int64_t VR_SecondsBetween(double a, double b) { return VR_MilliSecondsBetween(a, b) / 1000; }

// The test is on finished units, so n = 1 still holds for moments one year and eleven months
// apart; a and b may come in either order.
bool VR_WithinPastYears(double a, double b, std::int32_t n) { return VR_YearsBetween(a, b) <= n; }
bool VR_WithinPastMonths(double a, double b, std::int32_t n) { return VR_MonthsBetween(a, b) <= n; }
bool VR_WithinPastWeeks(double a, double b, std::int32_t n) {
    return static_cast<std::int32_t>(VR_WeeksBetween(a, b)) <= n;
}
bool VR_WithinPastDays(double a, double b, std::int32_t n) {
    return static_cast<std::int32_t>(VR_DaysBetween(a, b)) <= n;
}
bool VR_WithinPastHours(double a, double b, std::int64_t n) { return VR_HoursBetween(a, b) <= n; }
bool VR_WithinPastMinutes(double a, double b, std::int64_t n) { return VR_MinutesBetween(a, b) <= n; }
bool VR_WithinPastSeconds(double a, double b, std::int64_t n) { return VR_SecondsBetween(a, b) <= n; }
bool VR_WithinPastMilliSeconds(double a, double b, std::int64_t n) { return VR_MilliSecondsBetween(a, b) <= n; }

// Measures the numbers, not the time between the moments: -1.25 and 1.25 give 2.5 here but 2 in
// VR_DaysBetween. The unit spans below scale this distance and keep its fraction.
double VR_DaySpan(double a, double b) { return std::fabs(a - b); }
double SpanOfNowAndThen(double a, double b) { return std::fabs(a - b); }
double VR_YearSpan(double a, double b) { return VR_DaySpan(a, b) / 365.25; }
double VR_MonthSpan(double a, double b) { return VR_DaySpan(a, b) / 30.4375; }
double VR_WeekSpan(double a, double b) { return VR_DaySpan(a, b) / 7.0; }
double VR_HourSpan(double a, double b) { return VR_DaySpan(a, b) * 24; }
double VR_MinuteSpan(double a, double b) { return VR_DaySpan(a, b) * 1440; }
double VR_SecondSpan(double a, double b) { return VR_DaySpan(a, b) * 86400; }
double VR_MilliSecondSpan(double a, double b) { return VR_DaySpan(a, b) * 86400000.0; }

double VR_IncMilliSecond(double value, std::int64_t n) { return IncMilliSecondChecked(value, n); }
double VR_IncSecond(double value, std::int64_t n) { return IncScaled(value, n, 1000); }
double VR_IncMinute(double value, std::int64_t n) { return IncScaled(value, n, 60000); }
double VR_IncHour(double value, std::int64_t n) { return IncScaled(value, n, 3600000); }
// An int32 count of days, or of weeks below, times its milliseconds fits 64 bits, so the product
// cannot overflow here; only the later checks can refuse.
double VR_IncDay(double value, std::int32_t n) { return IncScaled(value, n, kMSecsPerDay); }
double VR_IncWeek(double value, std::int32_t n) { return IncScaled(value, n, 7 * kMSecsPerDay); }

double VR_IncYear(double value, std::int32_t n) {
    const std::int64_t months = static_cast<std::int64_t>(n) * 12;
    // VR_IncMonth takes a 32-bit count, so the product is formed in 64 bits and tested first:
    // 178956970 years still fit as 2147483640 months, one more year does not.
    if (months < INT32_MIN || months > INT32_MAX) {
        // So many years leave 1..9999 from any date: the time alone stays.
        double r = 0.0;
        VR_ReplaceTime(&r, value);
        return r;
    }
    return VR_IncMonth(value, static_cast<std::int32_t>(months));
}

bool VR_TryEncodeDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                          std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond, double* out) {
    double date;
    if (!VR_TryEncodeDate(year, month, day, &date)) return false;
    double time;
    // A valid date with an invalid time still writes the date and returns false, whereas an
    // invalid date leaves out untouched; a caller must go by the result, not by out.
    if (!VR_TryEncodeTime(hour, minute, second, millisecond, &time)) {
        if (out) *out = date;
        return false;
    }
    // Before 1899-12-30 the time is subtracted: day -1 at 06:00 is -1.25. Adding would give -0.75,
    // which reads as 18:00 on day 0.
    if (out) *out = date < 0 ? date - time : date + time;
    return true;
}

// Splits the number into seven fields, overwrites those given and encodes the whole again, so the
// fields are checked together, not singly: month 2 put into a January 31 asks for February 31 and
// fails.
bool VR_TryRecodeDateTime(double value, std::uint16_t year, std::uint16_t month, std::uint16_t day,
                          std::uint16_t hour, std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond,
                          double* out) {
    std::uint16_t f[7];
    VR_DecodeDateTime(value, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
    const std::uint16_t given[7] = {year, month, day, hour, minute, second, millisecond};
    for (int i = 0; i < 7; ++i)
        if (given[i] != kRecodeLeaveAsIs) f[i] = given[i];
    return VR_TryEncodeDateTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6], out);
}

double VR_RecodeDateTime(double value, std::uint16_t year, std::uint16_t month, std::uint16_t day,
                         std::uint16_t hour, std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond) {
    double r = 0.0;
    // A failure may have left a bare date in r, so r is used only on success. The 0.0 given
    // instead is also midnight of 1899-12-30; VR_TryRecodeDateTime tells the two apart.
    return VR_TryRecodeDateTime(value, year, month, day, hour, minute, second, millisecond, &r) ? r : 0.0;
}

namespace {
// Fills the places of the fields that the wrappers below keep; position alone says which field is
// replaced.
constexpr std::uint16_t K = kRecodeLeaveAsIs;
}  // namespace

double VR_RecodeYear(double value, std::uint16_t year) { return VR_RecodeDateTime(value, year, K, K, K, K, K, K); }
double VR_RecodeMonth(double value, std::uint16_t month) { return VR_RecodeDateTime(value, K, month, K, K, K, K, K); }
double VR_RecodeDay(double value, std::uint16_t day) { return VR_RecodeDateTime(value, K, K, day, K, K, K, K); }
double VR_RecodeHour(double value, std::uint16_t hour) { return VR_RecodeDateTime(value, K, K, K, hour, K, K, K); }
double VR_RecodeMinute(double value, std::uint16_t minute) {
    return VR_RecodeDateTime(value, K, K, K, K, minute, K, K);
}
double VR_RecodeSecond(double value, std::uint16_t second) {
    return VR_RecodeDateTime(value, K, K, K, K, K, second, K);
}
double VR_RecodeMilliSecond(double value, std::uint16_t millisecond) {
    return VR_RecodeDateTime(value, K, K, K, K, K, K, millisecond);
}
double VR_RecodeDate(double value, std::uint16_t year, std::uint16_t month, std::uint16_t day) {
    return VR_RecodeDateTime(value, year, month, day, K, K, K, K);
}
double VR_RecodeTime(double value, std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                     std::uint16_t millisecond) {
    return VR_RecodeDateTime(value, K, K, K, hour, minute, second, millisecond);
}

bool VR_IsSameDay(double value, double reference) {
    const double day = std::trunc(reference);
    // Half-open, so the next midnight is another day: a reference of 2.75 takes in 2 up to but not
    // including 3.
    return day <= value && value < day + 1;
}
bool VR_IsToday(double value) { return VR_IsSameDay(value, VR_Date()); }
bool VR_SameDate(double a, double b) { return std::trunc(a) == std::trunc(b); }
bool VR_SameTime(double a, double b) { return VR_TimeToMilliSeconds(a) == VR_TimeToMilliSeconds(b); }
bool VR_SameDateTime(double a, double b) {
    const TTimeStamp x = VR_DateTimeToTimeStamp2(a), y = VR_DateTimeToTimeStamp2(b);
    return x.Date == y.Date && x.Time == y.Time;
}

int VR_CompareDate(double a, double b) {
    if (std::trunc(a) == std::trunc(b)) return 0;
    return b > a ? -1 : 1;
}
int VR_CompareTime(double a, double b) { return Sign(VR_TimeToMilliSeconds(a), VR_TimeToMilliSeconds(b)); }
int VR_CompareDateTime(double a, double b) {
    // Within one day the numbers cannot be compared directly: -1.25 (06:00) is greater than -1.75
    // (18:00) yet earlier. Their times, 21600000 and 64800000, give -1.
    if (VR_SameDate(a, b)) return VR_CompareTime(a, b);
    // Catches two numbers on either side of midnight that round to the same stamp: they are equal
    // although their whole days differ.
    if (VR_SameDateTime(a, b)) return 0;
    return b > a ? -1 : 1;
}

double VR_Today() { return VR_Date(); }
double VR_Yesterday() { return VR_Date() - 1; }
double VR_Tomorrow() { return VR_Date() + 1; }
