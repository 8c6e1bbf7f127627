// Calendar fields, validity, sizes, the start and end of periods, and the
// day of the year.
#include <cmath>

#include "text/date_calendar.h"
#include "text/date_calendar_internal.h"
#include "text/date_serial.h"
#include "text/format_settings.h"

using date_calendar::Fields;

// Truncation, not floor: before 1899-12-30 the time is subtracted, so -1.25 belongs to day -1, and
// floor would give -2, a day too early.
double VR_DateOf(double value) { return std::trunc(value); }
double VR_StartOfTheDay(double value) { return std::trunc(value); }

// Takes away the same whole day that VR_DateOf gives: 2.25 leaves 0.25 and -1.25 leaves -0.25, so
// date and time add up to the value again.
double VR_TimeOf(double value) { return value >= 0 ? value - std::floor(value) : value - std::ceil(value); }

std::uint16_t VR_YearOf(double value) { return Fields::DateOf(value).year; }
std::uint16_t VR_MonthOf(double value) { return Fields::DateOf(value).month; }
std::uint16_t VR_DayOf(double value) { return Fields::DateOf(value).day; }
std::uint16_t VR_HourOf(double value) { return Fields::TimeOf(value).hour; }
std::uint16_t VR_MinuteOf(double value) { return Fields::TimeOf(value).minute; }
std::uint16_t VR_SecondOf(double value) { return Fields::TimeOf(value).second; }
std::uint16_t VR_MilliSecondOf(double value) { return Fields::TimeOf(value).millisecond; }

std::uint16_t VR_DayOfTheWeek(double value) {
    // (Date - 1) mod 7 + 1, taken without going below zero.
    return static_cast<std::uint16_t>((static_cast<std::uint64_t>(VR_DateTimeToTimeStamp2(value).Date) + 6) % 7 + 1);
}

bool VR_IsInLeapYear(double value) { return IsLeapYear(VR_YearOf(value)); }
// Noon is hour 12 and so PM; midnight is hour 0 and so AM.
bool VR_IsPM(double value) { return VR_HourOf(value) > 11; }
bool VR_IsAM(double value) { return !VR_IsPM(value); }

bool VR_IsValidDate(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= VR_DaysInAMonth(year, month);
}

bool VR_IsValidTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond) {
    if (hour == 24 && minute == 0 && second == 0 && millisecond == 0) return true;
    return hour <= 23 && minute <= 59 && second <= 59 && millisecond <= 999;
}

bool VR_IsValidDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                        std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond) {
    return VR_IsValidDate(year, month, day) && VR_IsValidTime(hour, minute, second, millisecond);
}

bool VR_IsValidDateDay(std::uint16_t year, std::uint16_t dayOfYear) {
    return year >= 1 && year <= 9999 && dayOfYear >= 1 && dayOfYear <= VR_DaysInAYear(year);
}

std::uint16_t VR_DaysInAMonth(std::uint16_t year, std::uint16_t month) {
    // The month test keeps the index inside the twelve entries of a row; the leap test picks the
    // row.
    return month >= 1 && month <= 12 ? MonthDays[IsLeapYear(year)][month - 1] : 0;
}

std::uint16_t VR_DaysInMonth(double value) {
    const auto d = Fields::DateOf(value);
    return VR_DaysInAMonth(d.year, d.month);
}

std::uint16_t VR_DaysInAYear(std::uint16_t year) { return IsLeapYear(year) ? 366 : 365; }
std::uint16_t VR_DaysInYear(double value) { return VR_DaysInAYear(VR_YearOf(value)); }

double VR_StartOfTheYear(double value) { return VR_EncodeDate(VR_YearOf(value), 1, 1); }
double VR_EndOfTheYear(double value) { return VR_EncodeDate(VR_YearOf(value), 12, 31) + EndOfDay; }
double VR_StartOfAYear(std::uint16_t year) { return VR_EncodeDate(year, 1, 1); }
double VR_EndOfAYear(std::uint16_t year) { return VR_EncodeDate(year, 12, 31) + EndOfDay; }

double VR_StartOfTheMonth(double value) {
    const auto d = Fields::DateOf(value);
    return VR_EncodeDate(d.year, d.month, 1);
}

double VR_EndOfTheMonth(double value) {
    const auto d = Fields::DateOf(value);
    return VR_EncodeDate(d.year, d.month, VR_DaysInAMonth(d.year, d.month)) + EndOfDay;
}

double VR_StartOfAMonth(std::uint16_t year, std::uint16_t month) { return VR_EncodeDate(year, month, 1); }

double VR_EndOfAMonth(std::uint16_t year, std::uint16_t month) {
    // Month 13 has 0 days, for which VR_EncodeDate gives 0.0, so the result is EndOfDay alone.
    return VR_EncodeDate(year, month, VR_DaysInAMonth(year, month)) + EndOfDay;
}

// Monday steps back nothing and Sunday six days; a Wednesday, 3, goes back 3 - 1 = 2 days.
double VR_StartOfTheWeek(double value) { return std::trunc(value) - (VR_DayOfTheWeek(value) - 1); }
double VR_EndOfTheWeek(double value) { return VR_StartOfTheWeek(value) + 6 + EndOfDay; }
double VR_EndOfTheDay(double value) { return std::trunc(value) + EndOfDay; }

double VR_StartOfADay(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
    // Only the month is encoded and the day is plain addition, so day 0 is the last day of the
    // month before, and February 30 of 2023 comes out as March 2.
    return VR_StartOfAMonth(year, month) + day - 1;
}

double VR_EndOfADay(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
    return VR_EncodeDate(year, month, day) + EndOfDay;
}

double VR_StartOfYDay(std::uint16_t year, std::uint16_t dayOfYear) { return VR_EncodeDateDay(year, dayOfYear); }
double VR_EndOfYDay(std::uint16_t year, std::uint16_t dayOfYear) { return VR_EncodeDateDay(year, dayOfYear) + EndOfDay; }

bool VR_TryEncodeDateDay(std::uint16_t year, std::uint16_t dayOfYear, double* out) {
    if (!VR_IsValidDateDay(year, dayOfYear)) return false;
    // Day 1 is January 1 itself, hence the - 1: day 60 is January 1 plus 59, which is March 1 in
    // 2023 and February 29 in 2024. With a null out the call merely tests validity.
    if (out) *out = VR_StartOfAYear(year) + dayOfYear - 1;
    return true;
}

double VR_EncodeDateDay(std::uint16_t year, std::uint16_t dayOfYear) {
    double r = 0.0;
    return VR_TryEncodeDateDay(year, dayOfYear, &r) ? r : 0.0;
}

std::uint16_t VR_DecodeDateDay(double value, std::uint16_t* year, std::uint16_t* dayOfYear) {
    // Either pointer may be null; the day of the year is the return value as well.
    const auto doy = static_cast<std::uint16_t>(VR_DayOfTheYear(value));
    if (year) *year = VR_YearOf(value);
    if (dayOfYear) *dayOfYear = doy;
    return doy;
}

std::int32_t VR_DayOfTheYear(double value) {
    // Both sides are whole days, so the time of day does not count: 2023-02-01 is 31 days after
    // January 1 and gives 32.
    const double d = std::trunc(value) - std::trunc(VR_StartOfTheYear(value)) + 1;
    return date_calendar::ToInt32(d);
}
