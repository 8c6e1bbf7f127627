// Python values as VRQ values: the type tests of to_object_impl and their
// order, dict keys, numpy scalars and arrays, DataFrames, EncodeStream's
// bytes and errors, and the thread's own VRQ state.
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>

#include "client/convert/gbk_direct.h"
#include "client/convert/pandas_handles.h"
#include "client/convert/py_text.h"
#include "client/convert/python_to_value.h"
#include "net/thread_state.h"
#include "python_fixture.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/stream_registry.h"
#include "runtime/value_stream.h"

namespace {

// Runs the body with the process's local zone set to tz.
class ValueLocalZone {
public:
    explicit ValueLocalZone(const char* tz) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ValueLocalZone() {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

// Python code run in one namespace that has numpy (as np), pandas (as pd),
// datetime and the encoder (encode) at hand.
py::dict& Scope() {
    static py::dict* scope = [] {
        auto* d = new py::dict();
        py::exec(R"(
import datetime, enum, io, sys, contextlib
import numpy as np
import pandas as pd
def nest(n):
    v = 1
    for _ in range(n):
        v = [v]
    return v
)",
                 *d);
        (*d)["encode"] = py::cpp_function([](const py::object& v) { return util::EncodeStream(v); });
        return d;
    }();
    return *scope;
}

py::object Py(const std::string& expr) { return py::eval(expr, Scope()); }

std::string BytesHex(const py::bytes& b) {
    std::string out;
    const std::string raw = b;
    static const char* digits = "0123456789abcdef";
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The stream of a Python expression's value, as hex.
std::string EncodeHex(const std::string& expr) { return BytesHex(util::EncodeStream(Py(expr))); }

// The exception text EncodeStream raises for an expression's value, or "".
std::string EncodeError(const std::string& expr, std::string* type = nullptr) {
    try {
        util::EncodeStream(Py(expr));
    } catch (py::error_already_set& e) {
        if (type) *type = py::str(e.type().attr("__name__"));
        return py::str(e.value());
    } catch (const std::exception& e) {
        if (type) *type = "std";
        return e.what();
    }
    return "";
}

// A value converted on the thread's state, released at scope end.
class Converted {
public:
    explicit Converted(const std::string& expr) : L_(VRQ_GetGlobalL()), cell_(VRQ_NewObject()) {
        ok_ = to_object_impl(L_, Py(expr), cell_);
    }
    ~Converted() { VRQ_FreeObj(L_, cell_); }
    TObject* cell() const { return cell_; }
    bool ok() const { return ok_; }
    VRQ_State* L() const { return L_; }

private:
    VRQ_State* L_;
    TObject* cell_;
    bool ok_ = false;
};

// The stream of a value built whole (to_object_impl) and written by the
// runtime's writer, as hex.
std::string WholeValueHex(const std::string& expr) {
    Converted v(expr);
    if (!v.ok()) return "conversion failed";
    TStream* s = VRQ_ObjToStrm(v.L(), v.cell(), 0, -1);
    if (s == nullptr) return "writer failed";
    std::string raw(reinterpret_cast<const char*>(s->data), static_cast<std::size_t>(s->size));
    VRQ_DelStrm(s);
    return BytesHex(py::bytes(raw));
}

TEST(PythonToValue, ScalarsAndContainersAsStreamBytes) {
    struct {
        const char* expr;
        const char* hex;
    } cases[] = {
        {"None", "0a"},
        {"True", "0001000000"},
        {"False", "0000000000"},
        {"2147483647", "00ffffff7f"},
        {"-2147483648", "0000000080"},
        {"2147483648", "140000008000000000"},
        {"-2147483649", "14ffffff7fffffffff"},
        {"2**63 - 1", "14ffffffffffffff7f"},
        {"enum.IntEnum('E', 'A B').B", "0002000000"},
        {"1.5", "01000000000000f83f"},
        {"type('F', (float,), {})(1.5)", "01000000000000f83f"},
        // bytes travel as strings of their bytes, not binaries
        {"b'\\xff\\x00'", "0202000000ff0000"},
        {"''", "020000000000"},
        {"'\\u4e2d'", "0202000000d6d000"},
        {"'\\u4e2dx'", "0203000000d6d07800"},
        {"(1, 'a')", "0502000000" "0000000000" "0001000000" "0001000000" "0201000000" "6100"},
        {"[]", "0500000000"},
        {"{}", "0500000000"},
        // a float key is its text; ints, bools included, stay integers
        {"{1.5: 1}", "0501000000" "0603000000312e3500" "0001000000"},
        {"{True: 2}", "0501000000" "0001000000" "0002000000"},
        {"{2**40: 1}", "0501000000" "140000000000010000" "0001000000"},
        // string keys first in insertion order, then integer keys
        {"{0: 'z', 'b': 1, 'a': 2}",
         "0503000000" "060100000062" "00" "0001000000" "060100000061" "00" "0002000000" "0000000000" "0201000000"
         "7a00"},
        {"{'\\u4e2d': None}", "0501000000" "0602000000d6d000" "0a"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeHex(c.expr), c.hex) << c.expr;
}

TEST(PythonToValue, StreamedItemsGiveTheBytesOfTheWholeValue) {
    // EncodeStream writes lists, str-keyed dicts and arrays item by item;
    // the bytes must be those of the value built whole and written by the
    // runtime's writer.
    py::exec(R"(
big = np.arange(5000, dtype='float64') / 3
ints = np.array([1, -2**40, 2**31 - 1, -2**31, 2**31] * 1000, dtype='int64')
frame = pd.DataFrame({'a': [1, 2], 'b': ['x', 'y']})
)",
             Scope());
    const char* cases[] = {
        "[[], {}, (), [[1]], {'a': {'b': [None, 1.5, 'c']}}]",
        "{'k%d' % i: [i, str(i), {'n': i}] for i in range(40)}",
        "[{'a': 1, 5: 'int key', 2**40: 'int64 key'}, {0: 'z', 'b': 1}]",
        "{'x': collections.OrderedDict(a=1, b=2), 'y': {1.5: 'f', '1.5': 'g'}}",
        "[big, big[::7], big.reshape(50, 100), {'col': big, 'n': 1}, ints, ints[::-3]]",
        "np.arange(24, dtype='int32').reshape(2, 3, 4)",
        "np.arange(20000, dtype='float32')",
        "[frame, np.array(['a', 'b'], dtype=object), datetime.date(2024, 1, 31)]",
        // keys with one GBK form (characters GBK lacks become '?'): one key
        // of the table, the first place and the last value, arrays inside
        "{'x\\U0001F600': big, 'y': [1, big], 'x\\U0001F601': ints}",
        "['\\u4e2d\\u6587' * 3, '\\U0001F600', 'caf\\xe9', '\\u20ac', b'\\x80']",
    };
    py::exec("import collections", Scope());
    for (const char* expr : cases) EXPECT_EQ(EncodeHex(expr), WholeValueHex(expr)) << expr;
}

TEST(PythonToValue, DirectGbkCodesAreTheConvertersCodes) {
    // Every BMP character that the table writes directly is written as the
    // full conversion writes it; most CJK characters are in the table, and
    // the private-use characters of GBK's user-defined areas.
    int direct = 0;
    int userAreas = 0;
    for (uint32_t c = 0x80; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const auto unit = static_cast<uint16_t>(c);
        std::string fast;
        if (!util::AppendGbkDirect(&unit, 2, 1, fast)) continue;
        ++direct;
        std::string utf8;
        if (c < 0x800) {
            utf8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            utf8 = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        }
        ASSERT_EQ(fast, util::GbkOfUtf8(utf8)) << std::hex << c;
        if (c >= 0xE000 && c <= 0xE765) ++userAreas;
    }
    EXPECT_GT(direct, 20000);
    EXPECT_EQ(userAreas, 1894);
    // Mixed kinds and a character outside the BMP.
    const uint32_t wide[] = {'a', 0x4E2D, 0x1F600};
    std::string out;
    EXPECT_FALSE(util::AppendGbkDirect(wide, 4, 3, out));
    out.clear();
    EXPECT_TRUE(util::AppendGbkDirect(wide, 4, 2, out));
    EXPECT_EQ(out, "a\xD6\xD0");
}

TEST(PythonToValue, UnsupportedTypesRaiseAndPrintNothing) {
    py::exec(R"(
out = io.StringIO()
with contextlib.redirect_stdout(out):
    try:
        encode({1, 2})
    except RuntimeError as e:
        err = str(e)
)",
             Scope());
    EXPECT_EQ(Py("out.getvalue()").cast<std::string>(), "");
    EXPECT_EQ(Py("err").cast<std::string>(), "to_object not implemented for this type of object: set");
    // Nested: the whole call fails.
    py::exec("out = io.StringIO()", Scope());
    py::exec("with contextlib.redirect_stdout(out):\n    r = None\n    try: encode([1, {'k': object()}])\n    "
             "except RuntimeError as e: r = str(e)",
             Scope());
    EXPECT_EQ(Py("r").cast<std::string>(), "to_object not implemented for this type of object: object");
    EXPECT_EQ(Py("out.getvalue()").cast<std::string>(), "");
}

TEST(PythonToValue, ErrorsOfValuesThatCannotBeRead) {
    struct {
        const char* expr;
        const char* type;
        const char* contains;
    } cases[] = {
        {"2**64", "std", "int does not fit in 64 bits"},
        {"-(2**63) - 1", "std", "int does not fit in 64 bits"},
        {"{2**64: 1}", "std", "int does not fit in 64 bits"},
        {"'\\ud800'", "UnicodeEncodeError", "surrogates not allowed"},
    };
    for (const auto& c : cases) {
        std::string type;
        const std::string what = EncodeError(c.expr, &type);
        EXPECT_NE(what.find(c.contains), std::string::npos) << c.expr << ": " << what;
        if (std::string(c.type) == "std")
            EXPECT_TRUE(type == "std" || type == "RuntimeError") << c.expr << ": " << type;
        else
            EXPECT_EQ(type, c.type) << c.expr;
    }
}

TEST(PythonToValue, NestingIsBoundedAndSelfReferenceFails) {
    // 199 lists around an int: 200 levels, as deep as a stream may go.
    EXPECT_EQ(EncodeError("nest(199)"), "");
    std::string type;
    EncodeError("nest(200)", &type);
    EXPECT_EQ(type, "RecursionError");
    py::exec("loop = []\nloop.append(loop)\nd = {}\nd['self'] = d", Scope());
    EncodeError("loop", &type);
    EXPECT_EQ(type, "RecursionError");
    EncodeError("d", &type);
    EXPECT_EQ(type, "RecursionError");
}

TEST(PythonToValue, DictChangedByItsOwnKeyFails) {
    py::exec(R"(
class GrowingKey:
    def __init__(self, d): self.d = d
    def __str__(self):
        self.d['extra%d' % len(self.d)] = 0
        return 'k'
grow = {}
grow[GrowingKey(grow)] = 1
)",
             Scope());
    std::string type;
    EXPECT_EQ(EncodeError("grow", &type), "dictionary changed size during iteration");
    EXPECT_EQ(type, "RuntimeError");
}

TEST(PythonToValue, KeysWithOneTextShareOneInternedStringAndOneCell) {
    // Equal texts from distinct str objects, and a str subclass whose str()
    // differs from its own text.
    py::exec(R"(
class Shown(str):
    def __str__(self): return 'shown'
k1 = ''.join(['ke', 'y'])
k2 = ''.join(['k', 'ey'])
)",
             Scope());
    Converted v("[{k1: 1}, {k2: 2}, {Shown('own'): 3}, {1.5: 'x', '1.5': 'y'}]");
    ASSERT_TRUE(v.ok());
    Hash* rows = v.cell()->value.h;
    auto keyOf = [&](int row) -> TLstr* {
        Hash* t = VRQ_HashGetInt(rows, row)->value.h;
        return t->strIndex[0]->key.value.ls;
    };
    EXPECT_EQ(keyOf(0), keyOf(1));
    EXPECT_EQ(std::string(keyOf(2)->str), "shown");
    // 1.5 and '1.5' name one key: the later value replaces the earlier.
    Hash* last = VRQ_HashGetInt(rows, 3)->value.h;
    EXPECT_EQ(+last->count, 1u);
    TObject* cell = VRQ_HashGetSZString(v.L(), last, "1.5");
    EXPECT_EQ(std::string(VRQ_AsString(cell)), "y");
}

TEST(PythonToValue, NullHandleGivesFalse) {
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* cell = VRQ_NewObject();
    EXPECT_FALSE(to_object_impl(L, py::handle(), cell));
    EXPECT_EQ(+cell->tag, +VT_NIL);
    VRQ_FreeObj(L, cell);
}

TEST(PythonToValue, DatesAreDayNumbers) {
    ValueLocalZone zone("CST-8");
    struct {
        const char* expr;
        double day;
    } cases[] = {
        {"datetime.datetime(2024, 1, 31, 9, 30)", 45322.0 + 9.5 / 24},
        {"datetime.date(2024, 1, 31)", 45322.0},
        {"pd.Timestamp('2024-01-31 09:30:00')", 45322.0 + 9.5 / 24},
        {"datetime.datetime(2024, 1, 31, 9, 30, 0, 123456)", 45322.0 + 34200123.0 / 86400000},
        // numpy datetimes: microsecond precision gives a datetime, day
        // precision a date, nanosecond precision an int; milliseconds stay
        {"np.datetime64('2024-01-31T09:30:00.123456')", 45322.0 + 34200123.0 / 86400000},
        {"np.datetime64('2024-01-31')", 45322.0},
        {"np.datetime64('2024-01-31T09:30:00.123456789')", 45322.0 + 34200123.0 / 86400000},
    };
    for (const auto& c : cases) {
        Converted v(c.expr);
        ASSERT_TRUE(v.ok()) << c.expr;
        ASSERT_EQ(+v.cell()->tag, +VT_DOUBLE) << c.expr;
        EXPECT_DOUBLE_EQ(+v.cell()->value.d, c.day) << c.expr;
    }
    Converted nat("np.datetime64('NaT')");
    EXPECT_EQ(+nat.cell()->tag, +VT_NIL);
}

TEST(PythonToValue, NumpyScalars) {
    struct {
        const char* expr;
        const char* hex;
    } cases[] = {
        {"np.int64(5)", "0005000000"},
        {"np.int64(2**40)", "140000000000010000"},
        {"np.int32(-1)", "00ffffffff"},
        {"np.float64(1.5)", "01000000000000f83f"},
        {"np.float32(1.5)", "01000000000000f83f"},
        {"np.str_('\\u4e2d')", "0202000000d6d000"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeHex(c.expr), c.hex) << c.expr;
    EXPECT_EQ(EncodeError("np.bool_(True)"), "to_object not implemented for this type of object: numpy.bool");
    EXPECT_EQ(EncodeError("np.int16(1)"), "to_object not implemented for this type of object: numpy.int16");
}

TEST(PythonToValue, NumpyArraysMatchTheirListForm) {
    // Arrays read straight from their buffers, strided or not, and arrays
    // that are iterated item by item, give what their lists give.
    struct {
        const char* array;
        const char* list;
    } cases[] = {
        {"np.array([1.5, -2.0, 3.25])", "[1.5, -2.0, 3.25]"},
        {"np.arange(6, dtype='int64').reshape(2, 3)", "[[0, 1, 2], [3, 4, 5]]"},
        {"np.arange(12, dtype='int32').reshape(3, 4)[:, ::2]", "[[0, 2], [4, 6], [8, 10]]"},
        {"np.array([2**40, -5], dtype='int64')[::-1]", "[-5, 2**40]"},
        {"np.array([0.5, 1.5], dtype='float32')", "[0.5, 1.5]"},
        {"np.array([1.5, 2.5], dtype='>f8')", "[1.5, 2.5]"},
        {"np.array(['a', 1, None], dtype=object)", "['a', 1, None]"},
        {"np.array(['2024-01-31', 'NaT'], dtype='datetime64[D]')", "[45322.0, None]"},
        {"np.zeros((2, 0))", "[[], []]"},
        {"np.zeros(0)", "[]"},
    };
    ValueLocalZone zone("CST-8");
    for (const auto& c : cases) EXPECT_EQ(EncodeHex(c.array), EncodeHex(c.list)) << c.array;
    std::string type;
    EncodeError("np.array(1.5)", &type);
    EXPECT_EQ(type, "TypeError");
    EXPECT_EQ(EncodeError("np.array([True])"), "to_object not implemented for this type of object: numpy.bool");
}

TEST(PythonToValue, DataFramesByTheirIndex) {
    py::exec(R"(
by_position = pd.DataFrame({'a': [1, 2, 3], 'b': ['x', 'y', 'z']})
by_label = pd.DataFrame({'a': [1, 2]}, index=['r1', 'r2'])
)",
             Scope());
    EXPECT_EQ(Repr(util::DataFrameToVRArray(Py("by_position"))),
              "[{'a': 1, 'b': 'x'}, {'a': 2, 'b': 'y'}, {'a': 3, 'b': 'z'}]");
    EXPECT_EQ(Repr(util::DataFrameToVRArray(Py("by_label"))), "{'a': {'r1': 1, 'r2': 2}}");
    EXPECT_EQ(EncodeHex("by_position"), EncodeHex("[{'a': 1, 'b': 'x'}, {'a': 2, 'b': 'y'}, {'a': 3, 'b': 'z'}]"));
    EXPECT_EQ(EncodeHex("by_label"), EncodeHex("{'a': {'r1': 1, 'r2': 2}}"));

    // Without pandas the module refuses frames like any unknown type.
    py::object saved = util::DataFrame();
    util::DataFrame() = py::none();
    py::exec("out = io.StringIO()", Scope());
    py::exec("with contextlib.redirect_stdout(out):\n    r = None\n    try: encode(by_label)\n    "
             "except RuntimeError as e: r = str(e)",
             Scope());
    util::DataFrame() = saved;
    EXPECT_EQ(Py("r").cast<std::string>(), "to_object not implemented for this type of object: DataFrame");
}

TEST(PythonToValue, DataFrameDiffListsTheDifferingCells) {
    py::exec(R"(
left = pd.DataFrame({'a': [1, 2], 'b': [3, 4]})
right = pd.DataFrame({'a': [1, 5], 'b': [3, 4]})
)",
             Scope());
    py::object same = DataFrameDiff(Py("left"), Py("left"));
    EXPECT_EQ(Repr(same.attr("columns").attr("tolist")()), "['Left', 'Right']");
    EXPECT_EQ(py::len(same), 0u);
    py::object diff = DataFrameDiff(Py("left"), Py("right"));
    EXPECT_EQ(Repr(diff.attr("index").attr("tolist")()), "[(1, 'a')]");
    EXPECT_EQ(Repr(diff.attr("values").attr("tolist")()), "[[2, 5]]");
}

TEST(ThreadState, OneInitialisedStatePerThread) {
    VRQ_State* mine = VRQ_GetGlobalL();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(VRQ_GetGlobalL(), mine);
    EXPECT_NE(mine->strBuckets, nullptr);
    VRQ_State* other = nullptr;
    std::thread t([&] {
        other = VRQ_GetGlobalL();
        // Values and interned keys left on a thread's state go with it.
        TObject* cell = VRQ_NewObject();
        VRQ_ForceTable(other, cell, 4);
        VRQ_SetInt(other, VRQ_HashSetSZString(other, cell->value.h, "left behind"), 1);
        VRQ_FreeObj(other, cell);
        VRQ_SNew(other, "interned only");
        EXPECT_EQ(VRQ_GetGlobalL(), other);
    });
    t.join();
    EXPECT_NE(other, mine);
}

}  // namespace
