/*
 * Checks the conversions between Python values, moments in time and day numbers, where day 0 is
 * 1899-12-30 and the fraction is the time of day. Python expressions go through Eval into the
 * parsers, and the outcome is compared as a number, an error text or the repr of the object after
 * a walk. The last tests need no Python values: they give UTC instants to DatetimeToDouble and
 * compare the result with fixed numbers or with the runtime's encoder.
 */
#include "client/convert/py_dates.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "python_fixture.h"
#include "text/date_serial.h"

namespace {

// Pins the process's local zone for the conversions that read it.
class LocalZone {
public:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // tzset makes the C library read the new zone.
    explicit LocalZone(const char* tz) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~LocalZone() {
        if (hadOld_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ from an empty one, so that the destructor removes the variable only when
    // it was absent.
    bool hadOld_ = false;
    std::string old_;
};

// UTC+8 without daylight saving, in POSIX form (no zone files needed).
constexpr const char* kChinaZone = "CST-8";

// With marks set, the ints 0 and -1 pass as plain numbers. Without it, 0 is read as yyyymmdd and
// refused, as the parse_time case below shows.
constexpr util::DateArgument kRateday{.name = "rateday", .marks = true};

double AsDouble(const py::object& o) {
    // A start value that no case expects, so a call that reports success without writing is
    // noticed.
    double out = -12345.0;
    EXPECT_EQ(util::ParseTimeAsDouble(o, &out, kRateday), 1);
    return out;
}

TEST(ParseTimeAsDouble, FloatsAndTheIntsZeroAndMinusOnePassUnchanged) {
    struct Case {
        const char* expr;
        double expected;
    };
    // The float 45322.5 is already a day number, while the int 20240131 is read as yyyymmdd and
    // becomes day 45322. Noon adds 0.5. False is an int in Python, so it takes the path of 0.
    const Case cases[] = {
        {"0", 0.0},
        {"-1", -1.0},
        {"45322.5", 45322.5},
        {"20240131", 45322.0},
        {"'2024-01-31'", 45322.0},
        {"'2024-01-31 12:00:00'", 45322.5},
        {"type('F', (float,), {})(45322.25)", 45322.25},
        {"False", 0.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(AsDouble(Eval(c.expr)), c.expected) << c.expr;
}

// The message of the exception f throws, or "" when it throws none.
template <class F>
std::string Raised(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(ParseTimeAsDouble, IntsOutsideInt32AreTooLarge) {
    double out = 0;
    EXPECT_THROW(util::ParseTimeAsDouble(Eval("2**40"), &out, kRateday), std::overflow_error);
    // One below the smallest 32-bit int, so the lower bound is tested right at its edge.
    EXPECT_EQ(Raised([&] { util::ParseTimeAsDouble(Eval("-2**31 - 1"), &out, kRateday); }),
              "argument 'rateday' must be between -2147483648 and 2147483647");
}

TEST(ParseTime, TextsAndIntsThatNameNoDateSayWhy) {
    // The unnamed form tells the walks what failed; the named one what to give.
    EXPECT_STREQ(Raised([] { util::ParseTime(Eval("'2024-13-01'")); }).c_str(), "Month number is out of range 1..12");
    // The trailing blank alone makes this text no date; the parser does not trim.
    EXPECT_THROW(util::ParseTime(Eval("'2024-01-31 '")), util::NotADate);
    EXPECT_THROW(util::ParseTime(Eval("None")), py::cast_error);
    const std::string forms =
        "; give a datetime, date or time, a day number (float), a text 'yyyy-mm-dd[ hh:mm:ss[.ffffff]]' or an int "
        "yyyymmdd";
    // Read as yyyymmdd, 0 has month 0 and day 0; the message names the day.
    EXPECT_EQ(Raised([] { util::parse_time(Eval("0"), {.name = "time"}); }), "argument 'time' is not a date: 0 (Day of month value is out of range 1..31)" + forms);
    EXPECT_EQ(Raised([] { util::parse_time(Eval("'2024-13-01'"), {.name = "end_time"}); }),
              "argument 'end_time' is not a date: '2024-13-01' (Month number is out of range 1..12)" + forms);
    // The quoted value is cut after 60 characters, the opening quote and 59 letters. With
    // day_number off, the list of accepted forms leaves out the float.
    EXPECT_EQ(Raised([] { util::ParseTime(Eval("'x' * 100"), {.name = "t", .function = "F", .day_number = false}); }),
              "F(): argument 't' is not a date: '" + std::string(59, 'x') +
                  "...; give a datetime, date or time, a text 'yyyy-mm-dd[ hh:mm:ss[.ffffff]]' or an int yyyymmdd");
    EXPECT_EQ(Raised([] { util::parse_time(Eval("[1]"), {.name = "time"}); }),
              "argument 'time' must be a datetime, date, time, float, int or str, not list");
    EXPECT_EQ(Raised([] { util::parse_time(Eval("2**64"), {.name = "time"}); }),
              "argument 'time' is too large for an int date yyyymmdd");
    // The same kind of int that parse_time accepts as a date is refused here, since only date and
    // time objects will do.
    EXPECT_EQ(Raised([] { util::RequireDatetime(Eval("20240102"), {.name = "viewpoint"}); }),
              "argument 'viewpoint' must be a datetime, date or time, not int");
}

TEST(ParseTime, ItemAccessorIsReadWhenParsed) {
    py::dict d = Eval("{'t': '2024-01-31', 'f': 1.5}");
    // In pybind11 d["t"] is an accessor that fetches the item only when used, so the parser has to
    // resolve it before looking at the type.
    EXPECT_DOUBLE_EQ(util::parse_time(d["t"], {.name = "t"}), 45322.0);
    EXPECT_DOUBLE_EQ(util::parse_time(d["f"], {.name = "f"}), 1.5);
}

TEST(ObjectParseDate, WalkReplacesNumbersAndTextsAtAnyDepth) {
    LocalZone zone(kChinaZone);
    py::object v = Eval("(1.0, '2024-01-31', True, None, b'x', [45322.5, {'k': 0}])");
    // The outer tuple cannot be changed, so v itself is rebound to a new list, while the nested
    // list and dict keep their kinds. True counts as day 1, and None and bytes stay.
    object_parse_date(v);
    EXPECT_EQ(Repr(v),
              "[datetime.datetime(1899, 12, 31, 0, 0), datetime.datetime(2024, 1, 31, 0, 0), "
              "datetime.datetime(1899, 12, 31, 0, 0), None, b'x', "
              "[datetime.datetime(2024, 1, 31, 12, 0), {'k': datetime.datetime(1899, 12, 30, 0, 0)}]]");
}

TEST(ObjectParseDate, ValuesThatAreNoDatesStayOrBecomeNaT) {
    // Mixes values that fail for different reasons (bad text, out of range, not finite, too big
    // for a double, no UTF-8 form, wrong type) between two good numbers, which shows that the walk
    // goes on after a failure.
    const char* const value =
        "[1.0, 'abc', '2024-01-31 ', 1e300, -1e300, float('nan'), 10**400, '\\ud800', b'x', None, 2.0]";
    py::object kept = Eval(value);
    object_parse_date(kept);
    EXPECT_EQ(Repr(kept),
              "[datetime.datetime(1899, 12, 31, 0, 0), 'abc', '2024-01-31 ', 1e+300, -1e+300, nan, " +
                  Repr(Eval("10**400")) + ", '\\ud800', b'x', None, datetime.datetime(1900, 1, 1, 0, 0)]");
    py::object marked = Eval(value);
    // In this mode each value that failed above becomes NaT, bytes included, but None still stays
    // None.
    object_parse_date(marked, BadDates::nat);
    EXPECT_EQ(Repr(marked),
              "[datetime.datetime(1899, 12, 31, 0, 0), NaT, NaT, NaT, NaT, NaT, NaT, NaT, NaT, None, "
              "datetime.datetime(1900, 1, 1, 0, 0)]");
}

TEST(ObjectParseDate, DeepOrSelfContainingValuesRaiseRecursionError) {
    py::object deep = Eval("[]");
    // Each pass wraps the list so far in a new one. The 100000 levels are far beyond Python's
    // default recursion limit of 1000.
    for (int i = 0; i < 100000; ++i) {
        py::list outer;
        outer.append(deep);
        deep = outer;
    }
    try {
        object_parse_date(deep);
        FAIL() << "no error";
    } catch (py::error_already_set& e) {
        EXPECT_TRUE(e.matches(PyExc_RecursionError));
    }
    // A list that holds itself has no bottom, so only the recursion limit can end the walk.
    py::exec("selfref = []\nselfref.append(selfref)\n");
    py::object selfref = py::globals()["selfref"];
    EXPECT_THROW(object_parse_date(selfref), py::error_already_set);
}

TEST(ObjectParseDate, NamedWalkConvertsOnlyThatKey) {
    LocalZone zone(kChinaZone);
    struct Case {
        const char* value;
        const char* name;
        int result;
        const char* after;
    };
    // The result is 1 when the key was found at some depth and 0 otherwise. An int key matches by
    // its text, so 5 answers to "5" but '5x' does not. Values outside the key stay as they are,
    // like the 3.0, and a tuple survives because only the dict inside it changes.
    const Case cases[] = {
        {"{'a': [45322.0], 'b': 1}", "a", 1, "{'a': [datetime.datetime(2024, 1, 31, 0, 0)], 'b': 1}"},
        {"{'a': [45322.0], 'b': 1}", "c", 0, "{'a': [45322.0], 'b': 1}"},
        {"{5: 1.0, '5x': 2.0}", "5", 1, "{5: datetime.datetime(1899, 12, 31, 0, 0), '5x': 2.0}"},
        {"[{'d': 2.0}, ({'d': '2024-01-31'},), 3.0]", "d", 1,
         "[{'d': datetime.datetime(1900, 1, 1, 0, 0)}, ({'d': datetime.datetime(2024, 1, 31, 0, 0)},), 3.0]"},
        {"{'x': {'y': {'d': 1.0}}}", "d", 1, "{'x': {'y': {'d': datetime.datetime(1899, 12, 31, 0, 0)}}}"},
        {"'2024-01-31'", "d", 0, "'2024-01-31'"},
    };
    for (const auto& c : cases) {
        py::object v = Eval(c.value);
        EXPECT_EQ(object_parse_date(v, py::str(c.name)), c.result) << c.value << " / " << c.name;
        EXPECT_EQ(Repr(v), c.after) << c.value << " / " << c.name;
    }
}

TEST(DatetimeToDouble, FieldsOfTheUtcInstantMovedByTz) {
    using std::chrono::microseconds;
    struct Case {
        long long micros;  // since 1970-01-01 UTC
        int tz;
        double expected;
    };
    // Day 25569 is 1970-01-01. tz is added in hours: 10:00 plus 20 hours is 30 hours, or 1.25
    // days. Parts of a millisecond round down, so -1500 microseconds count as -2 milliseconds and
    // not -1.
    const Case cases[] = {
        {0, 0, 25569.0},
        {946684800LL * 1000000, 0, 36526.0},                           // 2000-01-01
        {946684800LL * 1000000 + 36000LL * 1000000, 20, 36526.0 + 1.25},  // 10:00 UTC, tz 20
        {946684800LL * 1000000 + 123456, 0, 36526.0 + 123 / 86400000.0},
        {-1500, 0, 25569.0 - 2 / 86400000.0},                           // sub-millisecond toward the past
        {-1, 0, 25569.0 - 1 / 86400000.0},
        // 1899-12-28 22:00 UTC is 1899-12-29 06:00 at UTC+8: day -1 minus
        // a quarter day.
        {(-25571LL * 86400 + 22 * 3600) * 1000000, 8, -1.25},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(util::DatetimeToDouble(util::TimePoint(microseconds(c.micros)), c.tz), c.expected)
            << c.micros << " tz " << c.tz;
}

// Every moment of the years 1..9999, read at UTC, gives the number the
// runtime's own encoder writes for its fields: before 1899-12-30 the day's
// number minus the time of day, from then on the day plus the time.
TEST(DatetimeToDouble, EveryMomentIsTheRuntimesOwnNumberForItsFields) {
    using namespace std::chrono;
    struct Moment {
        int year;
        unsigned month, day, hour, minute, second, milli;
    };
    std::vector<Moment> moments = {
        {1850, 7, 1, 12, 0, 0, 0},     {1899, 12, 29, 6, 0, 0, 0},  {1899, 12, 29, 23, 59, 59, 999},
        {1, 1, 1, 0, 0, 0, 1},         {1677, 9, 22, 8, 30, 0, 0},  {1899, 12, 30, 0, 0, 0, 0},
        {1899, 12, 29, 0, 0, 0, 0},    {1899, 12, 30, 0, 0, 0, 1},  {9999, 12, 31, 23, 59, 59, 999},
    };
    // The fixed seed repeats the same draws on each run with the same standard library, so a
    // failing moment can be found again.
    std::mt19937 random(20261217);
    const auto first = sys_days(year(1) / 1 / 1).time_since_epoch().count();
    const auto last = sys_days(year(9999) / 12 / 31).time_since_epoch().count();
    // Days are counted from 1970-01-01, so the first is negative; 86399999 is the last millisecond
    // of a day.
    std::uniform_int_distribution<std::int64_t> days(first, last), millis(0, 86'399'999);
    for (int i = 0; i < 20000; ++i) {
        const year_month_day date{sys_days(std::chrono::days(days(random)))};
        const std::int64_t ms = millis(random);
        // Splits the milliseconds of the day into fields: 45296789 gives 12 hours, 34 minutes, 56
        // seconds and 789 milliseconds.
        moments.push_back({static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                           static_cast<unsigned>(date.day()), static_cast<unsigned>(ms / 3'600'000),
                           static_cast<unsigned>(ms / 60'000 % 60), static_cast<unsigned>(ms / 1000 % 60),
                           static_cast<unsigned>(ms % 1000)});
    }
    for (const Moment& m : moments) {
        // The extra 999 microseconds must vanish on both sides of 1970. Cutting toward zero would
        // move earlier instants to the next millisecond.
        const sys_time<microseconds> instant = sys_days(year(m.year) / m.month / m.day) + hours(m.hour) +
                                               minutes(m.minute) + seconds(m.second) + milliseconds(m.milli) +
                                               microseconds(999);  // dropped
        const auto field = [](auto v) { return static_cast<std::uint16_t>(v); };
        const double expected = VR_EncodeDateTime(field(m.year), field(m.month), field(m.day), field(m.hour),
                                                  field(m.minute), field(m.second), field(m.milli));
        // Compared exactly, without the tolerance of EXPECT_DOUBLE_EQ, so the arithmetic has to
        // round as the encoder's does.
        EXPECT_EQ(util::DatetimeToDouble(util::TimePoint(instant.time_since_epoch()), 0), expected)
            << m.year << "-" << m.month << "-" << m.day << " " << m.hour << ":" << m.minute << ":" << m.second
            << "." << m.milli;
    }
}

}  // namespace
