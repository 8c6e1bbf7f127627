/*
 * Converts one Python object into one value cell of a state, recursively. to_object_impl makes a
 * Converter for the call; Convert counts the nesting level and empties the cell, ConvertValue and
 * then ConvertOther choose the conversion by type, and the container methods make a table and call
 * Convert again for the cells they take from it. The key cache, the scratch text and the depth
 * count are shared by the whole call, so a key text met in many dicts is encoded once. Python
 * errors leave as exceptions, while false travels up through the enclosing containers and ends the
 * conversion.
 */
#include "client/convert/python_to_value.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "client/convert/dict_walk.h"
#include "client/convert/gbk_direct.h"
#include "client/convert/pandas_handles.h"
#include "client/convert/py_dates.h"
#include "client/convert/py_text.h"
#include "client/convert/python_to_value_converter.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"
#include "text/charset.h"

namespace py = pybind11;

namespace pyconv {

namespace {

// Matching by name needs no import of numpy or pandas. A class written in Python has a tp_name
// without its module, hence the bare "DataFrame" beside "numpy.int64" below; a subclass under
// another name does not match.
bool IsTypeNamed(PyTypeObject* tp, const char* name) { return std::strcmp(tp->tp_name, name) == 0; }

// A 64-bit integer of an int (or an object with __index__).
long long AsInt64(PyObject* obj) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    // Tested before the -1 below: 2**63 also comes back as -1, but with overflow set and no Python
    // error. A plain -1 is a valid value, which only PyErr_Occurred tells from a failure.
    if (overflow != 0) throw IntTooLarge();
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

}  // namespace

// ---- The per-call converter ------------------------------------------------------

TObject* IndexCell(VRQ_State* L, Hash* t, int64_t i) {
    // 2147483647 is the last int32 key and 2147483648 the first int64 one. Only the upper bound is
    // tested, as the callers here count up from 0.
    return i <= INT32_MAX ? VRQ_HashSetInt(L, t, static_cast<int32_t>(i)) : VRQ_HashSetInt64(L, t, i);
}

StackGuard::StackGuard() {
    // A constructor that throws gets no destructor call, so Py_LeaveRecursiveCall runs only for an
    // entry that succeeded.
    if (Py_EnterRecursiveCall(" while converting a value") != 0) throw py::error_already_set();
}

Converter::Converter(VRQ_State* L, int levelsAbove)
    : L_(L), maxDepth_(std::max(VRQ_GetMaxStreamDepth() - levelsAbove, 0)) {}

Converter::~Converter() {
    // Something is left here only when an exception passed through WriteBuilt before its own
    // release.
    if (item_.tag != VT_NIL) VRQ_FreeObjectContent(L_, &item_);
    // Gives back the reference Intern took for each entry; the thread must still be attached.
    for (auto& entry : keys_) Py_DECREF(entry.first.str);
    Py_XDECREF(datetimeDtype_);
}

bool Converter::KeyTextEqual::operator()(const KeyText& a, const KeyText& b) const noexcept {
    if (a.str == b.str) return true;
    // Both are exact str objects in canonical form: equal texts have equal
    // lengths and kinds.
    const Py_ssize_t n = PyUnicode_GET_LENGTH(a.str);
    if (n != PyUnicode_GET_LENGTH(b.str)) return false;
    const int kind = PyUnicode_KIND(a.str);
    if (kind != PyUnicode_KIND(b.str)) return false;
    return std::memcmp(PyUnicode_DATA(a.str), PyUnicode_DATA(b.str), static_cast<std::size_t>(n) * kind) == 0;
}

Converter::Level::Level(Converter& c) : c_(c) {
    if (++c_.depth_ > c_.maxDepth_) {
        // The destructor does not run after this throw, so the count is put back by hand. With a
        // limit of 2, the third nested Level counts to 3, returns to 2 and raises.
        --c_.depth_;
        PyErr_Format(PyExc_RecursionError, "value nested deeper than %d levels cannot be converted", c_.maxDepth_);
        throw py::error_already_set();
    }
}

bool Converter::Convert(PyObject* obj, TObject* cell) {
    if (obj == nullptr) return false;
    // Scalars count as well: a list of numbers takes two levels, one for the list and one for its
    // elements.
    Level level(*this);
    // A cell may be met twice (two dict keys with one text): the later value
    // replaces the earlier one instead of merging into it.
    if (cell->tag != VT_NIL) VRQ_FreeObjectContent(L_, cell);
    return ConvertValue(obj, cell);
}

bool Converter::ConvertValue(PyObject* obj, TObject* cell) {
    // Nothing is written for None: the cell must arrive as nil, which Convert sees to before it
    // calls.
    if (obj == Py_None) return true;
    PyTypeObject* tp = Py_TYPE(obj);
    if (tp == &PyBool_Type) {
        VRQ_SetInt(L_, cell, obj == Py_True ? 1 : 0);
        return true;
    }
    // This and the following Check tests accept subclasses too, so an IntEnum member becomes its
    // integer and a namedtuple a table keyed from 0.
    if (PyLong_Check(obj)) {
        SetInteger(obj, cell);
        return true;
    }
    if (PyFloat_Check(obj)) {
        VRQ_SetReal(L_, cell, PyFloat_AS_DOUBLE(obj));
        return true;
    }
    if (PyBytes_Check(obj)) return SetBytes(PyBytes_AS_STRING(obj), PyBytes_GET_SIZE(obj), cell);
    if (PyUnicode_Check(obj)) return SetText(obj, cell);
    if (PyTuple_Check(obj) || PyList_Check(obj)) return ConvertSequence(obj, cell);
    if (PyDict_Check(obj)) return PyDict_CheckExact(obj) ? ConvertDict(obj, cell) : ConvertDictItems(obj, cell);
    return ConvertOther(obj, cell);
}

bool Converter::ConvertOther(PyObject* obj, TObject* cell) {
    // pandas' missing date is a datetime of no date: like numpy's NaT, it
    // travels as nil.
    if (util::IsPandasNaT(obj)) return true;
    util::TimePoint tp;
    if (util::ToTimePoint(obj, tp)) {
        VRQ_SetReal(L_, cell, util::DatetimeToDouble(tp, 8));
        return true;
    }
    PyTypeObject* type = Py_TYPE(obj);
    if (IsTypeNamed(type, "numpy.int64")) {
        // The width follows the value, not the dtype: numpy.int64(5) gives an int32 cell, as a
        // plain 5 does.
        SetInteger(obj, cell);
        return true;
    }
    if (IsTypeNamed(type, "numpy.int32")) {
        const long v = PyLong_AsLong(obj);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        VRQ_SetInt(L_, cell, static_cast<int>(v));
        return true;
    }
    if (IsTypeNamed(type, "numpy.float64") || IsTypeNamed(type, "numpy.float32")) {
        // Widening is exact, so numpy.float32(0.1) arrives as 0.10000000149011612, not as 0.1.
        const double v = PyFloat_AsDouble(obj);
        if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        VRQ_SetReal(L_, cell, v);
        return true;
    }
    if (IsTypeNamed(type, "numpy.datetime64")) return ConvertNumpyDatetime(obj, cell);
    if (IsNumpyArrayType(type)) return ConvertNumpyArray(obj, cell);
    if (IsTypeNamed(type, "DataFrame")) {
        // Without pandas the module refuses frames like any other unknown
        // type; before the module has looked (an empty handle) it goes on.
        const py::object& pandasFrame = util::DataFrame();
        if (!pandasFrame || !pandasFrame.is_none()) {
            const auto frame = py::reinterpret_borrow<py::object>(obj);
            RefuseFrame(frame);
            py::object rows = util::DataFrameToVRArray(frame);
            StackGuard stack;
            // ConvertValue rather than Convert: the frame's level is already counted, and its rows
            // take the frame's place in the same cell.
            return ConvertValue(rows.ptr(), cell);
        }
    }
    Unsupported(obj);
}

void Converter::Unsupported(PyObject* obj) {
    const char* name = Py_TYPE(obj)->tp_name;
    throw std::runtime_error(std::string("to_object not implemented for this type of object: ") + name);
}

// ---- Scalars -----------------------------------------------------------------------

void Converter::SetInteger(PyObject* obj, TObject* cell) {
    const long long v = AsInt64(obj);
    if (v >= INT32_MIN && v <= INT32_MAX)
        VRQ_SetInt(L_, cell, static_cast<int>(v));
    else
        VRQ_SetInt64(L_, cell, v);
}

bool Converter::SetBytes(const char* p, Py_ssize_t n, TObject* cell) {
    // An overlong string gives false with no Python error set, unlike the failures that throw.
    if (n > VRQ_MAX_STRING_BYTES) return false;
    return lvalue::SetStringEx(L_, cell, p, n) != 0;
}

// The view in out lasts only as long as str, or until the next GbkOf call rewrites the scratch
// text, so it is to be used at once.
bool Converter::GbkOf(PyObject* str, std::string_view& out) {
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(str));
    if (PyUnicode_IS_ASCII(str)) {
        // ASCII text is the same bytes in GBK.
        out = std::string_view(static_cast<const char*>(PyUnicode_DATA(str)), n);
        return true;
    }
    scratch_.clear();
    if (!util::AppendGbkDirect(PyUnicode_DATA(str), PyUnicode_KIND(str), n, scratch_)) {
        // A character without a GBK code of its own: the text takes the
        // converter's whole route (transliteration and all).
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
        // A lone surrogate such as U+D800 ends here, with Python's UnicodeEncodeError set for the
        // caller to throw.
        if (utf8 == nullptr) return false;
        scratch_ = util::GbkOfUtf8(std::string_view(utf8, static_cast<std::size_t>(size)));
    }
    out = scratch_;
    return true;
}

bool Converter::SetText(PyObject* str, TObject* cell) {
    std::string_view gbk;
    if (!GbkOf(str, gbk)) throw py::error_already_set();
    return SetBytes(gbk.data(), static_cast<Py_ssize_t>(gbk.size()), cell);
}

// ---- Containers --------------------------------------------------------------------

Hash* Converter::NewTable(TObject* cell, std::size_t slots, std::size_t stringKeys) {
    // As VRQ_ForceTable on a nil cell, with room for the string keys made
    // at once instead of step by step.
    const auto hint = static_cast<uint32_t>(slots < VRQ_MAX_HASH_SIZE ? slots : VRQ_MAX_HASH_SIZE);
    // One more than the number of string keys, or 0 for none: 3 keys give 4. The cap keeps the
    // addition and the cast within int.
    const int index = stringKeys == 0 ? 0 : static_cast<int>(stringKeys < INT_MAX - 1 ? stringKeys + 1 : INT_MAX);
    Hash* t = VRQ_NewHashEx(L_, hint, index);
    // The cell is overwritten without a release, so it must come in as nil. It owns the table
    // before any element is added: if an element throws, the part-filled table is released with
    // the cell.
    cell->tag = VT_TABLE;
    cell->value.i64 = 0;
    cell->value.h = t;
    cell->aux.word = 0;
    cell->own = OWN_OWNED;
    return t;
}

bool Converter::ConvertSequence(PyObject* seq, TObject* cell) {
    StackGuard stack;
    if (PyTuple_Check(seq)) {
        const Py_ssize_t n = PyTuple_GET_SIZE(seq);
        Hash* t = NewTable(cell, static_cast<std::size_t>(n), 0);
        for (Py_ssize_t i = 0; i < n; ++i) {
            // Each cell is fetched just before its item is converted, so no key is added to t
            // between fetching a cell and filling it. A tuple cannot change, so borrowed items are
            // enough here.
            if (!Convert(PyTuple_GET_ITEM(seq, i), IndexCell(L_, t, i))) return false;
        }
        return true;
    }
    Hash* t = NewTable(cell, static_cast<std::size_t>(PyList_GET_SIZE(seq)), 0);
    // The list is read item by item: code run by a nested conversion may
    // change it, and then the conversion ends where the list now ends.
    for (Py_ssize_t i = 0;; ++i) {
        ItemRef item(PyList_GetItemRef(seq, i));
        if (item.get() == nullptr) {
            // Reading past the end sets IndexError. Left pending, it would be taken for a failure
            // by the next check of a valid -1, as in AsInt64.
            PyErr_Clear();
            return true;
        }
        if (!Convert(item.get(), IndexCell(L_, t, i))) return false;
    }
}

bool Converter::ConvertDict(PyObject* dict, TObject* cell) {
    StackGuard stack;
    const Py_ssize_t size = PyDict_GET_SIZE(dict);
    Hash* t = NewTable(cell, static_cast<std::size_t>(size), static_cast<std::size_t>(size));
    // The keys 1.5 and "1.5" share one text and so one cell: the second KeyCell call returns the
    // cell already filled, and Convert releases the old value first.
    return ForEachDictItem(dict, [&](PyObject* k, PyObject* v) { return Convert(v, KeyCell(t, k)); });
}

bool Converter::ConvertDictItems(PyObject* dict, TObject* cell) {
    // A dict subclass goes through its own items(), in its own order.
    StackGuard stack;
    // Only a size hint: an overridden items() may yield more or fewer pairs than the dict stores.
    const Py_ssize_t size = PyDict_Size(dict);
    Hash* t = NewTable(cell, static_cast<std::size_t>(size), static_cast<std::size_t>(size));
    py::object items = py::reinterpret_borrow<py::object>(dict).attr("items")();
    for (py::handle pair : items) {
        // pybind11 builds a tuple from any other sequence or iterable, so a pair given as a list
        // passes too.
        py::tuple kv = py::reinterpret_borrow<py::object>(pair);
        if (kv.size() != 2) throw py::value_error("dict items must be (key, value) pairs");
        py::object key = kv[0];
        py::object value = kv[1];
        TObject* target = KeyCell(t, key.ptr());
        if (!Convert(value.ptr(), target)) return false;
    }
    return true;
}

bool Converter::ConvertIterable(PyObject* obj, std::size_t hint, TObject* cell) {
    StackGuard stack;
    Hash* t = NewTable(cell, hint, 0);
    py::iterator it = py::iter(py::reinterpret_borrow<py::object>(obj));
    std::size_t i = 0;
    for (py::handle item : it) {
        if (!Convert(item.ptr(), IndexCell(L_, t, static_cast<int64_t>(i++)))) return false;
    }
    return true;
}

TObject* Converter::KeyCell(Hash* t, PyObject* key) {
    // A bool is an int to Python, so the key True becomes the integer 1, while "1" stays a string
    // key.
    if (PyLong_Check(key)) return VRQ_HashSetInt64(L_, t, AsInt64(key));
    TObject keyCell;
    keyCell.tag = VT_LSTR;
    keyCell.own = OWN_BORROWED;
    if (PyUnicode_CheckExact(key)) {
        keyCell.value.ls = Intern(key);
    } else {
        // Python's str(): a str subclass may show another text.
        PyObject* text = PyObject_Str(key);
        if (text == nullptr) throw py::error_already_set();
        // The new str is held only for this block; Intern takes a reference of its own if it
        // caches it.
        ItemRef hold(text);
        keyCell.value.ls = Intern(text);
    }
    return VRQ_HashSet(L_, t, &keyCell);
}

TLstr* Converter::Intern(PyObject* str) {
    const Py_hash_t hash = PyObject_Hash(str);
    if (hash == -1) throw py::error_already_set();
    KeyText probe{str, hash};
    auto found = keys_.find(probe);
    // One text gives one pointer throughout the call; EncodeDict finds repeated keys by comparing
    // these pointers.
    if (found != keys_.end()) return found->second;
    std::string_view gbk;
    if (!GbkOf(str, gbk)) throw py::error_already_set();
    TLstr* s = VRQ_SNewLstr(L_, gbk.data(), gbk.size());
    // The reference is taken before the entry exists, so the destructor's release is matched for
    // each entry; if emplace throws, it is given back.
    Py_INCREF(str);
    try {
        keys_.emplace(probe, s);
    } catch (...) {
        Py_DECREF(str);
        throw;
    }
    return s;
}

}  // namespace pyconv

// ---- Entry points ---------------------------------------------------------------------

bool to_object_impl(VRQ_State* L, const py::handle& obj, TObject* cell, int levels_above) {
    pyconv::Converter converter(L, levels_above);
    // The runtime throws its failures as ints. Running out of memory becomes std::bad_alloc, which
    // pybind11 raises as MemoryError; other codes become false, and exceptions of other types pass
    // through.
    try {
        return converter.Convert(obj.ptr(), cell);
    } catch (int code) {
        // The runtime's own failures: no memory, or a value it refused.
        if (code == VRQ_EXC_ALLOC) throw std::bad_alloc();
        return false;
    }
}
