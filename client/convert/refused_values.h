// Values of a type the converters take that they still refuse, because no
// VRQ value holds them. The bindings catch these and name the argument that
// held the value; a call's request builder notes which of its positional
// arguments that was.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace pyconv {

// Where a refused value sat.
struct HeldByArgument {
    std::optional<std::size_t> argument;
};

// An int beyond 64 bits met while converting (an OverflowError in Python).
class IntTooLarge : public std::overflow_error, public HeldByArgument {
public:
    IntTooLarge() : std::overflow_error("int does not fit in 64 bits") {}
};

// A numpy datetime64 or a pandas Timestamp whose date lies outside the
// years 1 to 9999, which no day number of a datetime reaches (a ValueError
// in Python). what() is "<kind> outside the years 1 to 9999: <repr>", kind
// being "datetime64" or "Timestamp".
class DatetimeOutOfRange : public std::invalid_argument, public HeldByArgument {
public:
    DatetimeOutOfRange(const char* kind, const std::string& repr)
        : std::invalid_argument(std::string(kind) + " outside the years 1 to 9999: " + repr) {}

    // The error's text for the argument named by where ("exec(): argument
    // 'time'"): "<where> holds a Timestamp outside the years 1 to 9999: ...".
    std::string HeldBy(const std::string& where) const { return where + " holds a " + what(); }
};

}  // namespace pyconv
