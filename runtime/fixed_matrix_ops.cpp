// Typed arrays: element reads and writes, number conversion between element
// types, cell references, reshaping and the row operations of root arrays.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/fixed_matrix.h"

namespace {

// Conversions toward zero; NaN and values out of range give the type's
// smallest value, as the processor's conversion does.
int32_t double_to_int32(double d) {
    // The lower bound is one below the smallest int32 because the cast drops the fraction:
    // -2147483648.5 still becomes -2147483648. Outside these limits the cast itself would be
    // undefined in C++.
    if (std::isnan(d) || d >= 2147483648.0 || d <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

int64_t element_to_int64(double d) {
    // Both limits are powers of two that a double holds exactly. -2^63 itself is in range, and no
    // double just below it could truncate back to it, so a plain less-than suffices here.
    if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// The element at offset, or null when it does not lie inside fm.
const uint8_t* element_at(TFixedMatrix* fm, uint64_t offset) {
    if (!fm) return nullptr;
    uint32_t es = vrqFMElementSize(fm->type);
    // Subtracting from the size instead of adding to the offset keeps a huge offset from wrapping
    // around. With size 12 and 4-byte elements, offset 8 leaves 4 bytes and passes; offset 9
    // leaves 3 and gives null.
    if (offset > fm->size || fm->size - offset < es) return nullptr;
    return VRQ_FMGetBufferByOffset(fm, offset);
}

// Halfway form of a conversion: kind tells which field counts, d for Double and i for the other
// two. Reading into it and writing from it replaces a separate routine for each pair of types.
struct Number {
    enum Kind { Int, Double, Int64 } kind = Int;
    int64_t i = 0;
    double d = 0;
};

Number read_number(const void* src, int32_t srcType) {
    Number n;
    switch (srcType) {
    case FM_INT: {
        int32_t v;
        std::memcpy(&v, src, sizeof v);
        n.i = v;
        break;
    }
    case FM_DOUBLE:
        n.kind = Number::Double;
        std::memcpy(&n.d, src, sizeof n.d);
        break;
    // Type 18 shares the 8-byte integer form of FM_INT64 here and in write_number.
    case 18:
    case FM_INT64:
        n.kind = Number::Int64;
        std::memcpy(&n.i, src, sizeof n.i);
        break;
    default: break;  // unknown source: 0
    }
    return n;
}

void write_number(void* dst, int32_t dstType, const Number& n) {
    switch (dstType) {
    case FM_INT: {
        // Integers keep their low 32 bits, so an int64 4294967301 becomes 5, whereas the double
        // 4294967301.0 is out of range and becomes INT32_MIN.
        int32_t v = n.kind == Number::Double ? double_to_int32(n.d) : static_cast<int32_t>(static_cast<uint32_t>(n.i));
        std::memcpy(dst, &v, sizeof v);
        break;
    }
    case FM_DOUBLE: {
        double v = n.kind == Number::Double ? n.d : static_cast<double>(n.i);
        std::memcpy(dst, &v, sizeof v);
        break;
    }
    case 18:
    case FM_INT64: {
        int64_t v = n.kind == Number::Double ? element_to_int64(n.d) : n.i;
        std::memcpy(dst, &v, sizeof v);
        break;
    }
    default: break;
    }
}

// Stride of dimension 0 of a root array.
uint64_t row_bytes(const TFixedMatrix* fm) {
    // Starts at dimension 1, so the row size stays known when the array has no rows. Doubles with
    // dims {5,3,4} give 8 * 3 * 4 = 96 bytes.
    uint64_t line = vrqFMElementSize(fm->type);
    for (uint32_t k = 1; k < fm->ndims; ++k) line *= fm->dims[k];
    return line;
}

}  // namespace

// ---- Elements ------------------------------------------------------------------------

int32_t VRQ_FMGetInt(TFixedMatrix* fm, uint64_t offset) {
    const uint8_t* p = element_at(fm, offset);
    // An offset outside the array reads as 0, which the caller cannot tell from a stored 0.
    if (!p) return 0;
    int32_t v;
    VRQ_CastType(&v, FM_INT, p, static_cast<int32_t>(fm->type));
    return v;
}

int64_t VRQ_FMGetInt64(TFixedMatrix* fm, uint64_t offset) {
    const uint8_t* p = element_at(fm, offset);
    if (!p) return 0;
    int64_t v;
    VRQ_CastType(&v, FM_INT64, p, static_cast<int32_t>(fm->type));
    return v;
}

double VRQ_FMGetDouble(TFixedMatrix* fm, uint64_t offset) {
    const uint8_t* p = element_at(fm, offset);
    if (!p) return 0;
    double v;
    VRQ_CastType(&v, FM_DOUBLE, p, static_cast<int32_t>(fm->type));
    return v;
}

void VRQ_CastType(void* dst, int32_t dstType, const void* src, int32_t srcType) {
    // The source is read completely before anything is written, so dst and src may overlap.
    write_number(dst, dstType, read_number(src, srcType));
}

void VRQ_FMToObjByBuf(VRQ_State*, TFixedMatrix* fm, const uint8_t* p, TObject* cell) {
    // The element type doubles as the value tag. Only the tag and the value are set; ownership and
    // the aux word stay as the caller left them.
    cell->tag = static_cast<uint8_t>(fm->type);
    if (fm->type == FM_INT) {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        // Clears all 8 bytes first, so no part of an earlier, wider value remains beside the
        // int32.
        cell->value.i64 = 0;
        cell->value.i = v;
    } else {
        int64_t v;
        // Also serves doubles: the bits are copied unchanged, and the tag decides how they are
        // read.
        std::memcpy(&v, p, sizeof v);
        cell->value.i64 = v;
    }
}

int VRQ_FMCellFromObj(VRQ_State*, TFixedMatrix* fm, uint64_t offset, const TObject* value) {
    const uint8_t* at = element_at(fm, offset);
    if (!at || !value) return 0;
    auto* p = const_cast<uint8_t*>(at);
    const int32_t type = static_cast<int32_t>(fm->type);
    switch (value->tag) {
    case VT_INT: {
        int32_t v = value->value.i;
        VRQ_CastType(p, type, &v, FM_INT);
        return 1;
    }
    case VT_DOUBLE: {
        double v = value->value.d;
        VRQ_CastType(p, type, &v, FM_DOUBLE);
        return 1;
    }
    case VT_INT64: {
        int64_t v = value->value.i64;
        VRQ_CastType(p, type, &v, FM_INT64);
        return 1;
    }
    case VT_FMREF: {
        // An element reference stores the element it names.
        TObject element;
        // A reference to a sub-array is refused, since one element cannot hold it. The element is
        // copied out first, so the store works even when the reference names the destination
        // itself.
        if (!VRQ_FMRefIsCell(value, &element)) return 0;
        return VRQ_FMCellFromObj(nullptr, fm, offset, &element);
    }
    default: return 0;
    }
}

// ---- Cell references -------------------------------------------------------------------

void VRQ_FMSetRef(TObject* cell, TFixedMatrix* fm, uint32_t depth, uint64_t offset) {
    cell->tag = VT_FMREF;
    cell->value.p = fm;
    // The depth takes the low 6 bits and the offset the 58 above them. Depth 2 with offset 24
    // gives 24 * 64 + 2 = 1538, which VRQ_FMGetRef splits again into 2 and 24. The depth must stay
    // below 64 and the offset below 2^58.
    cell->aux.word = (offset << 6) | (depth & 63);
}

bool VRQ_FMGetRef(const TObject* cell, TFixedMatrix*& fm, uint32_t& depth, uint64_t& offset) {
    if (!cell || cell->tag != VT_FMREF) return false;
    uint64_t aux = cell->aux.word;
    fm = static_cast<TFixedMatrix*>(cell->value.p);
    depth = static_cast<uint32_t>(aux & 63);
    offset = aux >> 6;
    return true;
}

int VRQ_FMRefIsCell(const TObject* cell, TObject* out) {
    TFixedMatrix* fm = nullptr;
    uint32_t depth = 0;
    uint64_t offset = 0;
    // Only a reference whose depth has used up all dimensions names one element; VRQ_FMRefToFM
    // takes those with dimensions left.
    if (!VRQ_FMGetRef(cell, fm, depth, offset) || !fm || depth != fm->ndims) return 0;
    const uint8_t* p = element_at(fm, offset);
    if (!p) return 0;
    if (out) VRQ_FMToObjByBuf(nullptr, fm, p, out);
    return 1;
}

int VRQ_FMRefToFM(VRQ_State* L, const TObject* ref, TObject* out) {
    TFixedMatrix* fm = nullptr;
    uint32_t depth = 0;
    uint64_t offset = 0;
    if (!VRQ_FMGetRef(ref, fm, depth, offset) || !fm || depth >= fm->ndims) return 0;
    // The view has the dimensions from depth onward: depth 1 in dims {4,3,2} gives {3,2}, starting
    // at the reference's offset in fm.
    TFixedMatrix* view = VRQ_CreateFixedMatrix(L, fm->ndims - depth, fm->dims + depth,
                                               static_cast<int32_t>(fm->type), fm, 1, offset);
    if (!view) return 0;
    out->tag = VT_FMARRAY;
    out->value.p = view;
    out->own = OWN_OWNED;
    return 1;
}

// ---- Shape and rows --------------------------------------------------------------------

TFixedMatrix* VRQ_FMReshape(VRQ_State* L, TFixedMatrix* fm, const uint64_t* dims, int32_t ndims) {
    if (!fm || !dims || ndims < 1 || static_cast<uint32_t>(ndims) > kFMMaxDims) return nullptr;
    // Element counts, overflow-checked: a count that overflows matches nothing.
    uint64_t count = 1;
    bool empty = false;
    for (int32_t k = 0; k < ndims; ++k) {
        if (dims[k] == 0) {
            // A zero extent is left out of the product and settles the count as 0 after the loop.
            empty = true;
            continue;
        }
        if (__builtin_mul_overflow(count, dims[k], &count)) return nullptr;
    }
    if (empty) count = 0;
    // Reshaping must keep the element count: 12 elements can become {3,4} or {2,6} but not {5,2}.
    if (count != VRQ_FMGetElements(fm)) return nullptr;
    return VRQ_CreateFixedMatrix(L, static_cast<uint32_t>(ndims), dims, static_cast<int32_t>(fm->type), fm, 1, 0);
}

int VRQ_FM_Resize(VRQ_State* L, TFixedMatrix* fm, uint64_t n) {
    // Only a root array may change its length, as a view's elements belong to its parent.
    if (!fm || fm->parent) return 0;
    const uint64_t line = row_bytes(fm);
    const uint64_t old = fm->dims[0];
    if (n == old) return 1;
    uint64_t newSize = 0;
    // Refuses before any field changes, both when n * line overflows and when it passes the size
    // limit.
    if (__builtin_mul_overflow(n, line, &newSize) || newSize > kFMMaxBytes) return 0;
    const uint64_t oldSize = fm->size;
    if (n > old) {
        if (!VRQ_CheckMoreMem(L, newSize - oldSize, false)) return 0;
        if (newSize > fm->capacity) {
            const uint64_t cap = fm->capacity;
            uint64_t newCap = cap * 2;
            // Capacity normally doubles, so repeated growth rarely reallocates: capacity 64 with
            // 96 bytes needed becomes 128. If doubling does not exceed the need, or the capacity
            // is already past 134217727, the step is a fixed 134217728 bytes or the needed size,
            // whichever is larger.
            if (newCap <= newSize || cap > 134217727) newCap = std::max(cap + 134217728, newSize);
            if (newCap > kFMMaxBytes) newCap = std::max(newSize, kFMMaxBytes);
            auto* buf = static_cast<uint8_t*>(VRQ_Realloc2(fm->data.buf, newCap));
            // dims and size are still the old ones here, so a failed allocation leaves the array's
            // description unchanged.
            if (!buf) return 0;
            fm->data.buf = buf;
            fm->capacity = newCap;
        }
        // New rows read as zero. This matters without a reallocation too, since an earlier shrink
        // may have left old elements in the spare capacity.
        if (newSize > oldSize) std::memset(fm->data.buf + oldSize, 0, newSize - oldSize);
        fm->dims[0] = n;
        fm->size = newSize;
        vrqMemAdjust(L, static_cast<int64_t>(newSize - oldSize));
        return 1;
    }
    fm->dims[0] = n;
    fm->size = newSize;
    // While views may still read the tail (other holders), the buffer keeps
    // its length.
    if (fm->refs == 0 && newSize < fm->capacity - newSize) {
        if (newSize == 0) {
            VRQ_Free(fm->data.buf);
            fm->data.buf = nullptr;
            fm->capacity = 0;
        } else if (auto* buf = static_cast<uint8_t*>(VRQ_Realloc2(fm->data.buf, newSize))) {
            fm->data.buf = buf;
            fm->capacity = newSize;
        }
    }
    // The accounting follows the size in use, not the capacity, in both directions.
    vrqMemAdjust(L, -static_cast<int64_t>(oldSize - newSize));
    return 1;
}

int VRQ_FMDeleteIndex(VRQ_State* L, TFixedMatrix* fm, uint64_t i) {
    if (!fm || fm->parent) return 0;
    if (static_cast<int64_t>(i) < 0 || i >= fm->dims[0]) return 0;
    const uint64_t line = row_bytes(fm);
    const uint64_t tail = (fm->dims[0] - i - 1) * line;
    // Closes the gap by moving the later rows up one. Source and target overlap, so memmove is
    // required. Deleting row 1 of 5 moves 3 rows; deleting the last one moves nothing.
    if (tail) std::memmove(fm->data.buf + i * line, fm->data.buf + (i + 1) * line, tail);
    --fm->dims[0];
    fm->size -= line;
    vrqMemAdjust(L, -static_cast<int64_t>(line));
    if (fm->refs == 0 && fm->size < fm->capacity - fm->size) {
        fm->data.buf = static_cast<uint8_t*>(VRQ_Realloc(L, fm->data.buf, fm->size));
        fm->capacity = fm->size;
    }
    return 1;
}
