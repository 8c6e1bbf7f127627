// Calendar operations on day-count numbers: fields, validity, the first and
// last moment of a year, month, week or day, positions within a larger unit,
// differences and spans, adding units, replacing fields and comparing.
//
// The ISO day of week counts 1 = Monday .. 7 = Sunday (VR_DayOfWeek of the
// serial functions counts from Sunday). Times of day are compared and
// counted as rounded milliseconds. Counts that a number cannot give (NaN,
// infinities, numbers beyond 64-bit milliseconds, sums that leave 64 bits)
// give 0, and tests false; day numbers that cannot be given are the zero
// date VR_ZERO_DATE (text/date_serial.h), and the start and end functions
// take VR_EncodeDate's 0.0 for an invalid date; the span functions pass NaN
// on as reals do. Nothing here throws.
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// ---- Fields -----------------------------------------------------------------

VRQ_API double VR_DateOf(double value);
VRQ_API double VR_StartOfTheDay(double value);
// The fraction, negative for a negative number.
VRQ_API double VR_TimeOf(double value);
VRQ_API uint16_t VR_YearOf(double value);
VRQ_API uint16_t VR_MonthOf(double value);
VRQ_API uint16_t VR_DayOf(double value);
VRQ_API uint16_t VR_HourOf(double value);
VRQ_API uint16_t VR_MinuteOf(double value);
VRQ_API uint16_t VR_SecondOf(double value);
VRQ_API uint16_t VR_MilliSecondOf(double value);
// ISO: 1 = Monday .. 7 = Sunday.
VRQ_API uint16_t VR_DayOfTheWeek(double value);
VRQ_API bool VR_IsInLeapYear(double value);
VRQ_API bool VR_IsPM(double value);
VRQ_API bool VR_IsAM(double value);

// ---- Validity and sizes -----------------------------------------------------

VRQ_API bool VR_IsValidDate(uint16_t year, uint16_t month, uint16_t day);
// Also true for exactly 24:00:00.000.
VRQ_API bool VR_IsValidTime(uint16_t hour, uint16_t minute, uint16_t second,
                            uint16_t millisecond);
VRQ_API bool VR_IsValidDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                                uint16_t minute, uint16_t second, uint16_t millisecond);
VRQ_API bool VR_IsValidDateDay(uint16_t year, uint16_t dayOfYear);
// 0 for a month outside 1..12.
VRQ_API uint16_t VR_DaysInAMonth(uint16_t year, uint16_t month);
VRQ_API uint16_t VR_DaysInMonth(double value);
VRQ_API uint16_t VR_DaysInAYear(uint16_t year);
VRQ_API uint16_t VR_DaysInYear(double value);

// ---- Start and end ------------------------------------------------------------
// The ends add the last millisecond of the day; an invalid date gives 0.0,
// to which the ends still add it.

VRQ_API double VR_StartOfTheYear(double value);
VRQ_API double VR_EndOfTheYear(double value);
VRQ_API double VR_StartOfAYear(uint16_t year);
VRQ_API double VR_EndOfAYear(uint16_t year);
VRQ_API double VR_StartOfTheMonth(double value);
VRQ_API double VR_EndOfTheMonth(double value);
VRQ_API double VR_StartOfAMonth(uint16_t year, uint16_t month);
VRQ_API double VR_EndOfAMonth(uint16_t year, uint16_t month);
// The Monday of the week, and the end of its Sunday.
VRQ_API double VR_StartOfTheWeek(double value);
VRQ_API double VR_EndOfTheWeek(double value);
VRQ_API double VR_EndOfTheDay(double value);
// The day counted from the first of the month as it stands (February 30 is
// March 1).
VRQ_API double VR_StartOfADay(uint16_t year, uint16_t month, uint16_t day);
VRQ_API double VR_EndOfADay(uint16_t year, uint16_t month, uint16_t day);
VRQ_API double VR_StartOfYDay(uint16_t year, uint16_t dayOfYear);
VRQ_API double VR_EndOfYDay(uint16_t year, uint16_t dayOfYear);

// ---- Day of the year ------------------------------------------------------------

VRQ_API bool VR_TryEncodeDateDay(uint16_t year, uint16_t dayOfYear, double* out);
VRQ_API double VR_EncodeDateDay(uint16_t year, uint16_t dayOfYear);
VRQ_API uint16_t VR_DecodeDateDay(double value, uint16_t* year, uint16_t* dayOfYear);
VRQ_API int32_t VR_DayOfTheYear(double value);

// ---- Positions within a larger unit ---------------------------------------------

VRQ_API uint16_t VR_MonthOfTheYear(double value);
VRQ_API uint16_t VR_HourOfTheYear(double value);
VRQ_API uint32_t VR_MinuteOfTheYear(double value);
VRQ_API uint32_t VR_SecondOfTheYear(double value);
VRQ_API int64_t VR_MilliSecondOfTheYear(double value);
VRQ_API uint16_t VR_DayOfTheMonth(double value);
VRQ_API uint16_t VR_HourOfTheMonth(double value);
VRQ_API uint16_t VR_MinuteOfTheMonth(double value);
VRQ_API uint32_t VR_SecondOfTheMonth(double value);
VRQ_API uint32_t VR_MilliSecondOfTheMonth(double value);
VRQ_API uint16_t VR_HourOfTheWeek(double value);
VRQ_API uint16_t VR_MinuteOfTheWeek(double value);
VRQ_API uint32_t VR_SecondOfTheWeek(double value);
VRQ_API uint32_t VR_MilliSecondOfTheWeek(double value);
VRQ_API uint16_t VR_HourOfTheDay(double value);
VRQ_API uint16_t VR_MinuteOfTheDay(double value);
VRQ_API uint32_t VR_SecondOfTheDay(double value);
VRQ_API uint32_t VR_MilliSecondOfTheDay(double value);
VRQ_API uint16_t VR_MinuteOfTheHour(double value);
VRQ_API uint16_t VR_SecondOfTheHour(double value);
VRQ_API uint32_t VR_MilliSecondOfTheHour(double value);
VRQ_API uint16_t VR_SecondOfTheMinute(double value);
VRQ_API uint16_t VR_MilliSecondOfTheMinute(double value);
VRQ_API uint16_t VR_MilliSecondOfTheSecond(double value);
// Milliseconds since 0000-12-31 00:00.
VRQ_API int64_t VR_DateTimeToMilliseconds(double value);
// The rounded milliseconds of the time of day (86400000 within half a
// millisecond of midnight).
VRQ_API int32_t VR_TimeToMilliSeconds(double value);

// ---- Differences and spans ------------------------------------------------------
// The differences count the time between two moments, also where a number
// before 1899-12-30 subtracts its time of day; the spans are the distance
// between the two numbers.

VRQ_API int64_t VR_MilliSecondsBetween(double a, double b);
// Years of 365.25 days and months of 30.4375 days.
VRQ_API int32_t VR_YearsBetween(double a, double b);
VRQ_API int32_t VR_MonthsBetween(double a, double b);
VRQ_API int64_t VR_WeeksBetween(double a, double b);
VRQ_API int64_t VR_DaysBetween(double a, double b);
VRQ_API int64_t VR_HoursBetween(double a, double b);
VRQ_API int64_t VR_MinutesBetween(double a, double b);
VRQ_API int64_t VR_SecondsBetween(double a, double b);
VRQ_API bool VR_WithinPastYears(double a, double b, int32_t n);
VRQ_API bool VR_WithinPastMonths(double a, double b, int32_t n);
VRQ_API bool VR_WithinPastWeeks(double a, double b, int32_t n);
VRQ_API bool VR_WithinPastDays(double a, double b, int32_t n);
VRQ_API bool VR_WithinPastHours(double a, double b, int64_t n);
VRQ_API bool VR_WithinPastMinutes(double a, double b, int64_t n);
VRQ_API bool VR_WithinPastSeconds(double a, double b, int64_t n);
VRQ_API bool VR_WithinPastMilliSeconds(double a, double b, int64_t n);
VRQ_API double VR_DaySpan(double a, double b);
VRQ_API double SpanOfNowAndThen(double a, double b);
VRQ_API double VR_YearSpan(double a, double b);
VRQ_API double VR_MonthSpan(double a, double b);
VRQ_API double VR_WeekSpan(double a, double b);
VRQ_API double VR_HourSpan(double a, double b);
VRQ_API double VR_MinuteSpan(double a, double b);
VRQ_API double VR_SecondSpan(double a, double b);
VRQ_API double VR_MilliSecondSpan(double a, double b);

// ---- Adding units -----------------------------------------------------------------
// Through the time stamp: whole days keep the time of day. A number without a
// time stamp, or a sum before 0000-12-31 or beyond 64 bits, gives
// VR_ZERO_DATE.

VRQ_API double VR_IncMilliSecond(double value, int64_t n);
VRQ_API double VR_IncSecond(double value, int64_t n);
VRQ_API double VR_IncMinute(double value, int64_t n);
VRQ_API double VR_IncHour(double value, int64_t n);
VRQ_API double VR_IncDay(double value, int32_t n);
VRQ_API double VR_IncWeek(double value, int32_t n);
// A year moved out of 1..9999 gives 0.0 plus the time of day.
VRQ_API double VR_IncYear(double value, int32_t n);

// ---- Building and replacing fields ----------------------------------------------
// 32767 leaves a field as it is.

VRQ_API bool VR_TryEncodeDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                                  uint16_t minute, uint16_t second, uint16_t millisecond,
                                  double* out);
VRQ_API bool VR_TryRecodeDateTime(double value, uint16_t year, uint16_t month, uint16_t day,
                                  uint16_t hour, uint16_t minute, uint16_t second,
                                  uint16_t millisecond, double* out);
VRQ_API double VR_RecodeDateTime(double value, uint16_t year, uint16_t month, uint16_t day,
                                 uint16_t hour, uint16_t minute, uint16_t second,
                                 uint16_t millisecond);
VRQ_API double VR_RecodeYear(double value, uint16_t year);
VRQ_API double VR_RecodeMonth(double value, uint16_t month);
VRQ_API double VR_RecodeDay(double value, uint16_t day);
VRQ_API double VR_RecodeHour(double value, uint16_t hour);
VRQ_API double VR_RecodeMinute(double value, uint16_t minute);
VRQ_API double VR_RecodeSecond(double value, uint16_t second);
VRQ_API double VR_RecodeMilliSecond(double value, uint16_t millisecond);
VRQ_API double VR_RecodeDate(double value, uint16_t year, uint16_t month, uint16_t day);
VRQ_API double VR_RecodeTime(double value, uint16_t hour, uint16_t minute, uint16_t second,
                             uint16_t millisecond);

// ---- Comparing ------------------------------------------------------------------

VRQ_API bool VR_IsSameDay(double value, double reference);
VRQ_API bool VR_IsToday(double value);
VRQ_API bool VR_SameDate(double a, double b);
VRQ_API bool VR_SameTime(double a, double b);
VRQ_API bool VR_SameDateTime(double a, double b);
// 0, -1 when b is later, 1 when a is.
VRQ_API int VR_CompareDate(double a, double b);
VRQ_API int VR_CompareTime(double a, double b);
VRQ_API int VR_CompareDateTime(double a, double b);

VRQ_API double VR_Today(void);
VRQ_API double VR_Yesterday(void);
VRQ_API double VR_Tomorrow(void);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// The recode marker that leaves a field alone.
inline constexpr std::uint16_t kRecodeLeaveAsIs = 32767;
#endif
