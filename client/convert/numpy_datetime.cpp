/*
 * Turns a count of datetime units into microseconds, and unit names into enum values and back.
 * NaiveMicros multiplies in 128 bits, then picks a path by unit: calendar months, whole days or
 * plain microseconds. Each path checks the range while the number is still wide and narrows it to
 * 64 bits only afterwards. UnitMicros measures a length rather than a date, so it works in 64 bits
 * with an overflow check and no year bounds.
 */
#include "client/convert/numpy_datetime.h"

#include <chrono>
#include <climits>

#include "client/convert/floor_div.h"

namespace pyconv {

namespace {

// Wide enough for any count times any multiple (a C int in numpy) times
// the microseconds of an hour.
using Wide = __int128;

// The two bounds below are whole multiples of this, so both divisions are exact and truncation
// toward zero does not shift the negative one.
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
// 0001-01-01 and 10000-01-01, in days since 1970-01-01.
constexpr std::int64_t kFirstDay = kFirstMicrosOfTheYears / kMicrosPerDay;
constexpr std::int64_t kEndDay = kEndMicrosOfTheYears / kMicrosPerDay;

// The microseconds, or nothing outside the years 1..9999.
std::optional<std::int64_t> MicrosInRange(Wide micros) {
    if (micros < kFirstMicrosOfTheYears || micros >= kEndMicrosOfTheYears) return std::nullopt;
    return static_cast<std::int64_t>(micros);
}

// Midnight of a day, or nothing outside the years 1..9999.
std::optional<std::int64_t> DaysInRange(Wide days) {
    // Tested before the multiplication: a day inside the bounds gives a product that fits 64 bits.
    if (days < kFirstDay || days >= kEndDay) return std::nullopt;
    return static_cast<std::int64_t>(days) * kMicrosPerDay;
}

// Midnight of the first day of a month counted from 1970-01, or nothing
// outside the years 1..9999.
std::optional<std::int64_t> MonthStart(Wide months) {
    const Wide year = 1970 + FloorDiv(months, 12);
    if (year < 1 || year > 9999) return std::nullopt;
    // Subtracting the floored years leaves 0 to 11 even before 1970: month -1 floors to year -1,
    // so 1969, with 11 left over, which is December.
    const auto month = static_cast<unsigned>(months - FloorDiv(months, 12) * 12) + 1;
    const std::chrono::sys_days first{std::chrono::year(static_cast<int>(year)) / std::chrono::month(month) / 1};
    return static_cast<std::int64_t>(first.time_since_epoch().count()) * kMicrosPerDay;
}

// numpy's names of the units.
struct NamedUnit {
    std::string_view name;
    DatetimeUnit unit;
};
constexpr NamedUnit kUnits[] = {
    {"Y", DatetimeUnit::years},    {"M", DatetimeUnit::months},   {"W", DatetimeUnit::weeks},
    {"D", DatetimeUnit::days},     {"h", DatetimeUnit::hours},    {"m", DatetimeUnit::minutes},
    {"s", DatetimeUnit::seconds},  {"ms", DatetimeUnit::millis},  {"us", DatetimeUnit::micros},
    {"ns", DatetimeUnit::nanos},   {"ps", DatetimeUnit::picos},   {"fs", DatetimeUnit::femtos},
    {"as", DatetimeUnit::attos},
};

}  // namespace

std::optional<DatetimeUnit> DatetimeUnitNamed(std::string_view name) {
    // The match is exact, case included, since "M" is months and "m" is minutes.
    for (const NamedUnit& u : kUnits)
        if (u.name == name) return u.unit;
    return std::nullopt;
}

std::string_view DatetimeUnitName(DatetimeUnit unit) {
    for (const NamedUnit& u : kUnits)
        if (u.unit == unit) return u.name;
    return {};
}

std::optional<std::int64_t> NaiveMicros(std::int64_t count, DatetimeUnit unit, std::int64_t multiple) {
    // The upper bound keeps the wide arithmetic from overflowing: 2^63 times 2^31 times the 3.6e9
    // of an hour stays below 2^126.
    if (multiple < 1 || multiple > INT_MAX) return std::nullopt;
    const Wide n = Wide(count) * multiple;
    switch (unit) {
    // Years go through months so that leap days come from the calendar: count 5 of multiple 10 is
    // 600 months, 2020-01-01.
    case DatetimeUnit::years: return MonthStart(n * 12);
    case DatetimeUnit::months: return MonthStart(n);
    case DatetimeUnit::weeks: return DaysInRange(n * 7);
    case DatetimeUnit::days: return DaysInRange(n);
    case DatetimeUnit::hours: return MicrosInRange(n * 3'600'000'000);
    case DatetimeUnit::minutes: return MicrosInRange(n * 60'000'000);
    case DatetimeUnit::seconds: return MicrosInRange(n * 1'000'000);
    case DatetimeUnit::millis: return MicrosInRange(n * 1'000);
    case DatetimeUnit::micros: return MicrosInRange(n);
    // Plain division would move times before 1970 forward: -1 ns must give -1 microsecond, not 0.
    case DatetimeUnit::nanos: return MicrosInRange(FloorDiv(n, 1'000));
    case DatetimeUnit::picos: return MicrosInRange(FloorDiv(n, 1'000'000));
    case DatetimeUnit::femtos: return MicrosInRange(FloorDiv(n, 1'000'000'000));
    case DatetimeUnit::attos: return MicrosInRange(FloorDiv(n, 1'000'000'000'000));
    }
    return std::nullopt;
}

std::optional<std::int64_t> UnitMicros(DatetimeUnit unit, std::int64_t multiple) {
    std::int64_t base = 0;
    switch (unit) {
    case DatetimeUnit::weeks: base = 7 * kMicrosPerDay; break;
    case DatetimeUnit::days: base = kMicrosPerDay; break;
    case DatetimeUnit::hours: base = 3'600'000'000; break;
    case DatetimeUnit::minutes: base = 60'000'000; break;
    case DatetimeUnit::seconds: base = 1'000'000; break;
    case DatetimeUnit::millis: base = 1'000; break;
    case DatetimeUnit::micros: base = 1; break;
    default: return std::nullopt;
    }
    std::int64_t micros = 0;
    // For weeks, a multiple of 15250284 still fits and 15250285 overflows, which gives nothing.
    if (multiple < 1 || __builtin_mul_overflow(base, multiple, &micros)) return std::nullopt;
    return micros;
}

}  // namespace pyconv
