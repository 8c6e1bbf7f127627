// Positions within a larger unit, each built from the smaller positions.
#include <cmath>

#include "runtime/lvalue_access.h"
#include "text/date_calendar.h"
#include "text/date_calendar_internal.h"
#include "text/date_serial.h"

using date_calendar::Fields;

namespace {

// The time fields of one decoding, as the minutes, seconds and milliseconds
// of the day.
struct DayClock {
    // Decodes once, so the three totals come from the same fields: 01:02:03.004 gives 62, 3723 and
    // 3723004.
    explicit DayClock(double value) : f(Fields::TimeOf(value)) {}
    std::uint32_t Minutes() const { return 60u * f.hour + f.minute; }
    std::uint32_t Seconds() const { return Minutes() * 60u + f.second; }
    std::uint32_t Millis() const { return Seconds() * 1000u + f.millisecond; }
    Fields f;
};

}  // namespace

std::uint16_t VR_MonthOfTheYear(double value) { return VR_MonthOf(value); }

std::uint16_t VR_HourOfTheYear(double value) {
    // Days count from 1, so 24 hours come off: day 32 at 05:00 is 5 + 768 - 24 = 749. The largest,
    // 8783, fits 16 bits.
    return static_cast<std::uint16_t>(VR_HourOf(value) + 24 * static_cast<std::int64_t>(VR_DayOfTheYear(value)) - 24);
}
// Each finer position multiplies the coarser one and adds its own field. A leap year has 527040
// minutes, too many for 16 bits, hence the wider type from here on.
std::uint32_t VR_MinuteOfTheYear(double value) { return 60u * VR_HourOfTheYear(value) + VR_MinuteOf(value); }
std::uint32_t VR_SecondOfTheYear(double value) { return 60u * VR_MinuteOfTheYear(value) + VR_SecondOf(value); }
std::int64_t VR_MilliSecondOfTheYear(double value) {
    // Widened before the multiplication: a leap year's 31622400000 milliseconds do not fit 32
    // bits.
    return 1000 * static_cast<std::int64_t>(VR_SecondOfTheYear(value)) + VR_MilliSecondOf(value);
}

std::uint16_t VR_DayOfTheMonth(double value) { return VR_DayOf(value); }
std::uint16_t VR_HourOfTheMonth(double value) {
    return static_cast<std::uint16_t>(VR_HourOf(value) + 24 * VR_DayOfTheMonth(value) - 24);
}
std::uint16_t VR_MinuteOfTheMonth(double value) {
    // At most 31 * 1440 - 1 = 44639, so 16 bits suffice.
    return static_cast<std::uint16_t>(60 * VR_HourOfTheMonth(value) + VR_MinuteOf(value));
}
std::uint32_t VR_SecondOfTheMonth(double value) { return 60u * VR_MinuteOfTheMonth(value) + VR_SecondOf(value); }
std::uint32_t VR_MilliSecondOfTheMonth(double value) {
    // Must stay unsigned: the last millisecond of a 31-day month is 2678399999, beyond int32.
    return 1000u * VR_SecondOfTheMonth(value) + VR_MilliSecondOf(value);
}

std::uint16_t VR_HourOfTheWeek(double value) {
    // Monday is 1, so its first hour is 24 - 24 = 0; Sunday 23:00 gives 23 + 168 - 24 = 167.
    return static_cast<std::uint16_t>(VR_HourOf(value) + 24 * VR_DayOfTheWeek(value) - 24);
}
std::uint16_t VR_MinuteOfTheWeek(double value) {
    return static_cast<std::uint16_t>(60 * VR_HourOfTheWeek(value) + VR_MinuteOf(value));
}
std::uint32_t VR_SecondOfTheWeek(double value) { return 60u * VR_MinuteOfTheWeek(value) + VR_SecondOf(value); }
std::uint32_t VR_MilliSecondOfTheWeek(double value) {
    return 1000u * VR_SecondOfTheWeek(value) + VR_MilliSecondOf(value);
}

std::uint16_t VR_HourOfTheDay(double value) { return VR_HourOf(value); }
std::uint16_t VR_MinuteOfTheDay(double value) { return static_cast<std::uint16_t>(DayClock(value).Minutes()); }
std::uint32_t VR_SecondOfTheDay(double value) { return DayClock(value).Seconds(); }
std::uint32_t VR_MilliSecondOfTheDay(double value) { return DayClock(value).Millis(); }

std::uint16_t VR_MinuteOfTheHour(double value) { return VR_MinuteOf(value); }
std::uint16_t VR_SecondOfTheHour(double value) {
    const Fields f = Fields::TimeOf(value);
    return static_cast<std::uint16_t>(60 * f.minute + f.second);
}
std::uint32_t VR_MilliSecondOfTheHour(double value) {
    const Fields f = Fields::TimeOf(value);
    return (60u * f.minute + f.second) * 1000u + f.millisecond;
}
std::uint16_t VR_SecondOfTheMinute(double value) { return VR_SecondOf(value); }
std::uint16_t VR_MilliSecondOfTheMinute(double value) {
    const Fields f = Fields::TimeOf(value);
    // At most 59 * 1000 + 999 = 59999, still within 16 bits.
    return static_cast<std::uint16_t>(1000 * f.second + f.millisecond);
}
std::uint16_t VR_MilliSecondOfTheSecond(double value) { return VR_MilliSecondOf(value); }

std::int64_t VR_DateTimeToMilliseconds(double value) {
    const TTimeStamp ts = VR_DateTimeToTimeStamp2(value);
    // The day count is widened first, since the product needs 64 bits: 1899-12-30 00:00 is 693594
    // days, or 59926521600000.
    return static_cast<std::int64_t>(ts.Date) * kMSecsPerDay + ts.Time;
}

std::int32_t VR_TimeToMilliSeconds(double value) {
    // The fraction of a number below zero is negative, so its size is taken: -1.25 and 1.25 both
    // give 21600000.
    return date_calendar::ToInt32(std::trunc(VRQ_Round(std::fabs(VR_TimeOf(value)) * static_cast<double>(kMSecsPerDay))));
}
