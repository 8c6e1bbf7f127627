// Values of a type the converters take that they still refuse, because no
// VRQ value holds them, or not all of them. The bindings catch these and name the argument that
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

// A value refused for what it holds (a ValueError in Python). what()
// describes it: "<kind> ...: <repr>".
class RefusedValue : public std::invalid_argument, public HeldByArgument {
public:
    using std::invalid_argument::invalid_argument;

    // The error's text for the argument named by where ("exec(): argument
    // 'time'"): "<where> holds a <what()>".
    std::string HeldBy(const std::string& where) const { return where + " holds a " + what(); }
};

// A numpy datetime64 or a pandas Timestamp whose date lies outside the
// years 1 to 9999, which no day number of a datetime reaches. what() is
// "<kind> outside the years 1 to 9999: <repr>", kind being "datetime64" or
// "Timestamp".
class DatetimeOutOfRange : public RefusedValue {
public:
    DatetimeOutOfRange(const char* kind, const std::string& repr)
        : RefusedValue(std::string(kind) + " outside the years 1 to 9999: " + repr) {}
};

// A pandas DataFrame with a label twice where its labels become the keys of
// one table, which would keep one of the two cells. what() is "DataFrame
// whose <axis> repeats: <repr of the label>", axis being "column name" or
// "index label".
class RepeatedLabel : public RefusedValue {
public:
    RepeatedLabel(const char* axis, const std::string& repr)
        : RefusedValue(std::string("DataFrame whose ") + axis + " repeats: " + repr) {}
};

}  // namespace pyconv
