#include "client/convert/py_dates.h"

#include <datetime.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <limits>
#include <pybind11/gil_safe_call_once.h>

#include "client/convert/floor_div.h"
#include "client/convert/numpy_datetime.h"
#include "client/convert/pandas_handles.h"
#include "client/convert/py_text.h"
#include "client/convert/refused_values.h"
#include "client/convert/signal_poll.h"
#include "runtime/libc_calls.h"
#include "runtime/local_time_fold.h"
#include "text/pk_date.h"

namespace py = pybind11;

namespace util {

namespace {

using pyconv::FloorDiv;

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kMillisPerDay = kSecondsPerDay * 1000;
// Days from 1899-12-30 to 1970-01-01.
constexpr std::int64_t kEpochDays = 25'569;
// Date texts and yyyymmdd integers are wall time at UTC+8.
constexpr std::int64_t kTextZoneMicros = 8 * 3600 * kMicrosPerSecond;

std::atomic<PyDateTime_CAPI*> gDatetimeApi{nullptr};

PyDateTime_CAPI* Api() {
    PyDateTime_CAPI* api = gDatetimeApi.load(std::memory_order_acquire);
    if (api != nullptr) return api;
    // Two threads may import at once; both store the same pointer.
    api = static_cast<PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    if (api == nullptr) throw py::error_already_set();
    gDatetimeApi.store(api, std::memory_order_release);
    return api;
}

TimePoint FromMicros(std::int64_t us) {
    return TimePoint(std::chrono::microseconds(us));
}

// The date library reads each field of a date as a 16-bit number, with a
// conversion whose overflow check itself overflows on long digit runs
// (undefined behaviour before its error), already at five digits after any
// other character of the field. No valid field is that long (years end at
// 9999): a run of more than four digits is refused up front with the error
// the library would give.
void RefuseLongDigitRuns(std::string_view date) {
    std::size_t run = 0;
    for (const char c : date) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run > 4) throw boost::bad_lexical_cast();
    }
}

// Runs a read of the date library and turns whatever it throws into
// NotADate: its range errors keep their text, the rest (a field that is no
// number, a text cut short) say nothing more.
template <class Read>
TimePoint ReadDate(Read&& read) {
    try {
        return read();
    } catch (const NotADate&) {
        throw;
    } catch (const boost::gregorian::bad_day_of_month& e) {
        throw NotADate(e.what());
    } catch (const boost::gregorian::bad_month& e) {
        throw NotADate(e.what());
    } catch (const boost::gregorian::bad_year& e) {
        throw NotADate(e.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw NotADate("");
    }
}

bool AllDigits(std::string_view field) {
    return !field.empty() && std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Calls check(i, field) on the first `count` fields of a text split at any
// of the separators, as the date library splits it, but with the empty
// fields that it passes over: one in front of a leading separator, one
// between two separators in a row, none after a trailing one.
template <class Check>
void ForEachField(std::string_view text, std::string_view separators, int count, Check&& check) {
    std::size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        std::size_t end = pos;
        while (end < text.size() && separators.find(text[end]) == std::string_view::npos) ++end;
        check(i, text.substr(pos, end - pos));
        if (end + 1 >= text.size()) return;
        pos = end + 1;
    }
}

// The date library reads a year of any number of digits and a field with a
// sign ("+1", or "-2024", whose '-' it skips as a separator, as it skips a
// doubled one). A date text's year is four digits at its start, and no
// field of its date is empty or signed; the library checks the month, the
// day and the year's range.
void RefuseDateFieldsBeyondTheCalendar(std::string_view date) {
    // An empty date: the library's own message says what is missing.
    if (date.empty()) return;
    ForEachField(date, ",-./", 3, [](int i, std::string_view field) {
        if (field.empty() || field.find('+') != std::string_view::npos) throw NotADate("");
        if (i == 0 && (field.size() != 4 || !AllDigits(field))) throw NotADate("");
    });
}

// The microseconds into its day of a clock text "h[:mm[:ss[.f]]]", read as
// the date library reads one (any of ':', '-', ',' and '.' between fields,
// the fraction cut to six digits, the text after it passed over) but only
// within a day: the hour 0..23, the minute and the second 0..59, and no
// field empty or signed ("25:00", "12:00:60" and "-1:00" name no clock
// time, where the library carries them into other days).
std::int64_t ClockMicros(std::string_view clock) {
    static constexpr int kLast[] = {23, 59, 59};
    static constexpr const char* kOutOfRange[] = {"Hour is out of range 0..23", "Minute is out of range 0..59",
                                                  "Second is out of range 0..59"};
    std::int64_t fields[3] = {0, 0, 0};
    std::int64_t fraction = 0;
    if (clock.empty()) throw NotADate("");
    ForEachField(clock, "-:,.", 4, [&](int i, std::string_view field) {
        if (i == 3) {
            const std::string_view digits = field.substr(0, 6);
            if (!AllDigits(digits)) throw NotADate("");
            for (const char c : digits) fraction = fraction * 10 + (c - '0');
            for (std::size_t k = digits.size(); k < 6; ++k) fraction *= 10;
            return;
        }
        if (!AllDigits(field)) throw NotADate("");
        int value = 0;
        for (const char c : field) value = std::min(value * 10 + (c - '0'), 1000);
        if (value > kLast[i]) throw NotADate(kOutOfRange[i]);
        fields[i] = value;
    });
    return ((fields[0] * 60 + fields[1]) * 60 + fields[2]) * kMicrosPerSecond + fraction;
}

TimePoint ParseDateText(const std::string& gbk) {
    return ReadDate([&gbk] {
        const std::string_view text(gbk);
        const std::size_t blank = text.find(' ');
        const std::string_view date = text.substr(0, blank);
        RefuseLongDigitRuns(date);
        RefuseDateFieldsBeyondTheCalendar(date);
        const boost::gregorian::date day = boost::gregorian::from_string(std::string(date));
        const std::int64_t clock = blank == std::string_view::npos ? 0 : ClockMicros(text.substr(blank + 1));
        const std::int64_t days = (day - boost::gregorian::date(1970, 1, 1)).days();
        return FromMicros(days * kSecondsPerDay * kMicrosPerSecond + clock - kTextZoneMicros);
    });
}

TimePoint ParseIntDate(py::handle obj) {
    const long long v = PyLong_AsLongLong(obj.ptr());
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return ReadDate([v] {
        const boost::gregorian::date day = boost::gregorian::from_undelimited_string(std::to_string(v));
        const std::int64_t days = (day - boost::gregorian::date(1970, 1, 1)).days();
        return FromMicros(days * kSecondsPerDay * kMicrosPerSecond - kTextZoneMicros);
    });
}

// "ParseTime(): argument 'arg0'" or "argument 'time'".
std::string Where(const DateArgument& arg) {
    std::string where = arg.function ? std::string(arg.function) + "(): " : std::string();
    return where + "argument '" + arg.name + "'";
}

std::string TypeName(py::handle value) { return value.is_none() ? "None" : Py_TYPE(value.ptr())->tp_name; }

// The value as repr() shows it, cut to a length an error line can carry.
std::string ShortRepr(py::handle value) {
    constexpr std::size_t kMax = 60;
    std::string text = py::repr(value).cast<std::string>();
    if (text.size() > kMax) {
        text.resize(kMax);
        // Not in the middle of a UTF-8 sequence.
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
        if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
        text += "...";
    }
    return text;
}

[[noreturn]] void RaiseNotADate(py::handle value, const DateArgument& arg, const std::string& reason) {
    std::string message = Where(arg) + " is not a date: " + ShortRepr(value);
    if (!reason.empty()) message += " (" + reason + ")";
    message += "; give a datetime, date or time";
    if (arg.day_number) message += ", a day number (float)";
    message += ", a text 'yyyy-mm-dd[ hh:mm:ss[.ffffff]]' or an int yyyymmdd";
    if (arg.marks) message += " (0 and -1 pass as they are)";
    throw py::value_error(message);
}

[[noreturn]] void RaiseWrongType(py::handle value, const DateArgument& arg) {
    throw py::type_error(Where(arg) + " must be a datetime, date, time, " + (arg.day_number ? "float, " : "") +
                         "int or str, not " + TypeName(value));
}

// An int beyond 64 bits, which no yyyymmdd reaches.
bool IsHugeInt(py::handle value) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return overflow != 0;
}

// The instant of a date text; false for a text that is no date (one that
// GBK cannot hold included).
bool TryParseDateText(py::handle text, TimePoint& out) {
    try {
        out = ParseTime(text);
        return true;
    } catch (const NotADate&) {
        return false;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_UnicodeError)) throw;
        return false;
    }
}

// The day number of an int or a float; false for an int too large for one.
bool TryNumber(PyObject* o, double& x) {
    x = PyFloat_AsDouble(o);
    if (x != -1.0 || !PyErr_Occurred()) return true;
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

// What a walk leaves of a value that is no date.
void MarkBad(py::object& value, BadDates bad) {
    if (bad != BadDates::nat) return;
    const py::object& nat = NaT();
    value = nat ? nat : py::module_::import("pandas").attr("NaT");
}

// Calls rewrite(key, value) on each item of a dict and stores the value back
// where rewrite returns true. It walks a snapshot of the keys: the dict may be
// shared with other threads, and an item gone meanwhile is passed over.
template <class Rewrite>
void RewriteDictItems(PyObject* dict, Rewrite&& rewrite) {
    const py::list keys = py::reinterpret_steal<py::list>(PyDict_Keys(dict));
    if (!keys) throw py::error_already_set();
    for (py::handle key : keys) {
        PyObject* item = nullptr;
        const int found = PyDict_GetItemRef(dict, key.ptr(), &item);
        if (found < 0) throw py::error_already_set();
        if (found == 0) continue;
        py::object walked = py::reinterpret_steal<py::object>(item);
        if (rewrite(key, walked) && PyObject_SetItem(dict, key.ptr(), walked.ptr()) != 0)
            throw py::error_already_set();
    }
}

// Bounds the depth of the date walks by Python's own recursion limit.
class RecursionGuard {
public:
    RecursionGuard() {
        if (Py_EnterRecursiveCall(" while converting dates") != 0) throw py::error_already_set();
    }
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
};

// What a utcoffset() gave, in microseconds; nothing for None.
std::optional<std::int64_t> OffsetMicros(py::handle offset) {
    if (offset.is_none()) return std::nullopt;
    if (!PyObject_TypeCheck(offset.ptr(), Api()->DeltaType))
        throw py::type_error("utcoffset() must return a timedelta or None");
    const PyObject* d = offset.ptr();
    return (static_cast<std::int64_t>(PyDateTime_DELTA_GET_DAYS(d)) * kSecondsPerDay +
            PyDateTime_DELTA_GET_SECONDS(d)) * kMicrosPerSecond +
           PyDateTime_DELTA_GET_MICROSECONDS(d);
}

// The fields of microseconds from 1970-01-01 00:00 (within the years
// 1..9999) as a calendar time and its microseconds.
std::tm CalendarFields(std::int64_t fields, int& micro) {
    constexpr std::int64_t kMicrosPerDay = kSecondsPerDay * kMicrosPerSecond;
    const std::int64_t days = FloorDiv(fields, kMicrosPerDay);
    const std::int64_t ofDay = fields - days * kMicrosPerDay;
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
    const std::int64_t seconds = ofDay / kMicrosPerSecond;
    std::tm cal{};
    cal.tm_year = static_cast<int>(date.year()) - 1900;
    cal.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    cal.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    cal.tm_hour = static_cast<int>(seconds / 3600);
    cal.tm_min = static_cast<int>(seconds % 3600 / 60);
    cal.tm_sec = static_cast<int>(seconds % 60);
    micro = static_cast<int>(ofDay % kMicrosPerSecond);
    return cal;
}

// The UTC offset of an aware datetime or time in microseconds (its
// utcoffset()); nothing for a naive one or a date.
std::optional<std::int64_t> UtcOffsetMicros(py::handle obj) {
    PyDateTime_CAPI* api = Api();
    PyObject* o = obj.ptr();
    PyObject* tzinfo = nullptr;
    if (PyObject_TypeCheck(o, api->DateTimeType))
        tzinfo = PyDateTime_DATE_GET_TZINFO(o);
    else if (PyObject_TypeCheck(o, api->TimeType))
        tzinfo = PyDateTime_TIME_GET_TZINFO(o);
    if (tzinfo == nullptr || tzinfo == Py_None) return std::nullopt;
    return OffsetMicros(obj.attr("utcoffset")());
}

// The instant of a naive datetime's fields: the process's local time, read
// as datetime.timestamp() reads it; in a fold or a gap, fold decides.
TimePoint LocalFields(const std::tm& cal, int micro, int fold) {
    return FromMicros(static_cast<std::int64_t>(MakeLocalTimeAtFold(cal, fold)) * kMicrosPerSecond + micro);
}

// The local fields of an instant, its microseconds and its fold (1 for
// the second pass of a wall time the clock was set back over); false when
// it has no local time.
bool LocalFieldsOf(TimePoint tp, std::tm& local, int& micro, int& fold) {
    const std::int64_t us = tp.time_since_epoch().count();
    std::int64_t rest = us % kMicrosPerSecond;
    if (rest < 0) rest += kMicrosPerSecond;
    const std::time_t seconds = static_cast<std::time_t>((us - rest) / kMicrosPerSecond);
    micro = static_cast<int>(rest);
    return LocalTimeWithFold(seconds, &local, &fold) != nullptr;
}

// LocalFieldsOf, false also for a local year outside 1..9999.
bool LocalDatetimeFieldsOf(TimePoint tp, std::tm& local, int& micro, int& fold) {
    return LocalFieldsOf(tp, local, micro, fold) && local.tm_year >= 1 - 1900 && local.tm_year <= 9999 - 1900;
}

// A naive datetime of the fields; the datetime type's ValueError for a year
// outside 1..9999.
py::object NaiveDatetime(const std::tm& local, int micro, int fold) {
    PyDateTime_CAPI* api = Api();
    PyObject* dt = api->DateTime_FromDateAndTimeAndFold(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                                        local.tm_hour, local.tm_min, local.tm_sec, micro, Py_None,
                                                        fold, api->DateTimeType);
    if (dt == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(dt);
}

// pandas holds a Timestamp beyond the years a datetime has in a coarser
// unit and fills its datetime fields with a stand-in year; its own year
// tells. Such a Timestamp is refused, as a datetime64 is.
void RefuseTimestampOutsideTheYears(py::handle timestamp) {
    const long year = PyLong_AsLong(timestamp.attr("year").ptr());
    if (year == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (year >= 1 && year <= 9999) return;
    std::string repr;
    try {
        repr = py::repr(timestamp).cast<std::string>();
    } catch (py::error_already_set&) {
        // pandas cannot show an aware one: its wall time in its zone, and
        // the zone.
        const py::object wall = timestamp.attr("tz_localize")(py::none()).attr("asm8");
        repr = "Timestamp(" + py::repr(wall).cast<std::string>() +
               ", tz=" + py::repr(py::str(timestamp.attr("tz"))).cast<std::string>() + ")";
    }
    throw pyconv::DatetimeOutOfRange("Timestamp", repr);
}

// Whether pandas fills the datetime fields of a Timestamp outside the years
// with a stand-in year of 1970 or 1972 (keeping its own year apart), asked
// once of Timestamps on both sides of the calendar.
bool StandInYearsHold() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<bool> storage;
    return storage
        .call_once_and_store_result([] {
            try {
                const py::object datetime64 = py::module_::import("numpy").attr("datetime64");
                for (const char* moment : {"10000-01-01", "10001-07-01", "12345-06-07", "0000-02-29", "-0001-12-31"}) {
                    const py::object stamp = Timestamp()(datetime64(moment, "s"));
                    const int field = PyDateTime_GET_YEAR(stamp.ptr());
                    if (field != 1970 && field != 1972) return false;
                }
                return true;
            } catch (py::error_already_set&) {
                return false;
            }
        })
        .get_stored();
}

void SetListItem(py::handle list, Py_ssize_t i, py::object item) {
    if (PyList_SetItem(list.ptr(), i, item.release().ptr()) != 0) throw py::error_already_set();
}

}  // namespace

void LoadDatetimeApi() {
    Api();
}

bool MayBeTimestampOutsideTheYears(PyObject* obj) {
    if (!IsPandasTimestamp(obj)) return false;
    const int field = PyDateTime_GET_YEAR(obj);
    return field == 1970 || field == 1972 || !StandInYearsHold();
}

bool ToTimePoint(py::handle obj, TimePoint& out) {
    PyDateTime_CAPI* api = Api();
    PyObject* o = obj.ptr();
    // pandas' missing date is a datetime by type, of no instant: refused,
    // as numpy's is.
    if (IsPandasNaT(o)) return false;
    std::tm cal{};
    int micro = 0;
    int fold = 0;
    if (PyObject_TypeCheck(o, api->DateTimeType)) {
        if (Py_TYPE(o) != api->DateTimeType && IsPandasTimestamp(o)) RefuseTimestampOutsideTheYears(obj);
        cal.tm_year = PyDateTime_GET_YEAR(o) - 1900;
        cal.tm_mon = PyDateTime_GET_MONTH(o) - 1;
        cal.tm_mday = PyDateTime_GET_DAY(o);
        cal.tm_hour = PyDateTime_DATE_GET_HOUR(o);
        cal.tm_min = PyDateTime_DATE_GET_MINUTE(o);
        cal.tm_sec = PyDateTime_DATE_GET_SECOND(o);
        micro = PyDateTime_DATE_GET_MICROSECOND(o);
        fold = PyDateTime_DATE_GET_FOLD(o);
    } else if (PyObject_TypeCheck(o, api->DateType)) {
        cal.tm_year = PyDateTime_GET_YEAR(o) - 1900;
        cal.tm_mon = PyDateTime_GET_MONTH(o) - 1;
        cal.tm_mday = PyDateTime_GET_DAY(o);
    } else if (PyObject_TypeCheck(o, api->TimeType)) {
        cal.tm_year = 70;
        cal.tm_mon = 0;
        cal.tm_mday = 1;
        cal.tm_hour = PyDateTime_TIME_GET_HOUR(o);
        cal.tm_min = PyDateTime_TIME_GET_MINUTE(o);
        cal.tm_sec = PyDateTime_TIME_GET_SECOND(o);
        micro = PyDateTime_TIME_GET_MICROSECOND(o);
        fold = PyDateTime_TIME_GET_FOLD(o);
    } else {
        return false;
    }
    // Years 1..9999 lie far inside time_t and the microsecond count.
    if (const std::optional<std::int64_t> offset = UtcOffsetMicros(obj)) {
        // An aware datetime or time names its instant itself.
        out = FromMicros(static_cast<std::int64_t>(MakeUtcTime(&cal)) * kMicrosPerSecond + micro - *offset);
    } else {
        out = LocalFields(cal, micro, fold);
    }
    return true;
}

bool ToTimePoint(py::handle obj, TimePoint& out, const std::string& where) {
    try {
        return ToTimePoint(obj, out);
    } catch (const pyconv::DatetimeOutOfRange& e) {
        throw py::value_error(e.HeldBy(where));
    }
}

TimePoint NaiveToTimePoint(std::int64_t fields) {
    int micro = 0;
    const std::tm cal = CalendarFields(fields, micro);
    return LocalFields(cal, micro, 0);
}

std::int64_t ZoneOffsetMicros(py::handle tz, std::int64_t instant) {
    // Near the ends of the years the wall time may leave them, where no
    // datetime holds it: such an instant is read a day inside them.
    constexpr std::int64_t kMicrosPerDay = kSecondsPerDay * kMicrosPerSecond;
    const std::int64_t at = std::clamp(instant, pyconv::kFirstMicrosOfTheYears + kMicrosPerDay,
                                       pyconv::kEndMicrosOfTheYears - kMicrosPerDay - 1);
    int micro = 0;
    const std::tm cal = CalendarFields(at, micro);
    PyDateTime_CAPI* api = Api();
    PyObject* utc = api->DateTime_FromDateAndTime(cal.tm_year + 1900, cal.tm_mon + 1, cal.tm_mday, cal.tm_hour,
                                                  cal.tm_min, cal.tm_sec, micro, tz.ptr(), api->DateTimeType);
    if (utc == nullptr) throw py::error_already_set();
    const py::object local = tz.attr("fromutc")(py::reinterpret_steal<py::object>(utc));
    return OffsetMicros(local.attr("utcoffset")()).value_or(0);
}

py::object FromTimePoint(TimePoint tp) {
    std::tm local{};
    int micro = 0;
    int fold = 0;
    if (!LocalFieldsOf(tp, local, micro, fold)) throw py::cast_error("Unable to represent system_clock in local time");
    return NaiveDatetime(local, micro, fold);
}

bool TryFromTimePoint(TimePoint tp, py::object& out) {
    std::tm local{};
    int micro = 0;
    int fold = 0;
    if (!LocalDatetimeFieldsOf(tp, local, micro, fold)) return false;
    out = NaiveDatetime(local, micro, fold);
    return true;
}

double DatetimeToDouble(TimePoint tp, int tz) {
    const std::int64_t us = tp.time_since_epoch().count();
    // Digits below the millisecond are dropped toward the past: they never
    // move a time into the next second or day, before 1970 as after.
    const std::int64_t totalMs = FloorDiv(us, 1000);
    // The moment as wall time at UTC+tz, in milliseconds since 1899-12-30.
    const std::int64_t wallMs = totalMs + std::int64_t{tz} * 3'600'000 + kEpochDays * kMillisPerDay;
    if (wallMs < 0) {
        // Before day 0 the runtime writes a day as its (negative) number
        // minus the time of day: 1899-12-29 06:00 is -1.25, as the readers
        // of day numbers take it back.
        const std::int64_t day = FloorDiv(wallMs, kMillisPerDay);
        return static_cast<double>(day) - static_cast<double>(wallMs - day * kMillisPerDay) / 86'400'000.0;
    }
    // From day 0 on: the UTC day, and the time of day at UTC+tz added to it
    // (the hour is not wrapped: tz carries through the sum into the day).
    const std::int64_t s = FloorDiv(totalMs, 1000);
    const std::int64_t ms = totalMs - s * 1000;
    const std::int64_t days = FloorDiv(s, kSecondsPerDay);
    const std::int64_t ofDay = s - days * kSecondsPerDay;
    const std::int64_t hour = ofDay / 3600;
    const std::int64_t minute = ofDay % 3600 / 60;
    const std::int64_t second = ofDay % 60;
    const std::int64_t millis = ((hour + tz) * 3600 + minute * 60 + second) * 1000 + ms;
    return static_cast<double>(days + kEpochDays) + static_cast<double>(millis) / 86'400'000.0;
}

bool TryDoubleToDatetime(double x, py::object& out) {
    unsigned short year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    pk_date::DecodeDTime(x, &year, &month, &day, &hour, &minute, &second, &millisecond);
    // Year 0 is the decoder's answer for a number without a date; every
    // other answer is a valid datetime.
    if (year == 0) return false;
    PyDateTime_CAPI* api = Api();
    PyObject* dt = api->DateTime_FromDateAndTime(year, month, day, hour, minute, second, millisecond * 1000, Py_None,
                                                 api->DateTimeType);
    if (dt == nullptr) throw py::error_already_set();
    out = py::reinterpret_steal<py::object>(dt);
    return true;
}

py::object DoubleToDatetime(double x) {
    py::object dt;
    if (!TryDoubleToDatetime(x, dt))
        throw py::value_error("day number " + py::repr(py::float_(x)).cast<std::string>() + " names no date");
    return dt;
}

TimePoint ParseTime(py::handle obj) {
    if (PyUnicode_Check(obj.ptr())) return ParseDateText(PyUnicodeToGBKString(obj.ptr()));
    if (PyLong_Check(obj.ptr())) return ParseIntDate(obj);
    return py::cast<DatetimeArg>(obj).value;
}

TimePoint ParseTime(py::handle obj, const DateArgument& arg) {
    const bool text = PyUnicode_Check(obj.ptr());
    const bool integer = PyLong_Check(obj.ptr());
    if (!text && !integer) {
        TimePoint instant;
        if (!ToTimePoint(obj, instant, Where(arg))) RaiseWrongType(obj, arg);
        return instant;
    }
    if (integer && IsHugeInt(obj)) throw std::overflow_error(Where(arg) + " is too large for an int date yyyymmdd");
    try {
        return ParseTime(obj);
    } catch (const NotADate& e) {
        RaiseNotADate(obj, arg, e.what());
    }
}

TimePoint ParseLocalTime(py::handle obj, const DateArgument& arg) {
    const TimePoint instant = ParseTime(obj, arg);
    std::tm local{};
    int micro = 0;
    int fold = 0;
    if (!LocalDatetimeFieldsOf(instant, local, micro, fold))
        throw py::value_error(Where(arg) + " names a moment that has no datetime in the local zone: " + ShortRepr(obj));
    return instant;
}

int ParseTimeAsDouble(py::handle obj, double* out, const DateArgument& arg) {
    if (PyFloat_Check(obj.ptr())) {
        *out = PyFloat_AS_DOUBLE(obj.ptr());
        return 1;
    }
    if (PyLong_Check(obj.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow != 0 || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            throw std::overflow_error(Where(arg) + " must be between -2147483648 and 2147483647");
        if (v == 0 || v == -1) {
            *out = static_cast<double>(v);
            return 1;
        }
    }
    *out = DatetimeToDouble(ParseTime(obj, arg), 8);
    return 1;
}

void RequireDatetime(py::handle obj, const DateArgument& arg) {
    TimePoint instant;
    if (!ToTimePoint(obj, instant, Where(arg)))
        throw py::type_error(Where(arg) + " must be a datetime, date or time, not " + TypeName(obj));
}

}  // namespace util

namespace {

// The date walks; they count every item they pass in signals.
void ParseAllDates(py::object& value, BadDates bad, stm::SignalPoll& signals) {
    if (!value) return;
    PyObject* o = value.ptr();
    if (PyUnicode_Check(o)) {
        // A text that names no date, or a moment that has no datetime in
        // the local zone, is no date here.
        util::TimePoint tp;
        py::object dt;
        if (!util::TryParseDateText(value, tp) || !util::TryFromTimePoint(tp, dt)) {
            util::MarkBad(value, bad);
            return;
        }
        value = std::move(dt);
        return;
    }
    if (PyLong_Check(o) || PyFloat_Check(o)) {
        double x;
        py::object dt;
        if (!util::TryNumber(o, x) || !util::TryDoubleToDatetime(x, dt)) {
            util::MarkBad(value, bad);
            return;
        }
        value = std::move(dt);
        return;
    }
    if (PyBytes_Check(o)) {
        // Bytes name no date either.
        util::MarkBad(value, bad);
        return;
    }
    const bool isTuple = PyTuple_Check(o);
    const bool isList = PyList_Check(o);
    const bool isDict = PyDict_Check(o);
    if (!isTuple && !isList && !isDict) return;

    util::RecursionGuard guard;
    if (isTuple) {
        py::list out;
        for (py::handle item : py::reinterpret_borrow<py::tuple>(value)) {
            signals.Count();
            py::object walked = py::reinterpret_borrow<py::object>(item);
            ParseAllDates(walked, bad, signals);
            out.append(walked);
        }
        value = std::move(out);
    } else if (isList) {
        for (Py_ssize_t i = 0; i < PyList_Size(o); ++i) {
            signals.Count();
            PyObject* item = PyList_GetItemRef(o, i);
            if (item == nullptr) throw py::error_already_set();
            py::object walked = py::reinterpret_steal<py::object>(item);
            ParseAllDates(walked, bad, signals);
            util::SetListItem(value, i, std::move(walked));
        }
    } else {
        util::RewriteDictItems(o, [bad, &signals](py::handle, py::object& walked) {
            signals.Count();
            ParseAllDates(walked, bad, signals);
            return true;
        });
    }
}

int ParseDateUnder(py::object& value, const std::string& name, BadDates bad, stm::SignalPoll& signals) {
    if (!value) return 0;
    PyObject* o = value.ptr();
    if (PyDict_Check(o)) {
        util::RecursionGuard guard;
        int result = 0;
        util::RewriteDictItems(o, [&](py::handle key, py::object& walked) {
            signals.Count();
            if (py::str(key).cast<std::string>() == name) {
                ParseAllDates(walked, bad, signals);
                result = 1;
                return true;
            }
            const int r = ParseDateUnder(walked, name, bad, signals);
            if (r == 0) return false;
            result = r;
            return true;
        });
        return result;
    }
    if (PyList_Check(o) || PyTuple_Check(o)) {
        util::RecursionGuard guard;
        int result = 0;
        // Items are walked in place: dicts and lists inside change, nothing
        // is stored back into the container itself.
        const py::list items = PyList_Check(o) ? py::reinterpret_steal<py::list>(PyList_GetSlice(o, 0, PY_SSIZE_T_MAX))
                                               : py::list(value);
        if (!items) throw py::error_already_set();
        for (py::handle item : items) {
            signals.Count();
            py::object walked = py::reinterpret_borrow<py::object>(item);
            const int r = ParseDateUnder(walked, name, bad, signals);
            if (r != 0) result = r;
        }
        return result;
    }
    return 0;
}

}  // namespace

void object_parse_date(py::object& value, BadDates bad) {
    stm::SignalPoll signals;
    ParseAllDates(value, bad, signals);
}

int object_parse_date(py::object& value, const py::str& name, BadDates bad) {
    stm::SignalPoll signals;
    return ParseDateUnder(value, name.cast<std::string>(), bad, signals);
}
