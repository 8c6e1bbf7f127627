// Encoding and decoding of day-count numbers, the main copy.
#include "text/date_serial.h"

#include "text/date_serial_core.h"

using date_core::RoundHalfEven;

bool VR_TryEncodeDate(std::uint16_t year, std::uint16_t month, std::uint16_t day, double* out) {
    if (!date_core::IsValidDate(year, month, day)) return false;
    // DateToNumber does no checking of its own, so it may run only after the test above;
    // 2023-02-29 stops there.
    if (out) *out = date_core::DateToNumber(year, month, day);
    return true;
}

double VR_EncodeDate(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
    double r = 0.0;
    return VR_TryEncodeDate(year, month, day, &r) ? r : 0.0;
}

// Splits the integer by decimal places: 20240229 gives 2024, 2 and 29.
double VR_IntDayToDate(std::int32_t yyyymmdd) {
    // Fields are checked before they are narrowed: a year such as 65537 must
    // not wrap around into a valid one.
    if (yyyymmdd < 0) return 0.0;
    const std::int32_t year = yyyymmdd / 10000;
    // Only the upper bound matters here: a value below 10000 gives year 0, which VR_EncodeDate
    // turns into 0.0 like a bad month or day.
    if (year > 9999) return 0.0;
    return VR_EncodeDate(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(yyyymmdd / 100 % 100),
                         static_cast<std::uint16_t>(yyyymmdd % 100));
}

bool VR_TryEncodeTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond,
                      double* out) {
    return date_core::TryEncodeTime(hour, minute, second, millisecond, out);
}

// Hours from 1194 up reach the wrap: 1194 * 3600000 is 4298400000, which is kept as 3432704, less
// than one hour.
double VR_EncodeTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond) {
    // The sum wraps as a 32-bit unsigned integer, as callers of the unchecked
    // form have always seen it.
    const std::uint32_t ms = static_cast<std::uint32_t>(hour) * 3600000u + static_cast<std::uint32_t>(minute) * 60000u +
                             static_cast<std::uint32_t>(second) * 1000u + millisecond;
    return ms / static_cast<double>(kMSecsPerDay);
}

double VR_EncodeDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                         std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond) {
    return date_core::EncodeDateTime(year, month, day, hour, minute, second, millisecond);
}

// A null struct answers 0.0, the same number as an invalid date or 1899-12-30 itself.
double VR_EncodeDDateFromStruct(const TDateStruct* d) {
    return d ? VR_EncodeDate(d->year, d->month, d->day) : 0.0;
}

double VR_EncodeDTimeFromStruct(const TDateTimeStruct* dt) {
    return dt ? VR_EncodeDateTime(dt->year, dt->month, dt->day, dt->hour, dt->minute, dt->second, dt->millisecond)
              : 0.0;
}

double VR_ComposeDateTime(double date, double time) {
    return date_core::Compose(date, time);
}

void VR_DecodeDateFully(double value, std::uint16_t* year, std::uint16_t* month, std::uint16_t* day,
                        std::uint16_t* dayOfWeek) {
    date_core::DecodeDate(value, year, month, day, dayOfWeek);
}

void VR_DecodeDate(double value, std::uint16_t* year, std::uint16_t* month, std::uint16_t* day) {
    date_core::DecodeDate(value, year, month, day, nullptr);
}

// Passes the same rounder as the time stamps, so a number gives the same millisecond either way.
void VR_DecodeTime(double value, std::uint16_t* hour, std::uint16_t* minute, std::uint16_t* second,
                   std::uint16_t* millisecond) {
    date_core::DecodeTime(value, RoundHalfEven, hour, minute, second, millisecond);
}

// Both halves take the same unrounded value and still agree at midnight. 0.999999999 is about
// 86399999.9 milliseconds, which rounds to a full day and reads 00:00:00.000, while the date half
// adds half a millisecond before it truncates and so moves on to 1899-12-31.
void VR_DecodeDateTimeFully(double value, std::uint16_t* year, std::uint16_t* month, std::uint16_t* day,
                            std::uint16_t* dayOfWeek, std::uint16_t* hour, std::uint16_t* minute,
                            std::uint16_t* second, std::uint16_t* millisecond) {
    VR_DecodeTime(value, hour, minute, second, millisecond);
    VR_DecodeDateFully(value, year, month, day, dayOfWeek);
}

void VR_DecodeDateTime(double value, std::uint16_t* year, std::uint16_t* month, std::uint16_t* day,
                       std::uint16_t* hour, std::uint16_t* minute, std::uint16_t* second,
                       std::uint16_t* millisecond) {
    VR_DecodeDateTimeFully(value, year, month, day, nullptr, hour, minute, second, millisecond);
}

// The fields are overwritten even for a refused number, with zeros.
void VR_DecodeDDateToStruct(double value, TDateStruct* d) {
    if (d) VR_DecodeDate(value, &d->year, &d->month, &d->day);
}

void VR_DecodeDTimeToStruct(double value, TDateTimeStruct* dt) {
    if (dt)
        VR_DecodeDateTime(value, &dt->year, &dt->month, &dt->day, &dt->hour, &dt->minute, &dt->second,
                          &dt->millisecond);
}

// Works from the time stamp, so a number without one, whose day is 0, answers 1, and days after
// 9999-12-31 are not clamped. Day 693594, which is 1899-12-30, leaves 6 and gives 7, Saturday.
std::uint16_t VR_DayOfWeek(double value) {
    return static_cast<std::uint16_t>(VR_DateTimeToTimeStamp2(value).Date % 7 + 1);
}

std::int32_t VR_DateToIntDay(double value) {
    std::uint16_t y, m, d;
    // The locals need no initial values: DecodeDate writes year, month and day on each of its
    // paths.
    VR_DecodeDate(value, &y, &m, &d);
    return y * 10000 + m * 100 + d;
}
