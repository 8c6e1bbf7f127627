// ISO weeks (Monday first; week 1 holds the year's first Thursday), weeks of
// the month by the same rule, the n-th weekday of a month, Julian and
// modified Julian dates, and Unix seconds read as UTC (the zone-aware forms
// are VR_CTimeToDTime64 and VR_DTimeToCTime64).
//
// Days of week here are ISO: 1 = Monday .. 7 = Sunday. A number without a
// date (at or below -693594, or naming no moment: see text/date_serial.h)
// has week fields of 0, Julian date NaN and Unix seconds INT64_MIN; Julian
// dates that land outside 0001-01-01 .. 9999-12-31 fail or give 0.0, and
// Unix seconds that leave the time stamp's range give VR_ZERO_DATE.
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// 53 when January 1 is a Thursday, or a Wednesday in a leap year; else 52.
VRQ_API uint16_t VR_WeeksInAYear(uint16_t year);
VRQ_API uint16_t VR_WeeksInYear(double value);
VRQ_API bool VR_IsValidDateWeek(uint16_t year, uint16_t week, uint16_t dayOfWeek);
VRQ_API void VR_DecodeDateWeek(double value, uint16_t* year, uint16_t* week, uint16_t* dayOfWeek);
VRQ_API uint16_t VR_WeekOfTheYear(double value);
VRQ_API uint16_t VR_WeekOf(double value);
VRQ_API uint16_t VR_WeekOfTheYear2(double value, uint16_t* year);
VRQ_API bool VR_TryEncodeDateWeek(uint16_t year, uint16_t week, double* out, uint16_t dayOfWeek);
VRQ_API double VR_EncodeDateWeek(uint16_t year, uint16_t week, uint16_t dayOfWeek);
VRQ_API double VR_StartOfAWeek(uint16_t year, uint16_t week, uint16_t dayOfWeek);
VRQ_API double VR_EndOfAWeek(uint16_t year, uint16_t week, uint16_t dayOfWeek);

VRQ_API bool VR_IsValidDateMonthWeek(uint16_t year, uint16_t month, uint16_t weekOfMonth,
                                     uint16_t dayOfWeek);
VRQ_API void VR_DecodeDateMonthWeek(double value, uint16_t* year, uint16_t* month,
                                    uint16_t* weekOfMonth, uint16_t* dayOfWeek);
VRQ_API uint16_t VR_WeekOfTheMonth(double value);
VRQ_API uint16_t VR_WeekOfTheMonth2(double value, uint16_t* year, uint16_t* month);
// Week 5 may name a day of the next month.
VRQ_API bool VR_TryEncodeDateMonthWeek(uint16_t year, uint16_t month, uint16_t weekOfMonth,
                                       uint16_t dayOfWeek, double* out);
VRQ_API double VR_EncodeDateMonthWeek(uint16_t year, uint16_t month, uint16_t weekOfMonth,
                                      uint16_t dayOfWeek);

// Which occurrence of its weekday in the month the date is.
VRQ_API uint16_t VR_NthDayOfWeek(double value);
VRQ_API uint16_t VR_DecodeDayOfWeekInMonth(double value, uint16_t* year, uint16_t* month,
                                                uint16_t* nth, uint16_t* dayOfWeek);
// Fails for an occurrence the month lacks (a fifth Friday).
VRQ_API bool VR_TryEncodeDayOfWeekInMonth(uint16_t year, uint16_t month, uint16_t nth,
                                          uint16_t dayOfWeek, double* out);
VRQ_API double VR_EncodeDayOfWeekInMonth(uint16_t year, uint16_t month, uint16_t nth,
                                         uint16_t dayOfWeek);

// The Julian day begins at noon: 2451545.0 is 2000-01-01 12:00.
VRQ_API double VR_DateTimeToJulianDate(double value);
VRQ_API bool VR_TryJulianDateToDateTime(double julian, double* out);
VRQ_API double VR_JulianDateToDateTime(double julian);
VRQ_API double VR_DateTimeToModifiedJulianDate(double value);
VRQ_API double VR_ModifiedJulianDateToDateTime(double modified);
VRQ_API bool VR_TryModifiedJulianDateToDateTime(double modified, double* out);

// Whole seconds from 1970-01-01 00:00, the number read as UTC.
VRQ_API int64_t VR_DateTimeToUnix(double value);
VRQ_API double VR_UnixToDateTime(int64_t seconds);

VRQ_EXTERN_C_END
