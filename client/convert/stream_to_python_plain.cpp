// DecodeStream's direct reader of plain streams.
#include "client/convert/stream_to_python_plain.h"

#include <algorithm>
#include <vector>

#include "client/convert/signal_poll.h"
#include "client/convert/stream_to_python_decoder.h"
#include "client/convert/stream_to_python_text.h"
#include "client/convert/value_to_python.h"
#include "runtime/lobject.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"

namespace util {

namespace py = pybind11;

namespace {

using stm::LoadF64;
using stm::LoadI32;
using stm::LoadI64;
using stm::NumberPair;

// Thrown when the stream holds something this reader leaves to the runtime
// route; no Python error is left set.
struct NotPlain {};

[[noreturn]] void Refuse() { throw NotPlain{}; }

// A new reference, or a refusal (the runtime route then meets the same
// failure, or none, and reports it itself).
PyObject* Made(PyObject* p) {
    if (!p) [[unlikely]] {
        PyErr_Clear();
        Refuse();
    }
    return p;
}

py::object Own(PyObject* p) { return py::reinterpret_steal<py::object>(Made(p)); }

// The smallest pair of a table as the runtime's reader counts it: an int32
// key and a nil.
constexpr uint64_t kMinPairBytes = 6;

// Tables of at least this many pairs go the runtime route.
constexpr uint64_t kLargestTable = uint64_t{1} << 30;

class PlainReader {
public:
    PlainReader(const unsigned char* p, std::size_t n)
        : cur_(p), end_(p + n), maxDepth_(std::min(VRQ_GetMaxStreamDepth(), kMaxValueDepth)) {
        // Items without bytes of their own: as many as the runtime's reader
        // allows one decode.
        const uint64_t extra = VRQ_GetMaxStreamEmptyItems();
        empty_ = n > UINT64_MAX - extra ? UINT64_MAX : n + extra;
    }

    // One tagged value at nesting level depth (1 for the top).
    py::object Value(int depth) {
        if (depth > maxDepth_) Refuse();
        switch (*Take(1)) {
        case VT_INT: return Own(PyLong_FromLong(LoadI32(Take(4))));
        case VT_DOUBLE: return Own(PyFloat_FromDouble(LoadF64(Take(8))));
        case VT_INT64: return Own(PyLong_FromLongLong(LoadI64(Take(8))));
        case VT_STRING:
        case VT_LSTR: {
            const uint64_t n = TakeLength();
            const unsigned char* p = Take(n + 1);
            return Own(text_.FromGBK(reinterpret_cast<const char*>(p), n));
        }
        case VT_BINARY: {
            const uint64_t n = TakeLength();
            const unsigned char* p = Take(n);
            return Own(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(p), static_cast<Py_ssize_t>(n)));
        }
        case VT_NIL: return py::none();
        case VT_TABLE: return Table(depth);
        case VT_STREAM_PACKED: return Packed(depth);
        default: Refuse();
        }
    }

private:
    uint64_t Remaining() const { return static_cast<uint64_t>(end_ - cur_); }
    const unsigned char* Take(uint64_t n) {
        if (n > Remaining()) [[unlikely]]
            Refuse();
        const unsigned char* p = cur_;
        cur_ += n;
        return p;
    }
    // A text or binary length: not negative, and no longer than a value may
    // hold.
    uint64_t TakeLength() {
        const int32_t n = LoadI32(Take(4));
        if (n < 0 || n > VRQ_MAX_STRING_BYTES) [[unlikely]]
            Refuse();
        return static_cast<uint64_t>(n);
    }

    py::object Table(int depth) {
        const int32_t count = LoadI32(Take(4));
        if (count < 0 || kMinPairBytes * static_cast<uint64_t>(count) > Remaining()) Refuse();
        const uint64_t n = static_cast<uint64_t>(count);
        if (n == 0) return Own(PyList_New(0));
        // A table of this many keys is near the largest the runtime makes;
        // whether it can is its own to say.
        if (n >= kLargestTable) Refuse();
        // The pairs lie one level deeper than the table.
        if (depth + 1 > maxDepth_) Refuse();
        switch (*cur_) {
        case VT_INT: return List(n, depth + 1);
        case VT_LSTR: return Record(n, depth + 1);
        default: Refuse();
        }
    }

    // A table whose keys are 0 .. n-1 in this order: a list. Its slots are
    // backed by the input (at least 6 bytes a pair, checked by the caller).
    py::object List(uint64_t n, int depth) {
        py::object list = Own(PyList_New(static_cast<Py_ssize_t>(n)));
        PyObject* l = list.ptr();
        for (uint64_t i = 0; i < n; ++i) {
            signals_.Count();
            // Pair i: its key, then a number without a call in between.
            if (Remaining() < 14 || cur_[0] != VT_INT || LoadI32(cur_ + 1) != static_cast<int64_t>(i)) [[unlikely]] {
                Key(i);
                PyList_SET_ITEM(l, static_cast<Py_ssize_t>(i), Value(depth).release().ptr());
                continue;
            }
            std::size_t taken = 0;
            PyObject* item = NumberPair(cur_, &taken);
            if (taken == 0) {
                cur_ += 5;
                item = Value(depth).release().ptr();
            } else {
                cur_ += taken;
            }
            PyList_SET_ITEM(l, static_cast<Py_ssize_t>(i), Made(item));
        }
        return list;
    }

    // The int32 key i of a list's pair.
    void Key(uint64_t i) {
        const unsigned char* k = Take(5);
        if (k[0] != VT_INT || LoadI32(k + 1) != static_cast<int64_t>(i)) Refuse();
    }

    // A table whose keys are all interned texts: a dict in their order. A
    // key met twice (or two keys that come out as one str) is left to the
    // runtime route, which refuses the one and merges the other.
    py::object Record(uint64_t n, int depth) {
        py::object d = Own(PyDict_New());
        for (uint64_t i = 0; i < n; ++i) {
            signals_.Count();
            if (Remaining() < 5 || cur_[0] != VT_LSTR) Refuse();
            const int32_t len = LoadI32(cur_ + 1);
            if (len < 0 || len > VRQ_MAX_STRING_BYTES || static_cast<uint64_t>(len) >= Remaining() - 5) Refuse();
            const unsigned char* p = cur_ + 5;
            const uint64_t size = static_cast<uint64_t>(len);
            cur_ = p + size + 1;
            PyObject* key = keys_.Find(p, size, end_);
            py::object made;
            if (!key) {
                made = Own(text_.FromGBK(reinterpret_cast<const char*>(p), size));
                keys_.Add(p, size, end_, made.ptr());
                key = made.ptr();
            }
            py::object v = Value(depth);
            const Py_ssize_t before = PyDict_GET_SIZE(d.ptr());
            if (PyDict_SetItem(d.ptr(), key, v.ptr()) < 0) {
                PyErr_Clear();
                Refuse();
            }
            if (PyDict_GET_SIZE(d.ptr()) == before) Refuse();
        }
        return d;
    }

    // A packed table: a list of row dicts, one key per field in the header's
    // order, None for a field's missing-value marker and for fields of kinds
    // that carry no data. Its rows and cells lie two levels deeper.
    py::object Packed(int depth) {
        const uint64_t rows = TakeCount();
        if (rows == 0) return Own(PyList_New(0));
        const uint64_t fieldCount = TakeCount();
        if (kMinPairBytes * fieldCount > Remaining() || depth + 2 > maxDepth_) Refuse();
        struct Field {
            uint8_t type;
            py::object name;
        };
        std::vector<Field> fields;
        fields.reserve(fieldCount);
        uint64_t rowBytes = 0, emptyFields = 0;
        for (uint64_t i = 0; i < fieldCount; ++i) {
            const unsigned char* head = Take(5);
            const int32_t n = LoadI32(head + 1);
            if (n < 0) Refuse();
            const unsigned char* name = Take(static_cast<uint64_t>(n) + 1);
            fields.push_back(Field{head[0], Own(text_.FromGBK(reinterpret_cast<const char*>(name),
                                                               static_cast<uint64_t>(n)))});
            if (head[0] == VT_WSTRING) Refuse();
            const uint64_t m = VRQ_PackedCellMinBytes(head[0]);
            rowBytes += m;
            if (m == 0) ++emptyFields;
        }
        if (rowBytes != 0 && rows > Remaining() / rowBytes) Refuse();
        const uint64_t empty = rows * emptyFields + (rowBytes == 0 ? rows : 0);
        if (empty > empty_) Refuse();
        empty_ -= empty;

        py::object list = Own(PyList_New(static_cast<Py_ssize_t>(rows)));
        for (uint64_t r = 0; r < rows; ++r) {
            signals_.Count(static_cast<int64_t>(fieldCount) + 1);
            PyObject* row = Made(fieldCount ? PyDict_New() : PyList_New(0));
            PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(r), row);
            for (const Field& f : fields) {
                py::object cell = PackedCell(f.type);
                if (PyDict_SetItem(row, f.name.ptr(), cell.ptr()) < 0) {
                    PyErr_Clear();
                    Refuse();
                }
            }
            // Two names in one row (by their bytes, or as str) are left to
            // the runtime route.
            if (fieldCount && static_cast<uint64_t>(PyDict_GET_SIZE(row)) != fieldCount) Refuse();
        }
        return list;
    }

    py::object PackedCell(uint8_t type) {
        switch (type) {
        case VT_INT: {
            const int32_t v = LoadI32(Take(4));
            return v == VRQ_PACKED_NULL_INT ? py::none() : Own(PyLong_FromLong(v));
        }
        case VT_DOUBLE: {
            const double v = LoadF64(Take(8));
            return v == VRQ_PACKED_NULL_DOUBLE ? py::none() : Own(PyFloat_FromDouble(v));
        }
        case VT_INT64: {
            const int64_t v = LoadI64(Take(8));
            return v == VRQ_PACKED_NULL_INT64 ? py::none() : Own(PyLong_FromLongLong(v));
        }
        case VT_STRING:
        case VT_LSTR: {
            const int32_t n = LoadI32(Take(4));
            if (n < 0) return py::none();
            if (n > VRQ_MAX_STRING_BYTES) Refuse();
            const unsigned char* p = Take(static_cast<uint64_t>(n) + 1);
            return Own(text_.FromGBK(reinterpret_cast<const char*>(p), static_cast<uint64_t>(n)));
        }
        default: return py::none();
        }
    }

    uint64_t TakeCount() {
        const int32_t n = LoadI32(Take(4));
        if (n < 0) Refuse();
        return static_cast<uint64_t>(n);
    }

    const unsigned char* cur_;
    const unsigned char* const end_;
    const int maxDepth_;
    uint64_t empty_;
    stm::PyTextMaker text_;
    stm::KeyTexts keys_;
    stm::SignalPoll signals_;
};

}  // namespace

bool DecodePlainStream(const void* data, std::size_t size, py::object* out) {
    if (!data || size == 0) return false;
    try {
        PlainReader reader(static_cast<const unsigned char*>(data), size);
        *out = reader.Value(1);
        return true;
    } catch (const NotPlain&) {
        return false;
    } catch (const py::error_already_set& e) {
        // A signal handler's exception ends the decode; any other error is
        // dropped with it, and the runtime route meets it again.
        if (stm::IsInterruption(e)) throw;
        return false;
    }
}

}  // namespace util
