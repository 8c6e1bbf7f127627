/*
 * Converts day numbers to and from ISO weeks, weeks of a month, n-th weekdays, Julian dates and
 * Unix seconds. The week decoders split the number into year, month and day and count weeks from
 * the weekday on which the year or month begins; a day that belongs to a neighbouring period is
 * reported under that one. The week encoders do the reverse by adding days to the number of the
 * first day. The Try forms report failure through their result, while the plain encoders wrap them
 * and answer 0.0.
 */
#include "text/date_weeks.h"

#include <cmath>

#include "text/date_calendar.h"
#include "text/date_calendar_internal.h"
#include "text/date_clock.h"
#include "text/date_serial.h"
#include "text/date_serial_core.h"
#include "text/format_settings.h"

namespace {

// The Sunday-first day of week of the serial functions, made ISO.
constexpr std::uint16_t CDayMap[7] = {7, 1, 2, 3, 4, 5, 6};

// Above -693594 and naming a moment: the numbers the decoders give a date.
bool HasDate(double value) { return value > kMinDateTime && date_core::HasMoment(value); }

// A null pointer marks a field the caller does not want; the one-value functions below rely on it.
template <typename T>
void Put(T* p, T v) {
    if (p) *p = v;
}

// N of the week rules: the day counted in weeks that start on Monday, the
// first week being the one with a Thursday.
std::int64_t WeekDay(std::int64_t day, int firstWeekday) {
    // Zero or less means the day lies before the first week. With the 1st on a Friday (5), day 1
    // gives -2, Sunday the 3rd gives 0 and Monday the 4th gives 1; with the 1st on a Wednesday
    // (3), day 1 already gives 3.
    return firstWeekday >= 5 ? day + firstWeekday - 8 : day + firstWeekday - 1;
}

// Division by 7 rounded up, for n above 0: 7 is still week 1, 8 is week 2.
std::uint16_t WeekOfN(std::int64_t n) { return static_cast<std::uint16_t>(n / 7 + (n % 7 != 0)); }

bool EncodeChecked(std::int64_t year, std::int64_t month, std::int64_t day, double* out) {
    // The ranges are tested in 64 bits because the casts below would wrap a large value into a
    // plausible one: 65537 would become 1.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
    return VR_TryEncodeDate(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
                            static_cast<std::uint16_t>(day), out);
}

}  // namespace

std::uint16_t VR_WeeksInAYear(std::uint16_t year) {
    const std::uint16_t f = VR_DayOfTheWeek(VR_StartOfAYear(year));
    // A year has as many weeks as Thursdays. 365 days are 52 weeks and one day, so the weekday of
    // January 1 comes 53 times, and in a leap year the weekday after it does too.
    return f == 4 || (f == 3 && IsLeapYear(year)) ? 53 : 52;
}

std::uint16_t VR_WeeksInYear(double value) { return VR_WeeksInAYear(VR_YearOf(value)); }

bool VR_IsValidDateWeek(std::uint16_t year, std::uint16_t week, std::uint16_t dayOfWeek) {
    return year >= 1 && year <= 9999 && week >= 1 && week <= VR_WeeksInAYear(year) && dayOfWeek >= 1 &&
           dayOfWeek <= 7;
}

void VR_DecodeDateWeek(double value, std::uint16_t* year, std::uint16_t* week, std::uint16_t* dayOfWeek) {
    if (!HasDate(value)) {
        Put<std::uint16_t>(year, 0);
        Put<std::uint16_t>(week, 0);
        Put<std::uint16_t>(dayOfWeek, 0);
        return;
    }
    std::uint16_t y, m, d, wd;
    VR_DecodeDateFully(value, &y, &m, &d, &wd);
    // Stored before the year is settled: the weekday belongs to the date itself, whichever year
    // its week falls in.
    Put(dayOfWeek, CDayMap[wd - 1]);
    const double jan1 = VR_EncodeDate(y, 1, 1);
    // The day of the year from the decoded date: a time of day before 1899
    // (subtracted) must not move it, and a number past 9999-12-31 is that day.
    const auto dayOfYear = static_cast<std::int64_t>(VR_EncodeDate(y, m, d) - jan1) + 1;
    const int f = VR_DayOfTheWeek(jan1);
    const std::int64_t n = WeekDay(dayOfYear, f);
    // The call for December 31 passes null for the weekday so that the one stored above survives.
    // It goes back one year at most, as that day's n is far above 0. 2021-01-01 (f = 5, n = -2)
    // becomes 2020-12-31 with n = 366 + 2 = 368, week 53 of 2020.
    if (n <= 0) {
        // In the last week of the year before.
        VR_DecodeDateWeek(jan1 - 1, year, week, nullptr);
        return;
    }
    std::uint16_t w = WeekOfN(n);
    if (w > 52) {
        // Days past week 52 belong to the next year when December 31 is a Monday, Tuesday or
        // Wednesday, since their Thursday is then in January. December 31 has the weekday of
        // January 1, or the one after it in a leap year, hence the two lists. 2018-12-31: f = 1, n
        // = 365, w = 53, so week 1 of 2019.
        const bool nextYear = IsLeapYear(y) ? (f == 7 || f == 1 || f == 2) : (f == 1 || f == 2 || f == 3);
        if (nextYear) {
            ++y;
            w = 1;
        }
    }
    Put(year, y);
    Put(week, w);
}

std::uint16_t VR_WeekOfTheYear(double value) {
    std::uint16_t w;
    VR_DecodeDateWeek(value, nullptr, &w, nullptr);
    return w;
}

std::uint16_t VR_WeekOf(double value) { return VR_WeekOfTheYear(value); }

std::uint16_t VR_WeekOfTheYear2(double value, std::uint16_t* year) {
    std::uint16_t w;
    VR_DecodeDateWeek(value, year, &w, nullptr);
    return w;
}

bool VR_TryEncodeDateWeek(std::uint16_t year, std::uint16_t week, double* out, std::uint16_t dayOfWeek) {
    if (!VR_IsValidDateWeek(year, week, dayOfWeek)) return false;
    const double jan1 = VR_EncodeDate(year, 1, 1);
    const int f = VR_DayOfTheWeek(jan1);
    // jan1 + 1 - f is the Monday of January 1's own week; from Friday on that week is the old
    // year's, so 7 is added. Week 1, day 1 of 2021 (f = 5) is January 1 + 3, the 4th; for 2020 (f
    // = 3) it is two days before January 1. A null out makes the call a mere check.
    if (out) *out = jan1 + 7.0 * (week - 1) + dayOfWeek - f + (f >= 5 ? 7 : 0);
    return true;
}

double VR_EncodeDateWeek(std::uint16_t year, std::uint16_t week, std::uint16_t dayOfWeek) {
    double r = 0.0;
    // 0.0 is a day number too, so a caller that must tell failure apart needs the Try form.
    return VR_TryEncodeDateWeek(year, week, &r, dayOfWeek) ? r : 0.0;
}

double VR_StartOfAWeek(std::uint16_t year, std::uint16_t week, std::uint16_t dayOfWeek) {
    return VR_EncodeDateWeek(year, week, dayOfWeek);
}

double VR_EndOfAWeek(std::uint16_t year, std::uint16_t week, std::uint16_t dayOfWeek) {
    return VR_EncodeDateWeek(year, week, dayOfWeek) + EndOfDay;
}

bool VR_IsValidDateMonthWeek(std::uint16_t year, std::uint16_t month, std::uint16_t weekOfMonth,
                             std::uint16_t dayOfWeek) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && weekOfMonth >= 1 && weekOfMonth <= 5 &&
           dayOfWeek >= 1 && dayOfWeek <= 7;
}

void VR_DecodeDateMonthWeek(double value, std::uint16_t* year, std::uint16_t* month, std::uint16_t* weekOfMonth,
                            std::uint16_t* dayOfWeek) {
    if (!HasDate(value)) {
        Put<std::uint16_t>(year, 0);
        Put<std::uint16_t>(month, 0);
        Put<std::uint16_t>(weekOfMonth, 0);
        Put<std::uint16_t>(dayOfWeek, 0);
        return;
    }
    std::uint16_t y, m, d, wd;
    VR_DecodeDateFully(value, &y, &m, &d, &wd);
    Put(dayOfWeek, CDayMap[wd - 1]);
    const double first = VR_EncodeDate(y, m, 1);
    const int f = VR_DayOfTheWeek(first);
    const std::int64_t n = WeekDay(d, f);
    // The same step back as for years, and again a single one: the last day of a month is at least
    // the 28th, so its n is positive. 2021-05-01 (f = 6, n = -1) becomes April 30, week 5 of
    // April.
    if (n <= 0) {
        // In the last week of the month before.
        VR_DecodeDateMonthWeek(first - 1, year, month, weekOfMonth, nullptr);
        return;
    }
    std::uint16_t w = WeekOfN(n);
    const std::uint16_t length = VR_DaysInAMonth(y, m);
    const int g = VR_DayOfTheWeek(VR_EncodeDate(y, m, length));
    // g is also the number of days the month has in its last week, and below 4 that week's
    // Thursday is in the next month. March 2021 ends on a Wednesday (g = 3), so the 29th to the
    // 31st are in week 1 of April, while the 28th (31 - 28 = 3) is not.
    if ((g == 1 || g == 2 || g == 3) && length - d < g) {
        // In the first week of the month after.
        if (++m > 12) {
            m = 1;
            ++y;
        }
        w = 1;
    }
    Put(year, y);
    Put(month, m);
    Put(weekOfMonth, w);
}

std::uint16_t VR_WeekOfTheMonth(double value) {
    std::uint16_t w;
    VR_DecodeDateMonthWeek(value, nullptr, nullptr, &w, nullptr);
    return w;
}

std::uint16_t VR_WeekOfTheMonth2(double value, std::uint16_t* year, std::uint16_t* month) {
    std::uint16_t w;
    VR_DecodeDateMonthWeek(value, year, month, &w, nullptr);
    return w;
}

bool VR_TryEncodeDateMonthWeek(std::uint16_t year, std::uint16_t month, std::uint16_t weekOfMonth,
                               std::uint16_t dayOfWeek, double* out) {
    if (!VR_IsValidDateMonthWeek(year, month, weekOfMonth, dayOfWeek)) return false;
    const double first = VR_EncodeDate(year, month, 1);
    const int f = VR_DayOfTheWeek(first);
    if (out) *out = first + 7.0 * (weekOfMonth - 1) + dayOfWeek - f + (f >= 5 ? 7 : 0);
    return true;
}

double VR_EncodeDateMonthWeek(std::uint16_t year, std::uint16_t month, std::uint16_t weekOfMonth,
                              std::uint16_t dayOfWeek) {
    double r = 0.0;
    return VR_TryEncodeDateMonthWeek(year, month, weekOfMonth, dayOfWeek, &r) ? r : 0.0;
}

// Days 1 to 7 are the first of their weekday, 8 to 14 the second.
std::uint16_t VR_NthDayOfWeek(double value) { return static_cast<std::uint16_t>((VR_DayOf(value) - 1) / 7 + 1); }

std::uint16_t VR_DecodeDayOfWeekInMonth(double value, std::uint16_t* year, std::uint16_t* month, std::uint16_t* nth,
                                        std::uint16_t* dayOfWeek) {
    std::uint16_t y, m, d;
    VR_DecodeDate(value, &y, &m, &d);
    Put(year, y);
    Put(month, m);
    Put(nth, VR_NthDayOfWeek(value));
    const std::uint16_t iso = VR_DayOfTheWeek(value);
    Put(dayOfWeek, iso);
    return iso;
}

bool VR_TryEncodeDayOfWeekInMonth(std::uint16_t year, std::uint16_t month, std::uint16_t nth,
                                  std::uint16_t dayOfWeek, double* out) {
    const int f = VR_DayOfTheWeek(VR_StartOfAMonth(year, month));
    // The first such weekday plus 7 for each further one; the second branch is for a weekday whose
    // first turn comes after the month's first Sunday. The second Tuesday of a month that begins
    // on a Friday: 14 + 2 - 5 + 1 = 12.
    const std::int64_t day = f <= dayOfWeek ? 7LL * nth + dayOfWeek - f - 6 : 7LL * nth + dayOfWeek - f + 1;
    return EncodeChecked(year, month, day, out);
}

double VR_EncodeDayOfWeekInMonth(std::uint16_t year, std::uint16_t month, std::uint16_t nth,
                                 std::uint16_t dayOfWeek) {
    double r = 0.0;
    return VR_TryEncodeDayOfWeekInMonth(year, month, nth, dayOfWeek, &r) ? r : 0.0;
}

double VR_DateTimeToJulianDate(double value) {
    if (!HasDate(value)) return std::nan("");
    // The date of the whole days, the time of the fraction as it stands: the
    // date of the number itself would round the day's last half millisecond
    // into the next day.
    const double whole = std::trunc(value);
    std::uint16_t y16, m16, d16;
    VR_DecodeDate(whole, &y16, &m16, &d16);
    const std::int64_t y = y16, m = m16, d = d16;
    // -1 for January and February, otherwise 0, because integer division drops towards zero. Those
    // two months thus count with the year before, which puts the leap day at the end of a counted
    // year.
    const std::int64_t a = (m - 14) / 12;
    // Each division must truncate by itself, so the terms cannot be merged. 2000-01-01: 2483334 +
    // 336 - 51 + 1 - 32075 = 2451545.
    const std::int64_t jdn = (1461 * (y + 4800 + a)) / 4 + (367 * (m - 2 - 12 * a)) / 12 -
                             (3 * ((y + 4900 + a) / 100)) / 4 + d - 32075;
    // The day number stands for noon, so midnight is half a day less. The fraction counts forward
    // even in a negative number: -1.25 is 06:00 of day -1.
    return static_cast<double>(jdn) - 0.5 + std::fabs(value - whole);
}

bool VR_TryJulianDateToDateTime(double julian, double* out) {
    // Far beyond the calendar the integer steps would only overflow.
    if (!(std::fabs(julian) < 1e12)) return false;
    // The offset leads to the civil day after the one whose noon begins this Julian day; taking 12
    // hours off below brings it back. 2451545.0 gives 2000-01-02 here and 2000-01-01 12:00 in the
    // end.
    std::int64_t l = static_cast<std::int64_t>(std::trunc(julian)) + 68570;
    const std::int64_t n = 4 * l / 146097;
    l = l - (146097 * n + 3) / 4;
    const std::int64_t i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    const std::int64_t j = 80 * l / 2447;
    const std::int64_t k = 80 * l / 26917;
    // The steps count years from March, and k is 1 for January and February, which moves them into
    // the next calendar year. For 2451545.0: n = 68, i = 99, l = 338, j = 11, k = 1, so year 2000,
    // month 1, day 2.
    const std::int64_t year = k + 100 * (n - 49) + i;
    const std::int64_t month = j + 2 - 12 * k;
    const std::int64_t day = l - 2447 * j / 80;
    double date;
    if (!EncodeChecked(year, month, day, &date)) return false;
    const double f = std::fabs(julian >= 0 ? julian - std::floor(julian) : julian - std::ceil(julian));
    // The Julian day begins at noon.
    const double r = VR_IncMilliSecond(VR_IncHour(date, -12), VR_MilliSecondOfTheDay(f));
    if (out) *out = r;
    return true;
}

double VR_JulianDateToDateTime(double julian) {
    double r = 0.0;
    return VR_TryJulianDateToDateTime(julian, &r) ? r : 0.0;
}

// Moves the zero point to a midnight: 2000-01-01 00:00 is 2451544.5, or 51544 here. NaN stays NaN.
double VR_DateTimeToModifiedJulianDate(double value) { return VR_DateTimeToJulianDate(value) - 2400000.5; }
double VR_ModifiedJulianDateToDateTime(double modified) { return VR_JulianDateToDateTime(modified + 2400000.5); }
bool VR_TryModifiedJulianDateToDateTime(double modified, double* out) {
    return VR_TryJulianDateToDateTime(modified + 2400000.5, out);
}

std::int64_t VR_DateTimeToUnix(double value) {
    if (!HasDate(value)) return kNoUnixTime;
    const std::int64_t s = VR_SecondsBetween(kUnixDateDelta, value);
    // The seconds are counted as a distance, so the sign for times before 1970 is put back here.
    return value < kUnixDateDelta ? -s : s;
}

double VR_UnixToDateTime(std::int64_t seconds) { return VR_IncSecond(kUnixDateDelta, seconds); }
