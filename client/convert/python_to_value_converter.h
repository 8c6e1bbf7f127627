// The Python-to-VRQ converter behind to_object_impl and EncodeStream: one
// object per call, holding what the call shares across its values (the
// state, the interned keys met so far, the nesting depth).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "client/convert/numpy_datetime.h"
#include "client/convert/refused_values.h"
#include "runtime/lobject.h"

struct Hash;
struct TLstr;
struct TStream;

namespace pyconv {

class EncodeOutput;

// How the elements of a bulk-read array are read: a format letter of
// BulkView, or 'M' for int64 counts of the datetime64 unit beside it ('m'
// for such counts stored byte-swapped).
struct ElementFormat {
    char letter;
    DatetimeDtype datetime{};
};

// A reference held for the time an item is converted.
class ItemRef {
public:
    explicit ItemRef(PyObject* o) : o_(o) {}
    ~ItemRef() { Py_XDECREF(o_); }
    ItemRef(const ItemRef&) = delete;
    ItemRef& operator=(const ItemRef&) = delete;
    PyObject* get() const { return o_; }

private:
    PyObject* o_;
};

// Python's own guard against running out of C stack, one per container.
// Throws the RecursionError it raises.
class StackGuard {
public:
    StackGuard();
    ~StackGuard() { Py_LeaveRecursiveCall(); }
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;
};

class Converter {
public:
    // levelsAbove: the levels above the value in the stream it goes into,
    // which the depth limit leaves it less room for.
    explicit Converter(VRQ_State* L, int levelsAbove = 0);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts obj into cell (released first when it holds anything). False
    // only for a null obj, or a nested conversion that gave false; throws
    // for unsupported types and Python errors.
    bool Convert(PyObject* obj, TObject* cell);

    // Appends the stream form of obj's value to out: exactly the bytes the
    // runtime's writer gives for the value Convert builds. Lists, tuples,
    // dicts with str keys and numpy arrays are written item by item, so
    // that no more than one item's value exists at a time; other values are
    // built and written whole. Throws what Convert throws, and the writer's
    // integers.
    bool Encode(PyObject* obj, EncodeOutput& out);

private:
    // A str key of the cache: the object (a strong reference held by the
    // cache) and its hash. Keys are equal when their texts are.
    struct KeyText {
        PyObject* str;
        Py_hash_t hash;
    };
    struct KeyTextHash {
        std::size_t operator()(const KeyText& k) const noexcept { return static_cast<std::size_t>(k.hash); }
    };
    struct KeyTextEqual {
        bool operator()(const KeyText& a, const KeyText& b) const noexcept;
    };

    // Counts one level of nesting for the lifetime of a value's conversion.
    class Level {
    public:
        explicit Level(Converter& c);
        ~Level() { --c_.depth_; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        Converter& c_;
    };

    bool ConvertValue(PyObject* obj, TObject* cell);
    bool ConvertOther(PyObject* obj, TObject* cell);
    [[noreturn]] void Unsupported(PyObject* obj);

    // Scalars.
    void SetInteger(PyObject* obj, TObject* cell);
    bool SetText(PyObject* str, TObject* cell);
    bool SetBytes(const char* p, Py_ssize_t n, TObject* cell);
    // The GBK bytes of a str: a view of the str's own ASCII data, or of the
    // converter's scratch text. False with a Python error set when the str
    // has no UTF-8 form.
    bool GbkOf(PyObject* str, std::string_view& out);

    // Containers.
    Hash* NewTable(TObject* cell, std::size_t slots, std::size_t stringKeys);
    bool ConvertSequence(PyObject* seq, TObject* cell);
    bool ConvertDict(PyObject* dict, TObject* cell);
    bool ConvertDictItems(PyObject* dict, TObject* cell);
    bool ConvertIterable(PyObject* obj, std::size_t hint, TObject* cell);
    // The value cell of a dict key in t.
    TObject* KeyCell(Hash* t, PyObject* key);
    // The interned string of a str's GBK text, made once per call.
    TLstr* Intern(PyObject* str);

    // Streaming (python_to_stream.cpp).
    bool EncodeSequence(PyObject* seq, EncodeOutput& out);
    bool EncodeDict(PyObject* dict, EncodeOutput& out);
    void EncodeArray(const char* p, const Py_ssize_t* shape, const Py_ssize_t* strides, int dims, char format,
                     EncodeOutput& out);
    bool WriteBuilt(PyObject* obj, EncodeOutput& out);
    void WriteCell(TObject* cell, EncodeOutput& out);

    // Frames (python_frames.cpp). Refuses a DataFrame that no table holds
    // whole (a column name, or an index label where the labels become keys,
    // met twice: RepeatedLabel) or that holds a date outside the years
    // 1..9999 (DatetimeOutOfRange, as the cell's own conversion raises it),
    // before any of it is converted.
    void RefuseFrame(const pybind11::object& frame);
    // Refuses a category column that holds a date outside the years: the
    // first cell (by row) whose category lies outside them.
    void RefuseCategories(const pybind11::object& column, pybind11::handle dtype);
    // A date outside the years among a column's cells, or a category
    // column's categories: its position, and what its conversion raises.
    struct DateOutside {
        Py_ssize_t at;
        DatetimeOutOfRange error;
    };
    // The first such date of values (a Series or an Index of the dtype) from
    // position from on; nothing when none lies outside.
    std::optional<DateOutside> FirstDateOutside(const pybind11::object& values, pybind11::handle dtype,
                                                Py_ssize_t from);
    // What refusing a cell raises, or nothing when it passes.
    std::optional<DatetimeOutOfRange> RefusalOf(PyObject* cell);
    // Refuses a Timestamp or datetime64 cell outside the years; any other
    // cell passes.
    void RefuseDate(PyObject* cell);

    // numpy (python_to_value_numpy.cpp).
    bool ConvertNumpyDatetime(PyObject* obj, TObject* cell);
    bool ConvertNumpyArray(PyObject* obj, TObject* cell);
    bool FillArray(const char* p, const Py_ssize_t* shape, const Py_ssize_t* strides, int dims,
                   const ElementFormat& format, TObject* cell);
    // The buffer of an exact numpy array whose elements can be read in bulk
    // (int32, int64, float32, float64, at least one dimension); its format
    // letter, or 0 (view released, nothing held).
    char BulkView(PyObject* obj, Py_buffer& view);

    VRQ_State* L_;
    std::string scratch_;
    TObject item_;  // a value written by WriteBuilt, nil between writes
    std::unordered_map<KeyText, TLstr*, KeyTextHash, KeyTextEqual> keys_;
    std::vector<TLstr*> keyStack_;  // keys of the dicts being streamed
    // The dtype of the last datetime64 scalar (a strong reference) and its
    // unit, read again only for a scalar of another dtype.
    PyObject* datetimeDtype_ = nullptr;
    DatetimeDtype datetimeUnit_{};
    int depth_ = 0;
    int maxDepth_;
};

// The value cell of integer key i of t (int32 or int64 by its size).
TObject* IndexCell(VRQ_State* L, Hash* t, int64_t i);

// Whether a type is numpy's ndarray or derives from it, by type name.
bool IsNumpyArrayType(PyTypeObject* tp);

// The position of the first element, from position from on, of an exact
// one-dimensional numpy array of datetime64 (either byte order) whose fields
// lie outside the years 1..9999; nothing when none does (NaT never does) or
// for any other array.
std::optional<Py_ssize_t> FirstDatetimeOutsideTheYears(PyObject* array, Py_ssize_t from = 0);
// The same for fields outside [first, end), microseconds since 1970-01-01
// 00:00 within the years, fields beyond the years lying outside on their
// side; with end kNoEnd no fields after first lie outside.
inline constexpr int64_t kNoEnd = INT64_MAX;
std::optional<Py_ssize_t> FirstDatetimeOutside(PyObject* array, int64_t first, int64_t end, Py_ssize_t from = 0);

// The counts of an exact one-dimensional numpy array of datetime64 (either
// byte order), in order, and their unit; nothing for any other array.
struct DatetimeCounts {
    DatetimeDtype unit;
    std::vector<int64_t> counts;
};
std::optional<DatetimeCounts> DatetimeCountsOf(PyObject* array);
// The numpy datetime64 of count units of a dtype.
pybind11::object DatetimeScalar(int64_t count, const DatetimeDtype& dtype);

// An instant whose wall time in a zone lies outside the years: its
// position, and that wall time as the repr of a datetime64 of its unit.
struct WallTimeOutside {
    Py_ssize_t at;
    std::string wall;
};
// The first element, from position from on, of an exact one-dimensional
// numpy array of datetime64 instants (UTC) whose wall time lies outside the
// years 1..9999, at the UTC offset in microseconds that offsetAt gives for
// the microseconds of its UTC fields (since 1970-01-01 00:00). offsetAt is
// asked only of instants less than a day inside the years or outside them,
// those far outside being given as a day beyond the years' end; an offset is
// less than a day. Nothing when none lies outside (NaT never does), or for
// any other array. In a unit of no fixed length (years, months, or
// multiples of units finer than a microsecond) the fields alone tell.
std::optional<WallTimeOutside> FirstWallTimeOutsideTheYears(PyObject* instants, Py_ssize_t from,
                                                            const std::function<int64_t(int64_t)>& offsetAt);

}  // namespace pyconv
