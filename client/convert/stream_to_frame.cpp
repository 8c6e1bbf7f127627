#include "client/convert/stream_to_frame.h"

#include <Python.h>
#include <pybind11/numpy.h>

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "client/convert/py_dates.h"
#include "client/convert/signal_poll.h"
#include "client/convert/stream_to_python_text.h"
#include "runtime/le_fields.h"
#include "runtime/lobject.h"
#include "runtime/value_stream.h"
#include "text/date_serial.h"
#include "text/pk_date.h"

namespace py = pybind11;

namespace stm {

namespace {

// Thrown wherever the bytes leave the shapes this path takes.
struct NoFit {};

using le_fields::LoadF64;
using le_fields::LoadI32;
using le_fields::LoadI64;
using le_fields::LoadU32;

// Bounds-checked reads over a byte range.
class Scan {
public:
    Scan(const unsigned char* p, std::size_t n) : cur_(p), end_(p + n) {}
    uint64_t Remaining() const { return static_cast<uint64_t>(end_ - cur_); }
    const unsigned char* Take(uint64_t n) {
        if (n > Remaining()) throw NoFit{};
        const unsigned char* p = cur_;
        cur_ += n;
        return p;
    }
    uint8_t U8() { return *Take(1); }
    int32_t I32() { return LoadI32(Take(4)); }
    uint64_t Count() {
        const int32_t v = I32();
        if (v < 0) throw NoFit{};
        return static_cast<uint64_t>(v);
    }
    // A text in key position (tags 2 and 6); anything else does not fit.
    std::string_view KeyText() {
        const uint8_t tag = U8();
        if (tag != VT_STRING && tag != VT_LSTR) throw NoFit{};
        const uint64_t n = Count();
        const unsigned char* p = Take(n + 1);
        return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)};
    }

private:
    const unsigned char* cur_;
    const unsigned char* end_;
};

enum Kind : unsigned { kInt = 1, kFloat = 2, kText = 4, kNil = 8 };

struct Cell {
    Kind kind;
    int64_t i;
    double f;
    std::string_view text;

    static Cell Int(int64_t v) { return Cell{kInt, v, 0, {}}; }
    static Cell Float(double v) { return Cell{kFloat, 0, v, {}}; }
    static Cell Nil() { return Cell{kNil, 0, 0, {}}; }
    static Cell Text(const unsigned char* p, uint64_t n) {
        return Cell{kText, 0, 0, {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)}};
    }
};

// A tagged scalar: numbers, GBK texts and nil. Anything else does not fit.
Cell TaggedCell(Scan& s) {
    switch (s.U8()) {
    case VT_INT: return Cell::Int(s.I32());
    case VT_INT64: return Cell::Int(LoadI64(s.Take(8)));
    case VT_DOUBLE: return Cell::Float(LoadF64(s.Take(8)));
    case VT_STRING:
    case VT_LSTR: {
        const uint64_t n = s.Count();
        const unsigned char* p = s.Take(n + 1);
        return Cell::Text(p, static_cast<uint64_t>(n));
    }
    case VT_NIL: return Cell::Nil();
    default: throw NoFit{};
    }
}

// A cell of a packed table's column of the given tag, with its null marks.
Cell PackedCell(Scan& s, uint8_t tag) {
    switch (tag) {
    case VT_INT: {
        const int32_t v = s.I32();
        return v == VRQ_PACKED_NULL_INT ? Cell::Nil() : Cell::Int(v);
    }
    case VT_INT64: {
        const int64_t v = LoadI64(s.Take(8));
        return v == VRQ_PACKED_NULL_INT64 ? Cell::Nil() : Cell::Int(v);
    }
    case VT_DOUBLE: {
        const double v = LoadF64(s.Take(8));
        return v == VRQ_PACKED_NULL_DOUBLE ? Cell::Nil() : Cell::Float(v);
    }
    case VT_STRING:
    case VT_LSTR: {
        const int32_t n = s.I32();
        if (n < 0) return Cell::Nil();
        const unsigned char* p = s.Take(uint64_t(n) + 1);
        return Cell::Text(p, static_cast<uint64_t>(n));
    }
    default: throw NoFit{};
    }
}

enum class Out { Int, Float, Object, Date };

struct Column {
    std::string_view gbk;
    uint64_t lastRow = std::numeric_limits<uint64_t>::max();
    uint64_t present = 0;
    unsigned seen = 0;
    Out out = Out::Object;
    py::object array;
    char* data = nullptr;
};

// The columns met so far, found by their name bytes. Rows usually repeat
// the order of the first, so the column at the same position is tried
// before the map.
class Columns {
public:
    std::size_t Find(std::string_view gbk, std::size_t guess, bool add) {
        if (guess < cols_.size() && cols_[guess].gbk == gbk) return guess;
        if (const auto it = byName_.find(gbk); it != byName_.end()) return it->second;
        if (!add) throw NoFit{};
        byName_.emplace(gbk, cols_.size());
        cols_.emplace_back();
        cols_.back().gbk = gbk;
        return cols_.size() - 1;
    }
    std::vector<Column>& all() { return cols_; }

private:
    std::vector<Column> cols_;
    absl::flat_hash_map<std::string_view, std::size_t> byName_;
};

// ---- The three shapes, walked with a visitor: Cell(column, row, cell). ----
// Each walk counts the cells it passes in signals.

// A table of records: keys 0, 1, ... in order, each value a non-empty table
// whose keys are all texts. Returns the row count.
template <class Visit>
uint64_t WalkRecords(Scan s, Columns& cols, bool learn, SignalPoll& signals, Visit&& visit) {
    const uint64_t rows = s.Count();
    for (uint64_t r = 0; r < rows; ++r) {
        if (s.U8() != VT_INT || s.I32() != static_cast<int64_t>(r)) throw NoFit{};
        if (s.U8() != VT_TABLE) throw NoFit{};
        const uint64_t n = s.Count();
        if (n == 0) throw NoFit{};
        signals.Count(static_cast<int64_t>(n));
        for (uint64_t j = 0; j < n; ++j) {
            const std::size_t c = cols.Find(s.KeyText(), j, learn);
            Column& col = cols.all()[c];
            if (learn) {
                // A key twice in one row: the row's dict keeps the last.
                if (col.lastRow == r) throw NoFit{};
                col.lastRow = r;
                ++col.present;
            }
            visit(c, r, TaggedCell(s));
        }
    }
    return rows;
}

// A packed table with at least one row and one column.
template <class Visit>
uint64_t WalkPacked(Scan s, Columns& cols, bool learn, SignalPoll& signals, Visit&& visit) {
    const uint64_t rows = s.Count();
    if (rows == 0) throw NoFit{};
    const uint64_t n = s.Count();
    if (n == 0 || n > s.Remaining() / 6) throw NoFit{};
    std::vector<uint8_t> tags;
    for (uint64_t j = 0; j < n; ++j) {
        const uint8_t tag = s.U8();
        const uint64_t len = s.Count();
        const unsigned char* p = s.Take(len + 1);
        const std::string_view name(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
        const std::size_t c = learn ? cols.Find(name, j, true) : j;
        if (c != j) throw NoFit{};  // a name twice
        if (tag != VT_INT && tag != VT_INT64 && tag != VT_DOUBLE && tag != VT_STRING && tag != VT_LSTR)
            throw NoFit{};
        tags.push_back(tag);
    }
    if (rows > s.Remaining() / (4 * n)) throw NoFit{};
    for (uint64_t r = 0; r < rows; ++r) {
        signals.Count(static_cast<int64_t>(n));
        for (uint64_t j = 0; j < n; ++j) visit(j, r, PackedCell(s, tags[j]));
    }
    if (learn)
        for (Column& col : cols.all()) col.present = rows;
    return rows;
}

// A table of columns: text keys, each to a non-empty list (keys 0, 1, ...)
// of the same length.
template <class Visit>
uint64_t WalkColumns(Scan s, Columns& cols, bool learn, SignalPoll& signals, Visit&& visit) {
    const uint64_t n = s.Count();
    if (n == 0) throw NoFit{};
    uint64_t rows = 0;
    for (uint64_t j = 0; j < n; ++j) {
        const std::string_view name = s.KeyText();
        const std::size_t c = cols.Find(name, j, learn);
        if (c != j) throw NoFit{};  // a name twice
        if (s.U8() != VT_TABLE) throw NoFit{};
        const uint64_t len = s.Count();
        if (len == 0 || (j > 0 && len != rows)) throw NoFit{};
        rows = len;
        for (uint64_t r = 0; r < len; ++r) {
            signals.Count();
            if (s.U8() != VT_INT || s.I32() != static_cast<int64_t>(r)) throw NoFit{};
            visit(c, r, TaggedCell(s));
        }
        if (learn) cols.all()[c].present = len;
    }
    return rows;
}

// ---- Dates ----

constexpr int64_t kNanosPerDay = 86'400'000'000'000;

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The nanoseconds since 1970 of the datetimes the general conversion makes
// of day numbers (their own fields, to the millisecond), for the years that
// datetime64[ns] holds; others do not fit. Rows of one day share the
// conversion of their day.
class DayNumbers {
public:
    int64_t Nanos(double x) {
        // Comfortably around 1678..2261; NaN fails here too.
        if (!(x > -82000.0 && x < 132000.0)) throw NoFit{};
        // The day the date decoder takes, the half millisecond rounded.
        const double a = x > 0 ? x + kHalfMilliSecond : x - kHalfMilliSecond;
        const auto n = static_cast<int32_t>(std::trunc(a));
        if (n != lastDay_) {
            unsigned short year = 0, month = 0, day = 0;
            pk_date::DecodeDDate(x, &year, &month, &day);
            static constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            if (year < 1678 || year > 2261 || month < 1 || month > 12 || day < 1 ||
                day > kMonthDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0))
                throw NoFit{};
            dayNanos_ = DaysFromCivil(year, month, day) * kNanosPerDay;
            lastDay_ = n;
        }
        unsigned short hour = 0, minute = 0, second = 0, ms = 0;
        pk_date::DecodeTime(x, &hour, &minute, &second, &ms);
        if (hour > 23 || minute > 59 || second > 59 || ms > 999) throw NoFit{};
        const int64_t ofDay = ((int64_t{hour} * 60 + minute) * 60 + second) * 1000 + ms;
        return dayNanos_ + ofDay * 1'000'000;
    }

private:
    int32_t lastDay_ = std::numeric_limits<int32_t>::min();
    int64_t dayNanos_ = 0;
};

// The datetime64 unit pandas gives a column of datetime objects: 1 for
// nanoseconds, 1000 for microseconds, 0 for anything else (then dates do
// not fit). Asked once per process.
std::atomic<int> g_dateDivisor{-1};

int DateDivisor(const py::module_& pandas) {
    int d = g_dateDivisor.load(std::memory_order_acquire);
    if (d >= 0) return d;
    py::list one;
    one.append(util::DoubleToDatetime(36526.0));
    const std::string unit = py::str(pandas.attr("Series")(one).attr("dtype").attr("str")).cast<std::string>();
    d = unit == "<M8[ns]" ? 1 : unit == "<M8[us]" ? 1000 : 0;
    g_dateDivisor.store(d, std::memory_order_release);
    return d;
}

// ---- Building ----

enum class Shape { Records, Packed, Columns };

py::object Build(Shape shape, Scan body, const std::vector<std::string>& dateNames, bool indexByDate,
                 const py::module_& pandas) {
    Columns cols;
    SignalPoll signals;
    auto learnCell = [&](std::size_t c, uint64_t, const Cell& cell) { cols.all()[c].seen |= cell.kind; };
    uint64_t rows = 0;
    switch (shape) {
    case Shape::Records: rows = WalkRecords(body, cols, true, signals, learnCell); break;
    case Shape::Packed: rows = WalkPacked(body, cols, true, signals, learnCell); break;
    case Shape::Columns: rows = WalkColumns(body, cols, true, signals, learnCell); break;
    }
    std::vector<Column>& all = cols.all();
    if (rows == 0 || all.empty()) throw NoFit{};
    // Missing cells make NaN in every column they are in; a sparse frame
    // (many columns, few cells each) is left to the general conversion.
    uint64_t cells = 0;
    for (const Column& col : all) cells += col.present;
    if (rows * all.size() > 2 * cells + 4096) throw NoFit{};

    PyTextMaker text;
    const py::module_ numpy = py::module_::import("numpy");
    const py::object empty = numpy.attr("empty");
    const py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
    py::dict columns;
    std::vector<py::str> names;
    py::object block;
    std::size_t blockRow = 0;
    for (Column& col : all) {
        PyObject* name = text.FromGBK(col.gbk.data(), col.gbk.size());
        if (!name) throw py::error_already_set();
        names.push_back(py::reinterpret_steal<py::str>(name));
        const bool missing = col.present < rows;
        const bool date = std::find(dateNames.begin(), dateNames.end(), names.back().cast<std::string>()) !=
                          dateNames.end();
        const unsigned numbers = col.seen & (kInt | kFloat);
        if (date) {
            if (missing || col.seen != numbers || numbers == 0 || DateDivisor(pandas) == 0) throw NoFit{};
            col.out = Out::Date;
        } else if (col.seen & kText) {
            if (numbers) throw NoFit{};
            col.out = Out::Object;
        } else if (numbers == 0) {
            throw NoFit{};  // only nils and gaps
        } else {
            col.out = col.seen == kInt && !missing ? Out::Int : Out::Float;
        }
        py::array array;
        if (col.out == Out::Object) {
            array = empty(rows, py::arg("dtype") = "object");
        } else {
            // Numbers share one block, one column after the other: a single
            // large allocation is faulted in far faster than many.
            if (!block) {
                std::size_t numeric = 0;
                for (const Column& c : all) numeric += (c.seen & kText) ? 0 : 1;
                block = empty(py::make_tuple(numeric, rows), py::arg("dtype") = "int64");
            }
            array = block[py::int_(blockRow++)];
            if (col.out == Out::Float) array = array.attr("view")("float64");
        }
        col.data = static_cast<char*>(array.mutable_data());
        if (col.out == Out::Float && missing) {
            auto* d = reinterpret_cast<double*>(col.data);
            for (uint64_t r = 0; r < rows; ++r) d[r] = std::numeric_limits<double>::quiet_NaN();
        } else if (col.out == Out::Object && missing) {
            auto* slots = reinterpret_cast<PyObject**>(col.data);
            for (uint64_t r = 0; r < rows; ++r) Py_SETREF(slots[r], Py_NewRef(nan.ptr()));
        }
        col.array = std::move(array);
        if (columns.contains(names.back())) throw NoFit{};  // two names, one text
        columns[names.back()] = col.array;
    }

    const int dateDivisor = g_dateDivisor.load(std::memory_order_acquire);
    DayNumbers days;
    auto fill = [&](std::size_t c, uint64_t r, const Cell& cell) {
        Column& col = all[c];
        switch (col.out) {
        case Out::Int: reinterpret_cast<int64_t*>(col.data)[r] = cell.i; break;
        case Out::Float:
            reinterpret_cast<double*>(col.data)[r] = cell.kind == kInt     ? static_cast<double>(cell.i)
                                                     : cell.kind == kFloat ? cell.f
                                                                           : std::numeric_limits<double>::quiet_NaN();
            break;
        case Out::Date:
            reinterpret_cast<int64_t*>(col.data)[r] =
                days.Nanos(cell.kind == kInt ? static_cast<double>(cell.i) : cell.f) / dateDivisor;
            break;
        case Out::Object: {
            PyObject* v = cell.kind == kNil ? Py_NewRef(Py_None) : text.FromGBK(cell.text.data(), cell.text.size());
            if (!v) throw py::error_already_set();
            Py_SETREF(reinterpret_cast<PyObject**>(col.data)[r], v);
            break;
        }
        }
    };
    switch (shape) {
    case Shape::Records: WalkRecords(body, cols, false, signals, fill); break;
    case Shape::Packed: WalkPacked(body, cols, false, signals, fill); break;
    case Shape::Columns: WalkColumns(body, cols, false, signals, fill); break;
    }
    const char* unit = dateDivisor == 1000 ? "M8[us]" : "M8[ns]";
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].out == Out::Date) columns[names[i]] = all[i].array.attr("view")(unit);

    const py::object DataFrame = pandas.attr("DataFrame");
    if (!indexByDate) return DataFrame(columns);
    const py::str dateKey("date");
    if (!columns.contains(dateKey)) throw NoFit{};
    return DataFrame(columns, columns[dateKey]);
}

}  // namespace

py::object FrameFromStream(std::string_view blob, const std::vector<std::string>& dateNames, bool indexByDate,
                           const py::module_& pandas) {
    try {
        Scan s(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
        const uint8_t tag = s.U8();
        Shape shape;
        if (tag == VT_STREAM_PACKED) {
            shape = Shape::Packed;
        } else if (tag == VT_TABLE) {
            // The first key tells a list of rows from a dict of columns.
            Scan peek = s;
            if (peek.Count() == 0) return py::object();
            const uint8_t keyTag = peek.U8();
            if (keyTag == VT_INT) {
                shape = Shape::Records;
            } else if (keyTag == VT_STRING || keyTag == VT_LSTR) {
                shape = Shape::Columns;
            } else {
                return py::object();
            }
        } else {
            return py::object();
        }
        // A dict of columns without the date index becomes one row per
        // key; lists of rows never take an index.
        if (shape == Shape::Columns && !indexByDate) return py::object();
        return Build(shape, s, dateNames, shape == Shape::Columns, pandas);
    } catch (const NoFit&) {
        return py::object();
    } catch (py::error_already_set& e) {
        // Any Python error makes way for the general conversion, but for
        // an interruption, which ends the frame (the general conversion
        // would start again from nothing).
        if (IsInterruption(e)) throw;
        PyErr_Clear();
        return py::object();
    }
}

}  // namespace stm
