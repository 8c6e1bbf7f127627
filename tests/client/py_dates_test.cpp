#include "client/convert/py_dates.h"

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "python_fixture.h"

namespace {

// Pins the process's local zone for the conversions that read it.
class LocalZone {
public:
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
    bool hadOld_ = false;
    std::string old_;
};

// UTC+8 without daylight saving, in POSIX form (no zone files needed).
constexpr const char* kChinaZone = "CST-8";

double AsDouble(const py::object& o) {
    double out = -12345.0;
    EXPECT_EQ(util::ParseTimeAsDouble(o, &out), 1);
    return out;
}

TEST(ParseTimeAsDouble, FloatsAndTheIntsZeroAndMinusOnePassUnchanged) {
    struct Case {
        const char* expr;
        double expected;
    };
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

TEST(ParseTimeAsDouble, IntsOutsideInt32FailWithTheCastError) {
    double out = 0;
    EXPECT_THROW(util::ParseTimeAsDouble(Eval("2**40"), &out), py::cast_error);
}

TEST(ParseTime, DateFailuresKeepTheDateLibraryErrors) {
    EXPECT_THROW(util::parse_time(Eval("0")), std::out_of_range);  // no exception for 0 here
    EXPECT_THROW(util::ParseTime(Eval("'2024-13-01'")), std::out_of_range);
    EXPECT_THROW(util::ParseTime(Eval("None")), py::cast_error);
}

TEST(ParseTime, ItemAccessorIsReadWhenParsed) {
    py::dict d = Eval("{'t': '2024-01-31', 'f': 1.5}");
    EXPECT_DOUBLE_EQ(util::parse_time(d["t"]), 45322.0);
    EXPECT_DOUBLE_EQ(util::parse_time(d["f"]), 1.5);
}

TEST(ObjectParseDate, WalkReplacesNumbersAndTextsAtAnyDepth) {
    LocalZone zone(kChinaZone);
    py::object v = Eval("(1.0, '2024-01-31', True, None, b'x', [45322.5, {'k': 0}])");
    object_parse_date(v);
    EXPECT_EQ(Repr(v),
              "[datetime.datetime(1899, 12, 31, 0, 0), datetime.datetime(2024, 1, 31, 0, 0), "
              "datetime.datetime(1899, 12, 31, 0, 0), None, b'x', "
              "[datetime.datetime(2024, 1, 31, 12, 0), {'k': datetime.datetime(1899, 12, 30, 0, 0)}]]");
}

TEST(ObjectParseDate, ErrorStopsTheWalkAndKeepsWhatWasDone) {
    py::list v = Eval("[1.0, 'abc', 2.0]");
    py::object o = v;
    try {
        object_parse_date(o);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "bad lexical cast: source type value could not be interpreted as target");
    }
    EXPECT_EQ(Repr(v), "[datetime.datetime(1899, 12, 31, 0, 0), 'abc', 2.0]");
}

TEST(ObjectParseDate, DeepOrSelfContainingValuesRaiseRecursionError) {
    py::object deep = Eval("[]");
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
    const Case cases[] = {
        {0, 0, 25569.0},
        {946684800LL * 1000000, 0, 36526.0},                           // 2000-01-01
        {946684800LL * 1000000 + 36000LL * 1000000, 20, 36526.0 + 1.25},  // 10:00 UTC, tz 20
        {946684800LL * 1000000 + 123456, 0, 36526.0 + 123 / 86400000.0},
        {-1500, 0, 25569.0 - 1 / 86400000.0},                           // sub-millisecond toward 1970
        {-1, 0, 25569.0},
        {(-25571LL * 86400 + 22 * 3600) * 1000000, 8, -0.75},  // 1899-12-28 22:00 UTC
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(util::DatetimeToDouble(util::TimePoint(microseconds(c.micros)), c.tz), c.expected)
            << c.micros << " tz " << c.tz;
}

}  // namespace
