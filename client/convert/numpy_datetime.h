// numpy datetime64 values as the fields of a naive datetime. A datetime64 is
// a signed count of its unit (numpy.datetime_data: a unit name and a
// multiple, "10s" being ("s", 10)) since 1970-01-01 00:00; here that count
// becomes the microseconds since 1970-01-01 00:00 of the date and time it
// shows, as a naive datetime would show them (read as UTC). Years and months
// are calendar units; weeks are seven days from 1970-01-01, as numpy counts
// them. Digits finer than the microsecond are dropped toward the past. Plain
// arithmetic: no Python, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pyconv {

enum class DatetimeUnit {
    years, months, weeks, days,
    hours, minutes, seconds, millis, micros, nanos, picos, femtos, attos,
};

// The unit numpy.datetime_data names ("Y", "M", "W", "D", "h", "m", "s",
// "ms", "us", "ns", "ps", "fs", "as"); nothing for "generic" (only NaT has
// it) or any other name.
std::optional<DatetimeUnit> DatetimeUnitNamed(std::string_view name);
// The name of a unit, as numpy writes it.
std::string_view DatetimeUnitName(DatetimeUnit unit);

// The unit of a datetime64 dtype: "10s" is {seconds, 10}.
struct DatetimeDtype {
    DatetimeUnit unit;
    std::int64_t multiple;
};

// 0001-01-01 00:00 and 10000-01-01 00:00 in microseconds since 1970-01-01
// 00:00: the fields of the years 1 to 9999 lie from the first on and before
// the second.
inline constexpr std::int64_t kFirstMicrosOfTheYears = -719'162 * 86'400'000'000LL;
inline constexpr std::int64_t kEndMicrosOfTheYears = 2'932'897 * 86'400'000'000LL;

// The microseconds since 1970-01-01 00:00 of the fields of count × multiple
// units; nothing when those fields lie outside the years 1 to 9999, the
// years a datetime holds.
std::optional<std::int64_t> NaiveMicros(std::int64_t count, DatetimeUnit unit, std::int64_t multiple);

// The microseconds in multiple units, for units from weeks down to
// microseconds; nothing for years and months (of no fixed length), units
// finer than a microsecond, or a product beyond 64 bits.
std::optional<std::int64_t> UnitMicros(DatetimeUnit unit, std::int64_t multiple);

}  // namespace pyconv
