// Dates at the Python boundary. VRQ writes every date and time as a day
// number: a double counting days since 1899-12-30, its fraction being the
// time of day to the millisecond. Python hands the client datetime objects,
// date texts ("2024-01-31 09:30:00") and yyyymmdd integers; this unit turns
// them into day numbers and back.
//
// A date argument of a request (exec, call, query, their asynchronous and
// batch forms) or of ParseTime goes through one path, ParseTime with a
// DateArgument, whose errors name the argument and the forms it takes:
//   TypeError      argument 'time' must be a datetime, date, time, float,
//                  int or str, not list
//   ValueError     argument 'begin_time' is not a date: 'yesterday'; give a
//                  datetime, date or time, a day number (float), a text
//                  'yyyy-mm-dd[ hh:mm:ss[.ffffff]]' or an int yyyymmdd
//   OverflowError  argument 'time' is too large for an int date yyyymmdd
//   ValueError     argument 'time' holds a Timestamp outside the years 1 to
//                  9999: Timestamp('10000-01-01 00:00:00')
// The module's ParseTime, which answers a local datetime, also raises
//   ValueError     ParseTime(): argument 'arg0' names a moment that has no
//                  datetime in the local zone: '9999-12-31 23:00:00'
// A value that is not a date in a reply stays as it was in the walks below
// (or becomes None, NaT in a DataFrame, when the caller asks).
//
// Everything that reads or creates Python objects needs an attached thread
// state. The datetime C API is imported on first use and kept for the
// process.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <pybind11/pybind11.h>

#include "client/convert/refused_values.h"

namespace util {

// An instant, counted in microseconds since 1970-01-01 00:00:00 UTC: the
// finest unit a Python datetime has, over a range that holds every datetime
// from year 1 to 9999.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// Imports the datetime C API unless it is already there; raises the Python
// error when it cannot be imported.
void LoadDatetimeApi();

// A datetime, date or time object as an instant: the fields of a naive one
// are read as the process's local time, as datetime.timestamp() reads them
// (a time the clock shows twice or skips is read by the object's fold:
// runtime/local_time_fold.h), those of an aware one as wall time at its
// utcoffset(); a date counts as its midnight (fold 0), a time as that time
// on 1970-01-01. False, with nothing written, for any other object; a
// utcoffset() that raises raises, and a pandas Timestamp outside the years
// 1..9999 (whose datetime fields hold a stand-in year) raises
// pyconv::DatetimeOutOfRange.
bool ToTimePoint(pybind11::handle obj, TimePoint& out);
// Whether obj is a pandas Timestamp that may lie outside the years 1..9999
// (ToTimePoint tells), read from its datetime fields without calling into
// Python. pandas fills the fields of one outside the years with a stand-in
// year, 1970 or 1972, so one whose fields show any other year lies inside;
// where the pandas at hand is seen to fill them otherwise, every Timestamp
// may lie outside.
bool MayBeTimestampOutsideTheYears(PyObject* obj);
// The same for an argument named by where ("exec(): argument 'time'"): a
// value outside the years 1..9999 raises ValueError "<where> holds a
// Timestamp outside the years 1 to 9999: <its repr>".
bool ToTimePoint(pybind11::handle obj, TimePoint& out, const std::string& where);
// The instant of a naive datetime of fold 0, read as ToTimePoint reads one:
// its fields given as the microseconds from 1970-01-01 00:00 to them (as if
// they were UTC), within the years 1..9999.
TimePoint NaiveToTimePoint(std::int64_t fields);
// The UTC offset in microseconds of a zone (a tzinfo) at an instant, given
// in microseconds since 1970-01-01 00:00 UTC, as the zone's fromutc() gives
// it. An instant less than a day from the ends of the years 1..9999, or
// outside them, is read a day inside them, where the wall time has a
// datetime (no zone changes its offset over those days). 0 when the wall
// time has no offset; what fromutc() or utcoffset() raise is raised.
std::int64_t ZoneOffsetMicros(pybind11::handle tz, std::int64_t instant);
// The naive datetime of an instant in the process's local time, as
// datetime.fromtimestamp() gives it (fold 1 for the later of two instants
// the clock shows alike), so that ToTimePoint gives it back. An instant
// that has no local time raises cast_error
// "Unable to represent system_clock in local time"; one whose year lies
// outside 1..9999 raises the datetime type's ValueError.
pybind11::object FromTimePoint(TimePoint tp);
// The same, false (nothing made, no error) for an instant that has no
// datetime in the local zone: no local time, or a local year outside
// 1..9999.
bool TryFromTimePoint(TimePoint tp, pybind11::object& out);

// The day number of the instant seen in UTC and moved by tz hours. The hour
// is not wrapped: tz carries into the day count. Sub-millisecond digits are
// dropped toward the past. A moment before 1899-12-30 at UTC+tz is written
// as the runtime writes it, its day's (negative) number minus the time of
// day, so that DoubleToDatetime gives it back. Never fails.
double DatetimeToDouble(TimePoint tp, int tz);
// The naive datetime with the day number's own fields, to the millisecond;
// no zone shift. Numbers beyond 9999-12-31 keep that day; a number without
// a date (at or below -693594, NaN, an infinity, or beyond about 1.07e11
// days: see text/date_serial.h) raises ValueError "day number inf names no
// date".
pybind11::object DoubleToDatetime(double x);
// The same, false (nothing made, no error) for a number without a date.
bool TryDoubleToDatetime(double x, pybind11::object& out);

// A date text or an int yyyymmdd that names no date. what() is the date
// library's own word on it ("Month number is out of range 1..12") or empty.
class NotADate : public std::invalid_argument {
public:
    explicit NotADate(const std::string& reason) : std::invalid_argument(reason) {}
};

// A time argument as an instant:
// - a str: "yyyy-mm-dd", optionally followed by a blank and "hh:mm:ss[.f]",
//   read as wall time at UTC+8 (the date's fields separated by ',', '-',
//   '.' or '/', the time's by ':', '-', ',' or '.', one separator each; the
//   month may be an English name; the year is four digits from 1400, the
//   hour 0..23, the minute and second 0..59, and no field has a sign);
// - an int: yyyymmdd, midnight at UTC+8;
// - a datetime, date or time: as ToTimePoint.
// A text or int that names no date raises NotADate; an int beyond 64 bits
// Python's OverflowError; any other object pybind11's cast_error naming its
// type.
TimePoint ParseTime(pybind11::handle obj);

// How a date argument is named in its errors, and what it may be besides a
// datetime, date or time, a date text and an int yyyymmdd.
struct DateArgument {
    const char* name;                 // "begin_time"
    const char* function = nullptr;   // "ParseTime" puts "ParseTime(): " in front
    bool day_number = true;           // a float passes as a day number
    bool marks = false;               // the ints 0 and -1 pass as they are
};

// ParseTime of a date argument, its errors named (see the top of the file).
TimePoint ParseTime(pybind11::handle obj, const DateArgument& arg);
// The same for an argument whose instant is given back as a local datetime
// (the module's ParseTime): one that has no datetime in the local zone
// raises ValueError "<where> names a moment that has no datetime in the
// local zone: <its repr>".
TimePoint ParseLocalTime(pybind11::handle obj, const DateArgument& arg);
// Writes the day number of a time argument to *out and returns 1: a float
// passes unchanged, and so do the ints 0 and -1 (other ints must fit a
// 32-bit int: OverflowError); anything else is
// DatetimeToDouble(ParseTime(obj, arg), 8).
int ParseTimeAsDouble(pybind11::handle obj, double* out, const DateArgument& arg);
// A datetime, date or time; TypeError naming the argument for anything else.
void RequireDatetime(pybind11::handle obj, const DateArgument& arg);

// A float passes unchanged; anything else gives
// DatetimeToDouble(ParseTime(x, arg), 8). T is a Python object or an item
// accessor, whose item is fetched here.
template <typename T>
double parse_time(const T& x, const DateArgument& arg) {
    const pybind11::object value = x;
    if (PyFloat_Check(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
    return DatetimeToDouble(ParseTime(value, arg), 8);
}

// The C++ side of a datetime.datetime argument or result of a binding.
struct DatetimeArg {
    TimePoint value;
};

}  // namespace util

// What the walks do with a value that is no date: a number without a date,
// an int too large for a float, a text that is no date text, a binary value.
enum class BadDates {
    keep,  // it stays as it was
    nat,   // it becomes pandas' NaT, as a DataFrame's date column shows it
};

// Replaces, in place and at any depth, every number (a day number) and every
// text (a date text, see util::ParseTime) by a datetime. Tuples become lists;
// lists and dicts are changed in place; None and other objects stay. A value
// that is no date, a text whose instant has no datetime in the local zone and
// bytes included, is treated as bad says. Other errors (a failed import, a dict that
// changes under the walk) stop the walk and are raised; what was converted
// stays converted. So does a signal handler's exception: the walks look at
// the signals as they go (signal_poll.h). Nesting deeper than Python's
// recursion limit raises RecursionError.
void object_parse_date(pybind11::object& value, BadDates bad = BadDates::keep);
// Converts (as above) only the values under the key name, by the key's str(),
// in dicts at any depth, lists and tuples included. Nonzero when such a key
// was met.
int object_parse_date(pybind11::object& value, const pybind11::str& name, BadDates bad = BadDates::keep);

namespace pybind11::detail {

template <>
struct type_caster<util::DatetimeArg> {
    PYBIND11_TYPE_CASTER(util::DatetimeArg, const_name("datetime.datetime"));

    // A Timestamp outside the years 1..9999 does not load; explain_refusal
    // says why, for the error that names the argument.
    bool load(handle src, bool) {
        try {
            return src && util::ToTimePoint(src, value.value);
        } catch (const pyconv::DatetimeOutOfRange&) {
            return false;
        }
    }

    // Raises the ValueError for a value that is of the right type but
    // refused, naming the argument by where; returns for any other value.
    static void explain_refusal(handle src, const std::string& where) {
        util::TimePoint ignored;
        util::ToTimePoint(src, ignored, where);
    }

    static handle cast(const util::DatetimeArg& src, return_value_policy, handle) {
        return util::FromTimePoint(src.value).release();
    }
};

}  // namespace pybind11::detail
