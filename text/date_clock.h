// The current date and time from the system clock, and conversions between
// day-count numbers and file or Unix times, all in the process's local time
// zone (TZ). A conversion between a local number and an instant uses the
// offset from UTC in force at that instant, so a summer date converted in
// winter keeps its daylight-saving hour.
#pragma once

#ifdef __cplusplus
#include <ctime>
#endif
#include <time.h>

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// Local date and time with milliseconds, of one clock reading.
VRQ_API double VR_Now(void);
// The local date (integral).
VRQ_API double VR_Date(void);
// The local time of day with milliseconds (a fraction below 1).
VRQ_API double VR_Time(void);
VRQ_API uint16_t VR_CurrentYear(void);
// The local offset east of UTC now, in days (8 hours east: 0.3333...).
VRQ_API double VR_OffsetFromUTC(void);

// The local date and time of a time_t, in whole seconds; VR_ZERO_DATE when
// it has no local time or its year is outside 1..9999.
VRQ_API double VR_FileDateToDateTime(time_t seconds);
// mktime of the decoded local date and time (milliseconds dropped); -1 when
// it cannot be represented or the number has no date (0000-00-00).
VRQ_API time_t VR_DateTimeToFileDate(double value);

// Unix seconds to a local day-count number, and back, each with the offset
// in force at that instant. A local time that a clock change skips is read
// with the offset before the change; one that occurs twice is the later.
// Times before 1899-12-30 take the runtime's form (the time of day
// subtracted from the day), and times before 0000-12-31 give VR_ZERO_DATE.
VRQ_API double VR_CTimeToDTime64(int64_t seconds);
VRQ_API double VR_CTimeToDTime(int32_t seconds);
// INT64_MIN, which no day number comes near, for a number whose seconds are
// NaN or leave the signed 64-bit range, or whose instant does.
VRQ_API int64_t VR_DTimeToCTime64(double value);
VRQ_API int64_t VR_DTimeToCTime(double value);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// The Unix seconds that refuse: no day number comes near them.
inline constexpr std::int64_t kNoUnixTime = INT64_MIN;

namespace date_clock {

// The offset east of UTC in seconds in force at a Unix time; the offset of
// now when the C library cannot place that time (a year beyond its range).
long OffsetAt(std::int64_t unixSeconds);
// Milliseconds since 1970-01-01 00:00 that a day-count number names on its
// own clock, counted forward also before 1899-12-30 (where a number
// subtracts its time of day); false for a number without a time stamp.
bool ToEpochMs(double value, std::int64_t& ms);
// The day-count number of such a count; VR_ZERO_DATE before 0000-12-31 and
// where the count has no time stamp.
double FromEpochMs(std::int64_t ms);
// A UTC count of milliseconds as a local day-count number, with the offset
// in force at that instant (VR_ZERO_DATE where there is none).
double UtcMsToLocal(std::int64_t utcMs);
// A day-count number read as UTC, moved to local time (VR_ZERO_DATE for a
// number without a time stamp).
double UtcToLocal(double utc);
// The offset east of UTC, in days, in force at a local day-count number.
double OffsetAtLocal(double local);

}  // namespace date_clock
#endif  // __cplusplus
