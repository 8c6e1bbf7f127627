// Day-count numbers: every date and time of the runtime is a double counting
// days since 1899-12-30 00:00, its fraction being the time of day. A negative
// number keeps its date in the integer part (truncated toward zero) and its
// time in the absolute value of the fraction, so -1.25 is 1899-12-29 06:00.
// Valid dates run from 0001-01-01 (-693593) to 9999-12-31 (2958465), in the
// proleptic Gregorian calendar.
//
// Decoders accept any number: at or below -693594 the date is 0000-00-00,
// above 9999-12-31 it is 9999-12-31. A number that names no moment (NaN,
// an infinity, or one whose millisecond count leaves 64 bits: beyond about
// 1.07e11 days) is refused, never clamped: its date is 0000-00-00, its time
// 00:00:00.000, its milliseconds of the day -1 and its time stamp {0, 0}.
// A function that answers a day number and has no date to give answers
// VR_ZERO_DATE, which every decoder reads as 0000-00-00; the encoders keep
// 0.0 for an invalid date (the Try forms tell that apart from 1899-12-30).
// Nothing here throws.
#pragma once

#include "runtime/vrq_api.h"

/* The zero date: -693594.0, day 0 of the time stamp, read as 0000-00-00. */
#define VR_ZERO_DATE (-693594.0)

// A date as days counted so that 0001-01-01 is 1 (1899-12-30 is 693594) and
// a time as milliseconds since midnight.
struct TTimeStamp {
    uint32_t Date;
    uint32_t Time;
};
VRQ_C_STRUCT(TTimeStamp)

struct TDateTimeStruct {
    uint16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t millisecond;
};
VRQ_C_STRUCT(TDateTimeStruct)

struct TDateStruct {
    uint16_t year;
    uint16_t month;
    uint16_t day;
};
VRQ_C_STRUCT(TDateStruct)

#ifdef __cplusplus
// TTimeStamp day number of 1899-12-30.
inline constexpr std::int64_t kTimeStampDateDelta = 693594;
inline constexpr std::int64_t kMSecsPerDay = 86400000;
inline constexpr double kSecsPerDay = 86400.0;
// Day-count number of 1970-01-01 00:00.
inline constexpr double kUnixDateDelta = 25569.0;
// Half a millisecond in days.
inline constexpr double kHalfMilliSecond = 5.787037037037037e-9;
// The largest number that decodes to a date of its own.
inline constexpr double kMaxDateTime = 2958465.99999999;
// Numbers at or below this decode to year, month and day 0.
inline constexpr double kMinDateTime = -693594.0;

// Month lengths: row 0 for common years, row 1 for leap years.
extern const std::uint16_t MonthDays[2][12];

inline constexpr bool IsLeapYear(unsigned year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// ---- Encoding ---------------------------------------------------------------

// True and the (integral) number when the date is valid; false and out left
// alone otherwise. A null out only tests the date.
VRQ_API bool VR_TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, double* out);
// The number, or 0.0 when the date is invalid.
VRQ_API double VR_EncodeDate(uint16_t year, uint16_t month, uint16_t day);
// The number of a yyyymmdd integer; 0.0 when it is not a valid date.
VRQ_API double VR_IntDayToDate(int32_t yyyymmdd);
// True and the day fraction when hour < 24, minute < 60, second < 60 and
// millisecond < 1000; false and out left alone otherwise.
VRQ_API bool VR_TryEncodeTime(uint16_t hour, uint16_t minute, uint16_t second,
                              uint16_t millisecond, double* out);
// The day fraction with no range check (25:00 gives 1.0416...).
VRQ_API double VR_EncodeTime(uint16_t hour, uint16_t minute, uint16_t second,
                             uint16_t millisecond);
// 0.0 for an invalid date; the date alone when the time is invalid.
VRQ_API double VR_EncodeDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                                 uint16_t minute, uint16_t second, uint16_t millisecond);
VRQ_API double VR_EncodeDDateFromStruct(const TDateStruct* d);
VRQ_API double VR_EncodeDTimeFromStruct(const TDateTimeStruct* dt);
// trunc(date) + |frac(time)|, or trunc(date) - |frac(time)| when date < 0.
VRQ_API double VR_ComposeDateTime(double date, double time);

// ---- Decoding ---------------------------------------------------------------
// Output pointers may be null; a field whose pointer is null is not written.

// The day of week (1 = Sunday) is not written for a number at or below
// -693594 or one that names no moment.
VRQ_API void VR_DecodeDateFully(double value, uint16_t* year, uint16_t* month, uint16_t* day,
                                uint16_t* dayOfWeek);
VRQ_API void VR_DecodeDate(double value, uint16_t* year, uint16_t* month, uint16_t* day);
// Milliseconds rounded ties to even.
VRQ_API void VR_DecodeTime(double value, uint16_t* hour, uint16_t* minute, uint16_t* second,
                           uint16_t* millisecond);
VRQ_API void VR_DecodeDateTimeFully(double value, uint16_t* year, uint16_t* month, uint16_t* day,
                                    uint16_t* dayOfWeek, uint16_t* hour, uint16_t* minute,
                                    uint16_t* second, uint16_t* millisecond);
VRQ_API void VR_DecodeDateTime(double value, uint16_t* year, uint16_t* month, uint16_t* day,
                               uint16_t* hour, uint16_t* minute, uint16_t* second,
                               uint16_t* millisecond);
VRQ_API void VR_DecodeDDateToStruct(double value, TDateStruct* d);
VRQ_API void VR_DecodeDTimeToStruct(double value, TDateTimeStruct* dt);
// 1..7, 1 = Sunday.
VRQ_API uint16_t VR_DayOfWeek(double value);
// year * 10000 + month * 100 + day (0 for numbers at or below -693594).
VRQ_API int32_t VR_DateToIntDay(double value);

// ---- Time stamps ------------------------------------------------------------

// Rounded milliseconds r (ties to even): Time = |r| mod 86400000, Date = r div
// 86400000 (toward zero) + 693594. A number whose millisecond count is NaN or
// outside the signed 64-bit range, or whose day leaves the 32-bit field (a
// day before 0000-12-31 or about 11.7 million years on), gives {0, 0}, the
// stamp of VR_ZERO_DATE.
VRQ_API TTimeStamp VR_DateTimeToTimeStamp2(double value);
// Only the milliseconds of the day, |r| mod 86400000; -1 for a number that
// names no moment.
VRQ_API int64_t VR_DateTimeToTimeStamp(double value);

VRQ_EXTERN_C_END

#ifdef __cplusplus
VRQ_API std::int64_t TimeStampToMSecs(const TTimeStamp& ts);
// Truncating division; negative counts wrap into the unsigned fields.
VRQ_API TTimeStamp MSecsToTimeStamp(std::int64_t ms);
VRQ_API double TimeStampToDateTime(const TTimeStamp& ts);
#endif  // __cplusplus

// ---- Months and replacing parts ---------------------------------------------

VRQ_EXTERN_C_BEGIN

// Moves the fields by months; the day is cut to the new month's length. A
// month outside 1..12 leaves everything alone. A year that would leave the
// 16-bit range becomes 0, which the encoders reject.
VRQ_API void VR_IncAMonth(uint16_t* year, uint16_t* month, uint16_t* day, int32_t months);
// The date moved by months, keeping the time of day; a year moved out of
// 1..9999 gives 0.0 plus the time of day.
VRQ_API double VR_IncMonth(double value, int32_t months);
// *value becomes trunc(*value) + |frac(time)| (minus when trunc(*value) < 0).
VRQ_API void VR_ReplaceTime(double* value, double time);
// *value becomes the date of date with the time of *value.
VRQ_API void VR_ReplaceDate(double* value, double date);

VRQ_EXTERN_C_END
