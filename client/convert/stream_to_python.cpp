// Stream values into Python objects: scalars, texts, tables and matrices,
// and the entry points.
#include "client/convert/stream_to_python.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "client/convert/stream_to_python_decoder.h"
#include "runtime/lobject.h"
#include "runtime/value_stream.h"

namespace stm {

namespace {

// Most dimensions a typed array may have.
constexpr uint32_t kTypedArrayMaxDims = 64;

bool IsTextTag(uint8_t tag) { return tag == VT_STRING || tag == VT_LSTR || tag == VT_WSTRING; }

}  // namespace

void FailDecode() { throw std::runtime_error(kStreamDecodeError); }

void CheckResultToException(bool ok) {
    if (!ok) [[unlikely]]
        FailDecode();
}

py::object NewDict() {
    // Made empty and filled key by key, a dict takes the compact layout for
    // text keys; one sized up front would take the general layout, which
    // costs more per entry.
    return Steal(PyDict_New());
}

void DictSet(const py::object& d, const py::object& k, const py::object& v) {
    if (PyDict_SetItem(d.ptr(), k.ptr(), v.ptr()) < 0) [[unlikely]]
        throw py::error_already_set();
}

// ---- KeyTexts -------------------------------------------------------------------

KeyTexts::~KeyTexts() {
    for (auto& entry : map_) Py_DECREF(entry.second);
}

PyObject* KeyTexts::FindSlow(const unsigned char* p, uint64_t n, const Words& w, Slot& slot) {
    auto it = map_.find(std::string_view(reinterpret_cast<const char*>(p), n));
    if (it == map_.end()) return nullptr;
    slot = Slot{w.w1, w.w2, n, p, it->second};
    return it->second;
}

void KeyTexts::Add(const unsigned char* p, uint64_t n, const unsigned char* limit, PyObject* s) {
    if (n > kMaxBytes || map_.size() >= kMaxKept) return;
    const auto [it, added] = map_.emplace(std::string_view(reinterpret_cast<const char*>(p), n), s);
    if (!added) return;
    Py_INCREF(s);
    const Words w = WordsOf(p, n, limit);
    slots_[SlotOf(w, n)] = Slot{w.w1, w.w2, n, p, s};
}

// ---- StreamDecoder -------------------------------------------------------------

StreamDecoder::StreamDecoder(TStream& in)
    : in_(in), maxDepth_(VRQ_GetMaxStreamDepth()) {
    if (in.data && in.position < in.size) {
        cur_ = in.data + in.position;
        end_ = in.data + in.size;
    } else {
        cur_ = end_ = in.data ? in.data + in.size : nullptr;
    }
    presize_ = Remaining();
    const uint64_t extra = VRQ_GetMaxStreamEmptyItems();
    empty_ = presize_ > UINT64_MAX - extra ? UINT64_MAX : presize_ + extra;
}

StreamDecoder::~StreamDecoder() {
    if (in_.data && cur_) in_.position = static_cast<u64>(cur_ - in_.data);
}

bool StreamDecoder::ClaimPresize(uint64_t n, uint64_t perEntry) {
    if (n > (uint64_t{1} << 31)) return false;
    const uint64_t bytes = n * perEntry;
    if (bytes > presize_) return false;
    presize_ -= bytes;
    return true;
}

void StreamDecoder::ClaimEmpty(uint64_t n) {
    CheckResultToException(n <= empty_);
    empty_ -= n;
}

py::object StreamDecoder::GBKText(const unsigned char* p, uint64_t n) {
    return Steal(text_.FromGBK(reinterpret_cast<const char*>(p), n));
}

py::object StreamDecoder::WideText(const unsigned char* p, uint64_t units, bool untilNul) {
    return Steal(text_.FromUTF16Bytes(p, units, untilNul));
}

py::object StreamDecoder::AnyValue() {
    Depth level(*this);
    const uint8_t tag = TakeU8();
    switch (tag) {
    case VT_INT: return Steal(PyLong_FromLong(TakeI32()));
    case VT_DOUBLE: return Steal(PyFloat_FromDouble(LoadF64(Take(8))));
    case VT_INT64: return Steal(PyLong_FromLongLong(LoadI64(Take(8))));
    case VT_STRING:
    case VT_LSTR: {
        const uint64_t n = TakeCount();
        return GBKText(Take(n + 1), n);
    }
    case VT_WSTRING: {
        const uint64_t n = TakeCount();
        return WideText(Take(2 * (n + 1)), n, true);
    }
    case VT_BINARY: {
        const uint64_t n = TakeCount();
        const unsigned char* p = Take(n);
        return Steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(p), static_cast<Py_ssize_t>(n)));
    }
    case VT_TABLE: return TablePayload(true);
    case VT_MATRIX: return Matrix();
    case VT_GRAPH: return GraphPayload();
    case VT_GRAPHGROUP: return GraphGroupPayload();
    case VT_STREAM_PACKED: return PackedPayload();
    case VT_STREAM_ANY: return Value();
    case VT_STREAM_COMPACT: return CompactPayload();
    case VT_FMARRAY:
        // Typed arrays have no Python form here, but their payload must be
        // passed over so that the values after them are read in place.
        SkipTypedArray();
        return NoneObject();
    default: return NoneObject();
    }
}

void StreamDecoder::SkipTypedArray() {
    const unsigned char* head = Take(8);
    const int32_t type = LoadI32(head);
    const uint32_t dims = LoadU32(head + 4);
    CheckResultToException(type == VT_INT || type == VT_DOUBLE || type == VT_INT64);
    CheckResultToException(dims >= 1 && dims <= kTypedArrayMaxDims);
    const unsigned char* extents = Take(8 * uint64_t{dims});
    int64_t count = 1;
    for (uint32_t k = 0; k < dims; ++k) {
        const int64_t d = LoadI64(extents + 8 * k);
        CheckResultToException(d >= 0 && !__builtin_mul_overflow(count, d, &count));
    }
    const uint64_t elem = type == VT_INT ? 4 : 8;
    CheckResultToException(static_cast<uint64_t>(count) <= Remaining() / elem);
    Take(static_cast<uint64_t>(count) * elem);
}

// ---- Tables --------------------------------------------------------------------------

py::object StreamDecoder::TablePayload(bool tagged) {
    CheckResultToException(Remaining() >= 4);
    const int32_t n = LoadI32(cur_);
    CheckResultToException(n >= 0);
    // The smallest pair of a tagged table, as its writer makes them, is an
    // int key and a nil (6 bytes); any pair takes at least two tag bytes.
    const uint64_t minPair = tagged ? 6 : 2;
    CheckResultToException(4 + minPair * static_cast<uint64_t>(n) <= Remaining());
    cur_ += 4;
    return Table(static_cast<uint64_t>(n), minPair);
}

py::object StreamDecoder::Table(uint64_t n, uint64_t minPair) {
    if (n == 0) return Steal(PyList_New(0));
    // The pairs lie one level deeper than the table.
    CheckResultToException(depth_ < maxDepth_);
    // A table whose first key is a text is a dict from the start.
    if (IsTextTag(*cur_)) return TableAsDict(n, 0, py::object(), py::object(), py::object());

    const bool presized = ClaimPresize(n, minPair);
    py::object list = Steal(PyList_New(presized ? static_cast<Py_ssize_t>(n) : 0));
    for (uint64_t i = 0; i < n; ++i) {
        signals_.Count();
        // The common pair, the int key i and a number, without detours.
        if (presized && end_ - cur_ >= 14 && cur_[0] == VT_INT && LoadI32(cur_ + 1) == static_cast<int64_t>(i)) {
            std::size_t taken = 0;
            PyObject* item = NumberPair(cur_, &taken);
            cur_ += taken;
            if (item) {
                PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
                continue;
            }
            if (PyErr_Occurred()) throw py::error_already_set();
        }
        // Set when this pair ends the list form.
        py::object key;
        if (Remaining() >= 5 && *cur_ == VT_INT) {
            const int32_t k = LoadI32(cur_ + 1);
            cur_ += 5;
            if (static_cast<int64_t>(k) != static_cast<int64_t>(i)) key = Steal(PyLong_FromLong(k));
        } else if (Remaining() >= 9 && *cur_ == VT_INT64) {
            const int64_t k = LoadI64(cur_ + 1);
            cur_ += 9;
            if (k != static_cast<int64_t>(i)) key = Steal(PyLong_FromLongLong(k));
        } else {
            py::object k = Key();
            if (PyLong_Check(k.ptr())) {
                int overflow = 0;
                const long long v = PyLong_AsLongLongAndOverflow(k.ptr(), &overflow);
                if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
                if (overflow || v != static_cast<long long>(i)) key = std::move(k);
            } else if (PyUnicode_Check(k.ptr())) {
                key = std::move(k);
            }
            // A key of any other kind keeps the value at its place.
        }
        py::object v = Value();
        if (key) return TableAsDict(n, i, std::move(list), std::move(key), std::move(v));
        if (presized) {
            PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), v.release().ptr());
        } else if (PyList_Append(list.ptr(), v.ptr()) < 0) {
            throw py::error_already_set();
        }
    }
    return list;
}

py::object StreamDecoder::TableAsDict(uint64_t n, uint64_t from, py::object list, py::object key,
                                      py::object value) {
    py::object d = NewDict();
    // The pairs read so far in the list form keep their places as int keys.
    for (uint64_t j = 0; j < from; ++j) {
        py::object index = Steal(PyLong_FromUnsignedLongLong(j));
        DictSet(d, index, py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list.ptr(), static_cast<Py_ssize_t>(j))));
    }
    list = py::object();
    uint64_t i = from;
    if (key) {
        DictSet(d, key, value);
        ++i;
    }
    for (; i < n; ++i) {
        signals_.Count();
        // The common pair of a record: a key text seen before, and a value.
        if (Remaining() >= 5 && (*cur_ == VT_LSTR || *cur_ == VT_STRING)) {
            const int32_t len = LoadI32(cur_ + 1);
            if (len >= 0 && static_cast<uint64_t>(len) < Remaining() - 5) {
                const unsigned char* p = cur_ + 5;
                if (PyObject* known = keys_.Find(p, static_cast<uint64_t>(len), end_)) {
                    cur_ = p + len + 1;
                    py::object v = Value();
                    if (PyDict_SetItem(d.ptr(), known, v.ptr()) < 0) throw py::error_already_set();
                    continue;
                }
            }
        }
        py::object k;
        if (Remaining() >= 5 && *cur_ == VT_INT) {
            k = Steal(PyLong_FromLong(LoadI32(cur_ + 1)));
            cur_ += 5;
        } else {
            k = Key();
        }
        py::object v = Value();
        // Pairs whose key is neither int nor str are dropped.
        if (PyLong_Check(k.ptr()) || PyUnicode_Check(k.ptr())) DictSet(d, k, v);
    }
    return d;
}

// ---- Matrix ---------------------------------------------------------------------------

py::object StreamDecoder::Matrix() {
    const unsigned char* head = Take(8);
    const int32_t cols = LoadI32(head);
    const int32_t rows = LoadI32(head + 4);
    CheckResultToException(rows >= 0 && cols >= 1);
    // Every cell is a complete value of at least its tag byte.
    const uint64_t cells = (static_cast<uint64_t>(rows) + 1) * static_cast<uint64_t>(cols);
    CheckResultToException(cells <= Remaining());
    const uint64_t c = static_cast<uint64_t>(cols);
    const uint64_t r = static_cast<uint64_t>(rows);

    std::vector<py::object> header;
    if (ClaimPresize(c, 1)) header.reserve(c);
    bool byIndex = true;
    for (uint64_t i = 0; i < c; ++i) {
        header.push_back(Key());
        PyObject* h = header.back().ptr();
        // A column is named by a number or a text; a table (or anything
        // else that reads as a list or dict) names none.
        CheckResultToException(!PyList_Check(h) && !PyDict_Check(h));
        if (byIndex) {
            int overflow = 0;
            byIndex = PyLong_Check(h) && PyLong_AsLongLongAndOverflow(h, &overflow) == static_cast<long long>(i) &&
                      !overflow;
        }
    }

    const bool presized = ClaimPresize(r, c);
    py::object result = Steal(PyList_New(presized ? static_cast<Py_ssize_t>(r) : 0));
    for (uint64_t row = 0; row < r; ++row) {
        signals_.Count(static_cast<int64_t>(c));
        py::object line;
        if (byIndex) {
            // The header was read in full, so the row's slots are backed by
            // bytes already seen.
            line = Steal(PyList_New(static_cast<Py_ssize_t>(c)));
            for (uint64_t i = 0; i < c; ++i)
                PyList_SET_ITEM(line.ptr(), static_cast<Py_ssize_t>(i), Value().release().ptr());
        } else {
            line = NewDict();
            for (uint64_t i = 0; i < c; ++i) DictSet(line, header[i], Value());
        }
        if (presized) {
            PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(row), line.release().ptr());
        } else if (PyList_Append(result.ptr(), line.ptr()) < 0) {
            throw py::error_already_set();
        }
    }
    return result;
}

// ---- Entry points -------------------------------------------------------------------

int StreamToPyObj(TStream& in, py::object* out) {
    StreamDecoder d(in);
    *out = d.Value();
    return 0;
}

int StreamAnyToPyObj(TStream& in, py::object* out) { return StreamToPyObj(in, out); }

int StreamTableToPyObj(TStream& in, py::object* out) {
    StreamDecoder d(in);
    *out = d.TablePayload(true);
    return 0;
}

int StreamPackedTableToPyObj(TStream& in, py::object* out) {
    StreamDecoder d(in);
    *out = d.PackedPayload();
    return 0;
}

int StreamGraphToPyObj(TStream& in, py::object* out) {
    StreamDecoder d(in);
    *out = d.GraphPayload();
    return 0;
}

int StreamBigGraphToPyObj(TStream& in, py::object* out) {
    StreamDecoder d(in);
    *out = d.GraphGroupPayload();
    return 0;
}

py::object DecodeStreamBytes(const void* data, std::size_t size) {
    BytesView view(data, size);
    StreamDecoder d(view);
    return d.Value();
}

}  // namespace stm
