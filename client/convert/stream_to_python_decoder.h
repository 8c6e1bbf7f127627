// The decoder behind stream_to_python.h: one object per decode call, reading
// a byte range in place. Not part of the client's interface.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "client/convert/signal_poll.h"
#include "client/convert/stream_to_python.h"
#include "client/convert/stream_to_python_text.h"
#include "runtime/le_fields.h"
#include "runtime/lobject.h"
#include "runtime/tstream.h"

namespace stm {

namespace py = pybind11;

[[noreturn]] void FailDecode();

// Little-endian fields at any address.
using le_fields::LoadF64;
using le_fields::LoadI32;
using le_fields::LoadI64;
using le_fields::LoadU32;

// New references of the C API as objects; a null result raises its error.
inline py::object Steal(PyObject* p) {
    if (!p) [[unlikely]]
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

// The commonest pair of a list, the int key at p (5 bytes) and a double,
// int32 or int64 value after it, at least 14 bytes being left: the value as
// a new reference and *taken set to the pair's length. Null, with *taken 0,
// when the value is of another kind; null with *taken set and a Python error
// when making the object failed.
inline PyObject* NumberPair(const unsigned char* p, std::size_t* taken) {
    switch (p[5]) {
    case VT_DOUBLE:
        *taken = 14;
        return PyFloat_FromDouble(LoadF64(p + 6));
    case VT_INT:
        *taken = 10;
        return PyLong_FromLong(LoadI32(p + 6));
    case VT_INT64:
        *taken = 14;
        return PyLong_FromLongLong(LoadI64(p + 6));
    default:
        *taken = 0;
        return nullptr;
    }
}

// The str objects of the texts met in key position during one decode, by
// their bytes: repeated keys (the field names of many rows) become one
// object each. A small direct-mapped table in front of a hash map keeps the
// lookup of a recent key to a few compares.
class KeyTexts {
public:
    KeyTexts() = default;
    ~KeyTexts();
    KeyTexts(const KeyTexts&) = delete;
    KeyTexts& operator=(const KeyTexts&) = delete;

    // A borrowed reference, or null when the text was not seen (or is not
    // kept). The bytes must stay valid for the whole decode; those up to
    // limit may be read.
    PyObject* Find(const unsigned char* p, uint64_t n, const unsigned char* limit) {
        if (n > kMaxBytes) return nullptr;
        const Words w = WordsOf(p, n, limit);
        Slot& slot = slots_[SlotOf(w, n)];
        if (slot.str && slot.len == n && slot.w1 == w.w1 && slot.w2 == w.w2 &&
            (n <= 16 || std::memcmp(slot.bytes, p, n) == 0))
            return slot.str;
        return FindSlow(p, n, w, slot);
    }
    // Keeps s (a str of the text) when there is room; s stays the caller's.
    void Add(const unsigned char* p, uint64_t n, const unsigned char* limit, PyObject* s);

private:
    static constexpr uint64_t kMaxBytes = 128;
    static constexpr std::size_t kMaxKept = 1 << 16;
    static constexpr unsigned kSlotBits = 9;

    struct Words {
        uint64_t w1, w2;
    };
    struct Slot {
        uint64_t w1 = 0, w2 = 0;
        uint64_t len = 0;
        const unsigned char* bytes = nullptr;
        PyObject* str = nullptr;  // borrowed from map_
    };

    // The first and the last 8 bytes (fewer for short texts).
    static Words WordsOf(const unsigned char* p, uint64_t n, const unsigned char* limit) {
        Words w{0, 0};
        if (n >= 8) {
            std::memcpy(&w.w1, p, 8);
            std::memcpy(&w.w2, p + n - 8, 8);
        } else if (limit - p >= 8) {
            // A short text followed by enough bytes: one load, masked.
            std::memcpy(&w.w1, p, 8);
            w.w1 &= n ? ~uint64_t{0} >> (64 - 8 * n) : 0;
        } else {
            for (uint64_t i = 0; i < n; ++i) w.w1 |= uint64_t{p[i]} << (8 * i);
        }
        return w;
    }
    static std::size_t SlotOf(const Words& w, uint64_t n) {
        const uint64_t h = (w.w1 ^ ((w.w2 << 29) | (w.w2 >> 35)) ^ n) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h >> (64 - kSlotBits));
    }
    PyObject* FindSlow(const unsigned char* p, uint64_t n, const Words& w, Slot& slot);

    Slot slots_[std::size_t{1} << kSlotBits];
    absl::flat_hash_map<std::string_view, PyObject*> map_;  // owns its references
};

// Reads values from [data + position, data + size) of a TStream and writes
// the position back when it is done, also when it fails.
//
// Limits of one decode: nesting is bounded (VRQ_GetMaxStreamDepth, as the
// runtime's reader); containers are pre-sized for their declared counts only
// while the declared entries fit the input; items that occupy no bytes of
// their own (rows of a packed table without data columns, nil cells of a
// compact array) are limited to one per input byte plus
// VRQ_GetMaxStreamEmptyItems. Texts seen in key position are made once and
// shared. The signals are looked at as the items of tables, matrices,
// packed tables and compact arrays are made (signal_poll.h): a handler's
// exception ends the decode.
class StreamDecoder {
public:
    explicit StreamDecoder(TStream& in);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // One tagged value; numbers without a call.
    py::object Value() {
        if (Remaining() >= 9 && depth_ < maxDepth_) [[likely]] {
            switch (*cur_) {
            case VT_INT: {
                const int32_t v = LoadI32(cur_ + 1);
                cur_ += 5;
                return Steal(PyLong_FromLong(v));
            }
            case VT_DOUBLE: {
                const double v = LoadF64(cur_ + 1);
                cur_ += 9;
                return Steal(PyFloat_FromDouble(v));
            }
            case VT_INT64: {
                const int64_t v = LoadI64(cur_ + 1);
                cur_ += 9;
                return Steal(PyLong_FromLongLong(v));
            }
            default: break;
            }
        }
        return AnyValue();
    }
    // One tagged value of any kind.
    py::object AnyValue();
    // Payloads, the position standing after their tag byte (tables: at the
    // pair count).
    py::object TablePayload(bool tagged);
    py::object PackedPayload();
    py::object GraphPayload();
    py::object GraphGroupPayload();
    py::object CompactPayload();

    // One compact-array cell: its fixed part at cell (before cellsEnd), text
    // and nested values in the string area [area, area + areaLen).
    struct QuickArea {
        const unsigned char* cellsEnd;
        const unsigned char* area;
        uint64_t areaLen;
        uint64_t budget;  // reference bytes the area may still give out
    };
    py::object QuickCell(uint8_t tag, const unsigned char*& cell, QuickArea& qa);

    // Plain reads at the position.
    uint64_t Remaining() const { return static_cast<uint64_t>(end_ - cur_); }
    const unsigned char* Take(uint64_t n) {
        if (n > Remaining()) [[unlikely]]
            FailDecode();
        const unsigned char* p = cur_;
        cur_ += n;
        return p;
    }
    uint8_t TakeU8() { return *Take(1); }
    int32_t TakeI32() { return LoadI32(Take(4)); }
    // A 32-bit length or count; negative ones fail.
    uint64_t TakeCount() {
        const int32_t v = TakeI32();
        if (v < 0) [[unlikely]]
            FailDecode();
        return static_cast<uint64_t>(v);
    }

private:
    class Depth {
    public:
        explicit Depth(StreamDecoder& d) : d_(d) {
            if (++d_.depth_ > d_.maxDepth_) [[unlikely]] {
                --d_.depth_;
                FailDecode();
            }
        }
        ~Depth() { --d_.depth_; }
        Depth(const Depth&) = delete;
        Depth& operator=(const Depth&) = delete;

    private:
        StreamDecoder& d_;
    };

    py::object Table(uint64_t n, uint64_t minPairBytes);
    py::object TableAsDict(uint64_t n, uint64_t from, py::object list, py::object key, py::object value);
    // A key of a table: int and str keys as objects (texts shared), others
    // as whatever they decode to.
    py::object Key() {
        if (Remaining() >= 5 && (*cur_ == VT_STRING || *cur_ == VT_LSTR) && depth_ < maxDepth_) {
            const int32_t n = LoadI32(cur_ + 1);
            if (n >= 0 && static_cast<uint64_t>(n) < Remaining() - 5) {
                const unsigned char* p = cur_ + 5;
                cur_ += 5 + static_cast<uint64_t>(n) + 1;
                return KeyText(p, static_cast<uint64_t>(n));
            }
        }
        return Value();
    }
    py::object Matrix();
    void SkipTypedArray();

    py::object GBKText(const unsigned char* p, uint64_t n);
    // A text in key position: one object per distinct byte string.
    py::object KeyText(const unsigned char* p, uint64_t n) {
        if (PyObject* s = keys_.Find(p, n, end_)) return py::reinterpret_borrow<py::object>(s);
        py::object s = GBKText(p, n);
        keys_.Add(p, n, end_, s.ptr());
        return s;
    }
    py::object WideText(const unsigned char* p, uint64_t units, bool untilNul);

    // Whether a container may be pre-sized for n entries of at least
    // perEntry bytes each.
    bool ClaimPresize(uint64_t n, uint64_t perEntry);
    // n items without bytes of their own.
    void ClaimEmpty(uint64_t n);

    TStream& in_;
    const unsigned char* cur_;
    const unsigned char* end_;
    int depth_ = 0;
    int maxDepth_;
    uint64_t presize_;
    uint64_t empty_;
    PyTextMaker text_;
    KeyTexts keys_;
    SignalPoll signals_;
};

// A read-only TStream over a caller's bytes, which stay the caller's.
struct BytesView : TStream {
    BytesView(const void* p, std::size_t n) {
        data = static_cast<unsigned char*>(const_cast<void*>(p));
        size = p ? n : 0;
        ownsData = 0;
    }
};

inline py::object NoneObject() { return py::none(); }

// A new empty dict.
py::object NewDict();
void DictSet(const py::object& d, const py::object& k, const py::object& v);

}  // namespace stm
