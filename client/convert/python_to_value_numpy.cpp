// numpy datetimes and arrays for the Python-to-VRQ converter. numpy's
// objects are recognised by their type names, and what is needed of numpy
// is taken from the objects themselves; only a datetime64's unit is asked of
// numpy (datetime_data), which is loaded once such an object exists: once
// for all the elements of an array, and for a scalar only when its dtype
// differs from the last scalar's.
#include <algorithm>
#include <bit>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/pybind11.h>

#include "client/convert/floor_div.h"
#include "client/convert/numpy_datetime.h"
#include "client/convert/py_dates.h"
#include "client/convert/python_to_value.h"
#include "client/convert/python_to_value_converter.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"

namespace py = pybind11;

static_assert(std::endian::native == std::endian::little, "array elements are read in native order");

namespace pyconv {

namespace {

// Element formats read straight from an array's buffer: the kinds whose
// numpy scalars the converter takes (int32, int64, float32, float64).
char BulkFormat(const Py_buffer& view) {
    const char* f = view.format;
    if (f == nullptr) return 0;
    if (*f == '@' || *f == '=' || *f == '<') ++f;
    if (f[0] == '\0' || f[1] != '\0') return 0;
    switch (f[0]) {
    case 'd': return view.itemsize == 8 ? 'd' : 0;
    case 'f': return view.itemsize == 4 ? 'f' : 0;
    case 'i': return view.itemsize == 4 ? 'i' : 0;
    case 'l': return view.itemsize == 8 ? 'l' : 0;
    default: return 0;
    }
}

template <class T>
T Load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A datetime64 element's count, stored in native order or byte-swapped.
int64_t LoadCount(const char* p, bool swapped) {
    const auto bits = Load<uint64_t>(p);
    return static_cast<int64_t>(swapped ? __builtin_bswap64(bits) : bits);
}

// numpy.datetime_data, looked up once on the first datetime64 (numpy is
// loaded by then) and kept for the process (never destroyed: the
// interpreter may be gone by then).
py::object& DatetimeData() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    return storage
        .call_once_and_store_result([] { return py::object(py::module_::import("numpy").attr("datetime_data")); })
        .get_stored();
}

// The count a datetime64 scalar holds, read from its buffer: 8 bytes in
// native order. False for a scalar that shows no such buffer.
bool DatetimeCount(PyObject* obj, int64_t& out) {
    Py_buffer view;
    if (PyObject_GetBuffer(obj, &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        return false;
    }
    const bool ok = view.len == sizeof out;
    if (ok) std::memcpy(&out, view.buf, sizeof out);
    PyBuffer_Release(&view);
    return ok;
}

// The unit of a datetime64 dtype; nothing for "generic", the unit of NaT
// alone.
std::optional<DatetimeDtype> DatetimeDtypeOf(py::handle dtype) {
    const py::tuple data = DatetimeData()(dtype);
    const std::optional<DatetimeUnit> unit = DatetimeUnitNamed(data[0].cast<std::string>());
    if (!unit) return std::nullopt;
    return DatetimeDtype{*unit, data[1].cast<int64_t>()};
}

// The elements of an exact numpy array of datetime64: their unit, and
// whether their counts lie in the other byte order (a dtype such as
// ">M8[ns]", from a binary file or np.frombuffer).
struct DatetimeArray {
    DatetimeDtype unit;
    bool swapped;
};

// The datetime64 elements of an array; nothing for any other array.
std::optional<DatetimeArray> DatetimeElements(PyObject* array) {
    if (std::strcmp(Py_TYPE(array)->tp_name, "numpy.ndarray") != 0) return std::nullopt;
    const py::object dtype = py::handle(array).attr("dtype");
    // "<M8[ns]": the byte order ('<', '>' or '|'), then the kind.
    const std::string str = dtype.attr("str").cast<std::string>();
    if (str.size() < 2 || str[1] != 'M') return std::nullopt;
    const std::optional<DatetimeDtype> unit = DatetimeDtypeOf(dtype);
    if (!unit) return std::nullopt;
    return DatetimeArray{*unit, str[0] == '>'};
}

// The counts of an array's datetime64 elements: the buffer, with shape and
// strides, of an int64 view of the same memory in the elements' own byte
// order. False (nothing held) for an array of no dimension.
bool CountsView(PyObject* array, const DatetimeArray& elements, Py_buffer& view) {
    // The buffer holds the view it shows.
    const py::object counts = py::handle(array).attr("view")(elements.swapped ? ">i8" : "i8");
    if (PyObject_GetBuffer(counts.ptr(), &view, PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        return false;
    }
    if (view.itemsize == sizeof(int64_t) && view.ndim >= 1 && view.shape != nullptr && view.strides != nullptr)
        return true;
    PyBuffer_Release(&view);
    return false;
}

// Whether every count of a unit lies inside the years 1..9999: those of
// nanoseconds or finer reach no further than 1677 to 2262.
bool InsideTheYears(const DatetimeDtype& unit) {
    if (unit.multiple != 1) return false;
    switch (unit.unit) {
    case DatetimeUnit::nanos:
    case DatetimeUnit::picos:
    case DatetimeUnit::femtos:
    case DatetimeUnit::attos: return true;
    default: return false;
    }
}

// Releases a buffer at the end of the scope.
struct ReleaseBuffer {
    Py_buffer* view;
    ~ReleaseBuffer() { PyBuffer_Release(view); }
};

// The cell of count units of a datetime64 dtype: its day number, nil for
// NaT; outside the years 1..9999 DatetimeOutOfRange, with the repr numpy
// gives the value.
void SetDatetime(VRQ_State* L, TObject* cell, int64_t count, const DatetimeDtype& dtype) {
    // NaT, of any unit, has no date: it travels as nil.
    if (count == INT64_MIN) return;
    const std::optional<int64_t> fields = NaiveMicros(count, dtype.unit, dtype.multiple);
    if (!fields) {
        throw DatetimeOutOfRange("datetime64", py::repr(DatetimeScalar(count, dtype)).cast<std::string>());
    }
    // Nanoseconds, the unit pandas keeps, give the day number of the value's
    // own fields on any machine; every other unit is read as the naive
    // datetime with its fields.
    const double day = dtype.unit == DatetimeUnit::nanos
                           ? util::DatetimeToDouble(util::TimePoint(std::chrono::microseconds(*fields)), 0)
                           : util::DatetimeToDouble(util::NaiveToTimePoint(*fields), 8);
    VRQ_SetReal(L, cell, day);
}

// An element cell of a bulk-read array.
void SetElement(VRQ_State* L, TObject* cell, const char* p, const ElementFormat& format) {
    switch (format.letter) {
    case 'M': SetDatetime(L, cell, Load<int64_t>(p), format.datetime); return;
    case 'm': SetDatetime(L, cell, LoadCount(p, true), format.datetime); return;
    case 'd': VRQ_SetReal(L, cell, Load<double>(p)); return;
    case 'f': VRQ_SetReal(L, cell, Load<float>(p)); return;
    case 'i': VRQ_SetInt(L, cell, Load<int32_t>(p)); return;
    default: {
        const int64_t v = Load<int64_t>(p);
        if (v >= INT32_MIN && v <= INT32_MAX)
            VRQ_SetInt(L, cell, static_cast<int>(v));
        else
            VRQ_SetInt64(L, cell, v);
        return;
    }
    }
}

}  // namespace

py::object DatetimeScalar(int64_t count, const DatetimeDtype& dtype) {
    std::string unit(DatetimeUnitName(dtype.unit));
    if (dtype.multiple != 1) unit = std::to_string(dtype.multiple) + unit;
    return py::module_::import("numpy").attr("datetime64")(count, unit);
}

bool IsNumpyArrayType(PyTypeObject* tp) {
    PyObject* mro = tp->tp_mro;
    if (mro == nullptr || !PyTuple_Check(mro)) return std::strcmp(tp->tp_name, "numpy.ndarray") == 0;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        if (std::strcmp(base->tp_name, "numpy.ndarray") == 0) return true;
    }
    return false;
}

std::optional<Py_ssize_t> FirstDatetimeOutside(PyObject* array, int64_t first, int64_t end, Py_ssize_t from) {
    const std::optional<DatetimeArray> elements = DatetimeElements(array);
    if (!elements) return std::nullopt;
    Py_buffer view;
    if (!CountsView(array, *elements, view)) return std::nullopt;
    ReleaseBuffer release{&view};
    if (view.ndim != 1) return std::nullopt;
    const DatetimeDtype& unit = elements->unit;
    const char* p = static_cast<const char*>(view.buf);
    for (Py_ssize_t i = std::max<Py_ssize_t>(from, 0); i < view.shape[0]; ++i) {
        const int64_t count = LoadCount(p + i * view.strides[0], elements->swapped);
        if (count == INT64_MIN) continue;
        const std::optional<int64_t> fields = NaiveMicros(count, unit.unit, unit.multiple);
        // Fields beyond the years lie on the side of the epoch their count
        // shows.
        const bool before = fields ? *fields < first : count < 0;
        const bool after = fields ? *fields >= end : count > 0 && end != kNoEnd;
        if (before || after) return i;
    }
    return std::nullopt;
}

std::optional<Py_ssize_t> FirstDatetimeOutsideTheYears(PyObject* array, Py_ssize_t from) {
    // Counts of the finest units stay centuries away from the edges.
    const std::optional<DatetimeArray> elements = DatetimeElements(array);
    if (!elements || InsideTheYears(elements->unit)) return std::nullopt;
    return FirstDatetimeOutside(array, kFirstMicrosOfTheYears, kEndMicrosOfTheYears, from);
}

std::optional<DatetimeCounts> DatetimeCountsOf(PyObject* array) {
    const std::optional<DatetimeArray> elements = DatetimeElements(array);
    if (!elements) return std::nullopt;
    Py_buffer view;
    if (!CountsView(array, *elements, view)) return std::nullopt;
    ReleaseBuffer release{&view};
    if (view.ndim != 1) return std::nullopt;
    DatetimeCounts out{elements->unit, {}};
    out.counts.reserve(static_cast<std::size_t>(view.shape[0]));
    const char* p = static_cast<const char*>(view.buf);
    for (Py_ssize_t i = 0; i < view.shape[0]; ++i)
        out.counts.push_back(LoadCount(p + i * view.strides[0], elements->swapped));
    return out;
}

std::optional<WallTimeOutside> FirstWallTimeOutsideTheYears(PyObject* instants, Py_ssize_t from,
                                                            const std::function<int64_t(int64_t)>& offsetAt) {
    const std::optional<DatetimeArray> elements = DatetimeElements(instants);
    if (!elements || InsideTheYears(elements->unit)) return std::nullopt;
    const DatetimeDtype& unit = elements->unit;
    const std::optional<int64_t> unitMicros = UnitMicros(unit.unit, unit.multiple);
    Py_buffer view;
    if (!CountsView(instants, *elements, view)) return std::nullopt;
    ReleaseBuffer release{&view};
    if (view.ndim != 1) return std::nullopt;
    // A UTC offset is less than a day either way: an instant a day inside
    // the years shows a wall time inside them in every zone.
    constexpr int64_t kDay = 86'400'000'000;
    const char* p = static_cast<const char*>(view.buf);
    for (Py_ssize_t i = std::max<Py_ssize_t>(from, 0); i < view.shape[0]; ++i) {
        const int64_t count = LoadCount(p + i * view.strides[0], elements->swapped);
        if (count == INT64_MIN) continue;
        int64_t offset = 0;
        if (unitMicros) {
            __int128 utc = static_cast<__int128>(count) * *unitMicros;
            if (utc >= kFirstMicrosOfTheYears + kDay && utc < kEndMicrosOfTheYears - kDay) continue;
            // More than a day beyond the years a wall time lies beyond them
            // too: such an instant is taken a day beyond them.
            utc = std::clamp<__int128>(utc, kFirstMicrosOfTheYears - kDay, kEndMicrosOfTheYears + kDay);
            offset = offsetAt(static_cast<int64_t>(utc));
            const __int128 wall = utc + offset;
            if (wall >= kFirstMicrosOfTheYears && wall < kEndMicrosOfTheYears) continue;
        } else if (NaiveMicros(count, unit.unit, unit.multiple)) {
            // A unit of no fixed length in microseconds: its fields alone.
            continue;
        }
        // The wall time as a count of the array's unit, where one holds it.
        int64_t wall = count;
        if (unitMicros && __builtin_add_overflow(count, FloorDiv(offset, *unitMicros), &wall)) wall = count;
        if (wall == INT64_MIN) wall = count;
        return WallTimeOutside{i, py::repr(DatetimeScalar(wall, unit)).cast<std::string>()};
    }
    return std::nullopt;
}

bool Converter::ConvertNumpyDatetime(PyObject* obj, TObject* cell) {
    int64_t count = 0;
    if (!DatetimeCount(obj, count)) Unsupported(obj);
    // NaT, of any unit, has no date: it travels as nil.
    if (count == INT64_MIN) return true;
    py::object dtype = py::handle(obj).attr("dtype");
    const int same = datetimeDtype_ == nullptr ? 0 : PyObject_RichCompareBool(dtype.ptr(), datetimeDtype_, Py_EQ);
    if (same < 0) throw py::error_already_set();
    if (same == 0) {
        const std::optional<DatetimeDtype> unit = DatetimeDtypeOf(dtype);
        if (!unit) Unsupported(obj);
        Py_XSETREF(datetimeDtype_, dtype.release().ptr());
        datetimeUnit_ = *unit;
    }
    SetDatetime(L_, cell, count, datetimeUnit_);
    return true;
}

char Converter::BulkView(PyObject* obj, Py_buffer& view) {
    if (std::strcmp(Py_TYPE(obj)->tp_name, "numpy.ndarray") != 0) return 0;
    if (PyObject_GetBuffer(obj, &view, PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        return 0;
    }
    const char format = BulkFormat(view);
    if (format != 0 && view.ndim >= 1 && view.shape != nullptr && view.strides != nullptr) return format;
    PyBuffer_Release(&view);
    return 0;
}

bool Converter::ConvertNumpyArray(PyObject* obj, TObject* cell) {
    Py_buffer view;
    if (const char format = BulkView(obj, view)) {
        ReleaseBuffer release{&view};
        return FillArray(static_cast<const char*>(view.buf), view.shape, view.strides, view.ndim, {format}, cell);
    }
    // The counts of datetime64 elements, with the unit read once for all of
    // them.
    if (const std::optional<DatetimeArray> elements = DatetimeElements(obj);
        elements && CountsView(obj, *elements, view)) {
        ReleaseBuffer release{&view};
        return FillArray(static_cast<const char*>(view.buf), view.shape, view.strides, view.ndim,
                         {elements->swapped ? 'm' : 'M', elements->unit}, cell);
    }
    // Any other array is iterated: items of a one-dimensional array are
    // numpy scalars, of a deeper one sub-arrays.
    Py_ssize_t n = PyObject_Size(obj);
    if (n < 0) {
        PyErr_Clear();
        n = 0;
    }
    return ConvertIterable(obj, static_cast<std::size_t>(n), cell);
}

bool Converter::FillArray(const char* p, const Py_ssize_t* shape, const Py_ssize_t* strides, int dims,
                          const ElementFormat& format, TObject* cell) {
    const Py_ssize_t n = shape[0];
    const Py_ssize_t stride = strides[0];
    Hash* t = NewTable(cell, static_cast<std::size_t>(n), 0);
    if (dims > 1) {
        for (Py_ssize_t i = 0; i < n; ++i) {
            Level level(*this);
            if (!FillArray(p + i * stride, shape + 1, strides + 1, dims - 1, format, IndexCell(L_, t, i))) return false;
        }
        return true;
    }
    if (n == 0) return true;
    // The elements sit one level below the array.
    { Level elements(*this); }
    for (Py_ssize_t i = 0; i < n; ++i) SetElement(L_, IndexCell(L_, t, i), p + i * stride, format);
    return true;
}

}  // namespace pyconv
