/*
 * Converts calendar dates and times of day to day-count numbers and back, using years that begin
 * in March so that the leap day falls last. Encoding validates the fields, computes day and
 * fraction apart, and joins them in Compose. Decoding a time or a stamp scales to milliseconds,
 * applies the caller's Rounder and tests the range before converting to an integer. DecodeDate
 * takes no Rounder; it adds half a millisecond and truncates. The only shared data is the constant
 * month table.
 */
#include "text/date_serial_core.h"

#include <cmath>

const std::uint16_t MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                        {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

namespace date_core {
namespace {

// 2^63: the first double outside the signed 64-bit range.
constexpr double kInt64Limit = 9223372036854775808.0;

template <typename T>
void Put(T* p, unsigned v) {
    if (p) *p = static_cast<T>(v);
}

// The upper bound is strict because 2^63 itself does not fit, while -2^63 does. NaN fails both
// comparisons and so is refused too.
bool FitsInt64(double r) { return r >= -kInt64Limit && r < kInt64Limit; }

}  // namespace

bool HasMoment(double value) {
    // Near the limit the product is a whole number already: truncating it
    // decides as rounding would.
    return FitsInt64(std::trunc(value * static_cast<double>(kMSecsPerDay)));
}

// 2.5 gives 3 and -2.5 gives -3.
double RoundHalfAway(double x) {
    return x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
}

// The month must be tested before the table is indexed, or month 0 would read outside it. 1900
// uses row 0, so 1900-02-29 is refused.
bool IsValidDate(unsigned year, unsigned month, unsigned day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= MonthDays[IsLeapYear(year)][month - 1];
}

double DateToNumber(unsigned year, unsigned month, unsigned day) {
    unsigned m, y;
    // January and February count as months 10 and 11 of the year before. Year 0 would wrap here,
    // hence the need for a valid date.
    if (month < 3) {
        m = month + 9;
        y = year - 1;
    } else {
        m = month - 3;
        y = year;
    }
    // Adds the days of whole centuries, of years, of months since March and of the month.
    // 1899-12-30 gives 657436 + 36159 + 275 + 30 = 693900, so the subtraction below makes it 0.
    const std::int64_t raw = (146097LL * (y / 100)) / 4 + (1461LL * (y % 100)) / 4 + (153LL * m + 2) / 5 + day;
    return static_cast<double>(raw - 693900);
}

bool TryEncodeTime(unsigned hour, unsigned minute, unsigned second, unsigned millisecond, double* out) {
    if (hour >= 24 || minute >= 60 || second >= 60 || millisecond >= 1000) return false;
    if (out)
        *out = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) /
               static_cast<double>(kMSecsPerDay);
    return true;
}

// The sign comes from date before truncation: -0.5 with time 0.25 gives -0.25.
double Compose(double date, double time) {
    const double t = std::fabs(time - std::trunc(time));
    return date < 0 ? std::trunc(date) - t : std::trunc(date) + t;
}

double EncodeDateTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                      unsigned second, unsigned millisecond) {
    if (!IsValidDate(year, month, day)) return 0.0;
    const double date = DateToNumber(year, month, day);
    double time;
    if (!TryEncodeTime(hour, minute, second, millisecond, &time)) return date;
    return Compose(date, time);
}

void DecodeDate(double value, std::uint16_t* year, std::uint16_t* month, std::uint16_t* day,
                std::uint16_t* dayOfWeek) {
    // NaN, the infinities and numbers too large for a time stamp have no
    // date; they fail like a number below the range.
    if (value <= kMinDateTime || !HasMoment(value)) {
        Put(year, 0);
        Put(month, 0);
        Put(day, 0);
        return;
    }
    // Pushes away from zero, so a time that rounds up to midnight takes the date with it.
    const double a = value > 0 ? value + kHalfMilliSecond : value - kHalfMilliSecond;
    if (a > kMaxDateTime) {
        Put(year, 9999);
        Put(month, 12);
        Put(day, 31);
        Put(dayOfWeek, 6);
        return;
    }
    // a lies within (-693594 - half a millisecond, 2958466): an int32 holds it.
    const auto n = static_cast<std::int32_t>(std::trunc(a));
    // This is 4 * (n + 693900) - 1, undoing DateToNumber. It stays positive: the lowest n,
    // -693594, gives 1223.
    const auto t = static_cast<std::uint32_t>(4 * static_cast<std::int64_t>(n) + 2775599);
    const std::uint32_t c = t / 146097;
    const std::uint32_t r = (t % 146097) & ~3u;
    const std::uint32_t yy = (r + 3) / 1461;
    unsigned y = 100 * c + yy;
    // Five times the day of the March-based year, counted from 1. For 1899-12-30 that day is 305,
    // so d is 1525, mm is 9 and dd is 30.
    const std::uint32_t d = 5 * ((r + 7 - 1461 * yy) / 4);
    const std::uint32_t mm = (d - 3) / 153;
    const unsigned dd = (d + 2 - 153 * mm) / 5;
    unsigned mo;
    // From 1530 (10 * 153) on, the month is January or February, which belongs to the next
    // calendar year.
    if (d - 3 < 1530) {
        mo = mm + 3;
    } else {
        mo = mm - 9;
        ++y;
    }
    Put(year, y);
    Put(month, mo);
    Put(day, dd);
    Put(dayOfWeek, static_cast<unsigned>((static_cast<std::int64_t>(n) + kTimeStampDateDelta) % 7 + 1));
}

// The sign is dropped before the remainder: -1.25 is -108000000 milliseconds and gives 21600000,
// 06:00. Real results are 0 to 86399999, so -1 cannot be mistaken for one.
std::int64_t MillisecondsOfDay(double value, Rounder round) {
    const double r = std::trunc(round(value * static_cast<double>(kMSecsPerDay)));
    if (!FitsInt64(r)) return -1;
    const auto ms = static_cast<std::int64_t>(r);
    // Negated as unsigned, so the lowest count has a magnitude too.
    const std::uint64_t magnitude = ms < 0 ? 0 - static_cast<std::uint64_t>(ms) : static_cast<std::uint64_t>(ms);
    return static_cast<std::int64_t>(magnitude % kMSecsPerDay);
}

void DecodeTime(double value, Rounder round, std::uint16_t* hour, std::uint16_t* minute, std::uint16_t* second,
                std::uint16_t* millisecond) {
    const std::int64_t counted = MillisecondsOfDay(value, round);
    const auto ms = static_cast<std::uint32_t>(counted < 0 ? 0 : counted);
    Put(hour, ms / 3600000);
    Put(minute, ms % 3600000 / 60000);
    Put(second, ms % 60000 / 1000);
    Put(millisecond, ms % 1000);
}

bool TryTimeStamp(double value, Rounder round, TTimeStamp& ts) {
    const double r = std::trunc(round(value * static_cast<double>(kMSecsPerDay)));
    if (!FitsInt64(r)) return false;
    const auto ms = static_cast<std::int64_t>(r);
    // Division truncates toward zero, so -1.25 gives day -1, stored as 693593.
    const std::int64_t date = ms / kMSecsPerDay + kTimeStampDateDelta;
    if (date < 0 || date > static_cast<std::int64_t>(UINT32_MAX)) return false;
    // Negated as unsigned, so the lowest count has a magnitude too.
    const std::uint64_t absMs = ms < 0 ? 0 - static_cast<std::uint64_t>(ms) : static_cast<std::uint64_t>(ms);
    // ts is written only after both range tests have passed.
    ts.Time = static_cast<std::uint32_t>(absMs % kMSecsPerDay);
    ts.Date = static_cast<std::uint32_t>(date);
    return true;
}

TTimeStamp ToTimeStamp(double value, Rounder round) {
    TTimeStamp ts{0, 0};
    return TryTimeStamp(value, round, ts) ? ts : TTimeStamp{0, 0};
}

}  // namespace date_core
