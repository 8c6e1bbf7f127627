// Binary records of values by a type string.
#include "runtime/value_asbuf.h"

#include <climits>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/lmatrix.h"
#include "runtime/lvalue_access.h"

namespace {

// Frees a key list of VRQ_GetIndexes / VRQ_GetFields on every way out.
struct KeyList {
    TObject** keys = nullptr;
    uint64_t count = 0;
    KeyList() = default;
    KeyList(const KeyList&) = delete;
    KeyList& operator=(const KeyList&) = delete;
    ~KeyList() { VRQ_Free(keys); }
};

// Releases the scratch table the field names are gathered in.
struct ScratchCell {
    VRQ_State* L;
    TObject cell;
    explicit ScratchCell(VRQ_State* state) : L(state) {}
    ScratchCell(const ScratchCell&) = delete;
    ScratchCell& operator=(const ScratchCell&) = delete;
    ~ScratchCell() { VRQ_FreeObjectContent(L, &cell); }
};

void Bytes(TStream& out, const void* p, unsigned long n) {
    out.position = out.size;
    out.Write(p, n);
}

void Filler(TStream& out, unsigned size, unsigned align) {
    static constexpr char kZeros[8] = {};
    if (align > size) Bytes(out, kZeros, align - size);
}

template <class T>
void WriteField(TStream& out, T value, unsigned align) {
    Bytes(out, &value, sizeof value);
    Filler(out, sizeof value, align);
}

// One field by a single type character; false for an unknown one (and for
// "1" and "2", which need counts a field never has).
bool Scalar(const TObject* v, char c, unsigned align, TStream& out) {
    switch (c) {
    case 'b': WriteField<uint8_t>(out, VRQ_AsBool(v) ? 1 : 0, align); return true;
    case 'i': WriteField<int32_t>(out, VRQ_AsInt(v), align); return true;
    case 'f': WriteField<float>(out, static_cast<float>(VRQ_AsDouble(v)), align); return true;
    case 'F': WriteField<double>(out, VRQ_AsDouble(v), align); return true;
    case 'I':
    case 'P': WriteField<int64_t>(out, VRQ_AsInt64(v), align); return true;
    case 's': WriteField<uint64_t>(out, reinterpret_cast<uintptr_t>(VRQ_AsString(v)), align); return true;
    case 'S': {
        const int64_t len = VRQ_AsString(v) ? VRQ_StringLen(v) : 0;
        WriteField<int32_t>(out, static_cast<int32_t>(len < 0 ? 0 : len > INT32_MAX ? INT32_MAX : len), align);
        WriteField<uint64_t>(out, reinterpret_cast<uintptr_t>(VRQ_AsString(v)), align);
        return true;
    }
    default: return false;
    }
}

// The type characters of a list or a row: item k takes spec[k + 1]; a NUL
// ends the items and '.' repeats the character before it from there on.
class ItemTypes {
public:
    explicit ItemTypes(const char* spec) : spec_(spec) {}

    // The character of item k (asked in order from 0), 0 at the end, or -1
    // for a '.' in the first place.
    int At(uint64_t k) {
        if (repeat_) return repeat_;
        const char c = spec_[k + 1];
        if (c != '.') return static_cast<unsigned char>(c);
        if (k == 0) return -1;
        repeat_ = static_cast<unsigned char>(spec_[k]);
        return repeat_;
    }

private:
    const char* spec_;
    int repeat_ = 0;
};

bool FitsInt(uint64_t n) { return n <= static_cast<uint64_t>(INT_MAX); }

bool List(VRQ_State* L, const TObject* value, const char* spec, unsigned align, TStream& out, int* counts) {
    KeyList keys;
    TObject* cell = const_cast<TObject*>(value);
    VRQ_GetIndexes(L, cell, &keys.keys, &keys.count, true);
    ItemTypes types(spec);
    uint64_t packed = 0;
    for (; packed < keys.count; ++packed) {
        const int c = types.At(packed);
        if (c < 0) return false;
        if (c == 0) break;
        if (!Scalar(VRQ_HashGetItem(L, cell, keys.keys[packed]), static_cast<char>(c), align, out)) return false;
    }
    if (!FitsInt(packed)) return false;
    counts[0] = static_cast<int>(packed);
    return true;
}

// One row of a grid: column k is cell(k). Returns the fields packed, or -1.
template <class Cell>
int64_t WriteRow(uint64_t columns, const char* spec, unsigned align, TStream& out, Cell&& cell) {
    ItemTypes types(spec);
    uint64_t k = 0;
    for (; k < columns; ++k) {
        const int c = types.At(k);
        if (c < 0) return -1;
        if (c == 0) break;
        if (!Scalar(cell(k), static_cast<char>(c), align, out)) return -1;
    }
    return static_cast<int64_t>(k);
}

bool Grid(VRQ_State* L, const TObject* value, const char* spec, unsigned align, TStream& out, int* counts,
          int* rowBytes) {
    int64_t firstFields = 0;
    uint64_t firstBytes = 0;
    uint64_t rows = 0;
    if (value->tag == VT_MATRIX) {
        const auto* m = static_cast<const TMatrix*>(value->value.p);
        const uint64_t cols = m && m->cols > 0 ? static_cast<uint64_t>(m->cols) : 0;
        rows = m && m->rows > 0 ? static_cast<uint64_t>(m->rows) : 0;
        for (uint64_t r = 0; r < rows; ++r) {
            const uint64_t start = out.size;
            const TObject* data = m->cells + cols * (r + 1);
            const int64_t n = WriteRow(cols, spec, align, out, [&](uint64_t c) { return &data[c]; });
            if (n < 0) return false;
            if (r == 0) firstFields = n, firstBytes = out.size - start;
        }
    } else {
        TObject* cell = const_cast<TObject*>(value);
        KeyList rowKeys;
        VRQ_GetIndexes(L, cell, &rowKeys.keys, &rowKeys.count, true);
        ScratchCell fields(L);
        KeyList names;
        VRQ_GetFields(L, cell, &fields.cell, &names.keys, &names.count, true, false);
        TObject* nil = get_vrqO_nilobj();
        rows = rowKeys.count;
        for (uint64_t r = 0; r < rows; ++r) {
            const uint64_t start = out.size;
            TObject* row = VRQ_HashGetItem(L, cell, rowKeys.keys[r]);
            const int64_t n = WriteRow(names.count, spec, align, out, [&](uint64_t c) {
                return row->tag == VT_TABLE ? VRQ_HashGetItem(L, row, names.keys[c]) : nil;
            });
            if (n < 0) return false;
            if (r == 0) firstFields = n, firstBytes = out.size - start;
        }
    }
    if (!FitsInt(rows) || !FitsInt(firstBytes)) return false;
    counts[0] = static_cast<int>(rows);
    counts[1] = static_cast<int>(firstFields);
    if (rowBytes) *rowBytes = static_cast<int>(firstBytes);
    return true;
}

}  // namespace

bool VRQ_AsBufEx(VRQ_State* L, const TObject* value, const char* spec, uint8_t align, TStream& out, int* counts,
                 int* rowBytes) {
    if (align == 0) align = 1;
    if ((align != 1 && align != 2 && align != 4 && align != 8) || !spec || !value) return false;
    try {
        switch (spec[0]) {
        case '1': return counts && List(L, value, spec, align, out, counts);
        case '2': return counts && Grid(L, value, spec, align, out, counts, rowBytes);
        default: return Scalar(value, spec[0], align, out);
        }
    } catch (...) {
        return false;  // no room in out, or no memory for a key list
    }
}

void* VRQ_AsBuf(VRQ_State* L, const TObject* value, const char* spec, uint8_t align, int* counts, int* rowBytes) {
    TStream out;
    if (!VRQ_AsBufEx(L, value, spec, align, out, counts, rowBytes)) return nullptr;
    if (!out.data) return VRQ_Malloc(1);  // an empty record is still a block
    void* block = out.data;
    out.data = nullptr;
    out.size = out.capacity = out.position = 0;
    return block;
}
