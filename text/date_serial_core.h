// The arithmetic shared by the day-count functions and their pk_date copy,
// which differ only in how they round milliseconds. Every double is checked
// before it is converted to an integer, so NaN, infinities and huge numbers
// give the documented refusals instead of undefined conversions or dates
// made up from the bits that overflowed.
#pragma once

#include <cstdint>

#include "runtime/lvalue_access.h"
#include "text/date_serial.h"

namespace date_core {

// Rounding to an integer with halves to even, a half being recognised within
// 1e-12; 0, NaN and infinities come back unchanged.
inline double RoundHalfEven(double x) { return VRQ_Round(x); }
// trunc(x + 0.5) for x >= 0, trunc(x - 0.5) otherwise.
double RoundHalfAway(double x);

using Rounder = double (*)(double);

// Valid year 1..9999, month 1..12 and day within the month.
bool IsValidDate(unsigned year, unsigned month, unsigned day);
// The number of a valid date (not checked).
double DateToNumber(unsigned year, unsigned month, unsigned day);
bool TryEncodeTime(unsigned hour, unsigned minute, unsigned second, unsigned millisecond, double* out);
double Compose(double date, double time);
double EncodeDateTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                      unsigned second, unsigned millisecond);

// A number names a moment when it is finite and its millisecond count fits
// 64 bits: |value| below about 1.07e11 days (292 million years). Beyond
// that the operations are not defined and refuse (the all-zero date, time
// 00:00:00.000, no time stamp).
bool HasMoment(double value);

// Splits the date of a number; dayOfWeek (1 = Sunday) is written only for a
// number above -693594 that names a moment.
void DecodeDate(double value, std::uint16_t* year, std::uint16_t* month, std::uint16_t* day,
                std::uint16_t* dayOfWeek);
// Milliseconds of the day, |round(value * 86400000)| mod 86400000; -1 for a
// number that names no moment.
std::int64_t MillisecondsOfDay(double value, Rounder round);
// 00:00:00.000 for a number that names no moment.
void DecodeTime(double value, Rounder round, std::uint16_t* hour, std::uint16_t* minute,
                std::uint16_t* second, std::uint16_t* millisecond);
// The time stamp of a number; false (and ts untouched) when its rounded
// millisecond count leaves 64 bits or its day leaves the 32-bit field.
bool TryTimeStamp(double value, Rounder round, TTimeStamp& ts);
// TryTimeStamp, or {0, 0} where there is none.
TTimeStamp ToTimeStamp(double value, Rounder round);

}  // namespace date_core
