// Whole-array operations and the typing of operator results.
#include "runtime/fixed_matrix_whole.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/fixed_matrix_convert.h"
#include "runtime/grid_compute.h"
#include "runtime/lvalue_access.h"
#include "runtime/ltable.h"
#include "runtime/value_stream.h"

namespace {

// Converts, fills, copies and types whole arrays for the language's operators. Data moves by byte
// offset and depth: the recursive functions step down one dimension per call, adding index times
// stride to the offset, until they reach a run of the last dimension or a single element, where
// VRQ_CastType or VRQ_FMCopyValue does the conversion. Table filling branches into number filling,
// array copying or itself, depending on each entry. Result typing is separate: it scans the other
// operand for the widest number kind before an array is created.
uint32_t width_of(int32_t type) { return type == FM_INT ? 4 : 8; }

bool readable(int32_t type) { return type == FM_INT || type == FM_DOUBLE || type == 18 || type == FM_INT64; }

// A missing buffer stays null here, so callers can test the result instead of receiving a bare
// offset as a pointer.
uint8_t* at(TFixedMatrix* fm, uint64_t offset) {
    uint8_t* base = VRQ_FMGetBuffer(fm);
    return base ? base + offset : nullptr;
}

// Converts one number cell into an element.
void store_number(TFixedMatrix* fm, uint8_t* p, const TObject* v) {
    // A VT_INT cell is read through its 32-bit member, because the cast reads its source at the
    // width of the type it is given.
    if (v->tag == VT_INT) {
        const int32_t x = v->value.i;
        VRQ_CastType(p, static_cast<int32_t>(fm->type), &x, FM_INT);
    } else if (v->tag == VT_NIL) {
        const int32_t zero = 0;
        VRQ_CastType(p, static_cast<int32_t>(fm->type), &zero, FM_INT);
    } else {
        // Carries the eight raw bytes of the cell, not a converted integer. For a VT_DOUBLE cell
        // they are the double's bits, and passing the tag as the source type makes the cast read
        // them that way.
        const int64_t x = v->value.i64;
        VRQ_CastType(p, static_cast<int32_t>(fm->type), &x, v->tag);
    }
}

bool is_number_or_nil(uint8_t tag) { return tag == VT_INT || tag == VT_DOUBLE || tag == VT_INT64 || tag == VT_NIL; }

// Raises type in place as numbers are found, recursing through tables. Without integerOnly, a
// table holding an int, an int64 and 2.5 takes type from FM_INT to FM_INT64 to FM_DOUBLE.
bool widen(TObject* value, uint32_t& type, bool integerOnly, int depth) {
    // FM_INT64 is the ceiling for integer-only operators, so once type is there, or is brought
    // down to it from FM_DOUBLE, the value need not be looked at.
    if (integerOnly) {
        if (type == FM_INT64) return true;
        if (type == FM_DOUBLE) {
            type = FM_INT64;
            return true;
        }
    }
    // Bounds the recursion, so a table that contains itself ends in failure instead of exhausting
    // the stack.
    if (depth > VRQ_GetMaxStreamDepth()) return false;
    if (value->tag == VT_GLOBALCACHE) value = VRQ_GetObjectRef(value);
    if (!value) return false;
    switch (value->tag) {
    case VT_INT:
    case VT_NIL: return true;
    case VT_DOUBLE: type = integerOnly ? FM_INT64 : FM_DOUBLE; return true;
    case VT_INT64:
        if (type == FM_INT) type = FM_INT64;
        return true;
    case VT_FMARRAY: {
        auto* fm = static_cast<TFixedMatrix*>(value->value.p);
        if (!fm) return false;
        // An FM_INT type simply takes over the array's element type, or FM_INT64 when integerOnly
        // meets a wider array. No elements are read.
        if (type == FM_INT) type = integerOnly && fm->type != FM_INT ? uint32_t{FM_INT64} : fm->type;
        else if (type == FM_INT64 && !integerOnly && fm->type == FM_DOUBLE) type = FM_DOUBLE;
        return true;
    }
    case VT_TABLE: {
        Hash* t = value->value.h;
        if (!t) return true;
        const uint32_t widest = integerOnly ? FM_INT64 : FM_DOUBLE;
        // Stops as soon as type cannot grow further, so entries after that point are not examined.
        for (uint32_t i = 0; i < t->size && type != widest; ++i) {
            Node* n = &t->nodes[i];
            if (n->key.tag == VT_NIL) continue;
            if (!widen(&n->val, type, integerOnly, depth + 1)) return false;
        }
        return true;
    }
    default: return false;
    }
}

}  // namespace

void VRQ_FMCopyValue(void* dst, int32_t dstType, const void* src, int32_t srcType, uint64_t count, bool fill) {
    auto* d = static_cast<uint8_t*>(dst);
    const uint32_t dw = width_of(dstType);
    // The number is converted once and its bytes are then repeated. With an unreadable source type
    // the buffer keeps its initial zero bytes, and src is not read.
    if (fill) {
        uint8_t one[8] = {};
        if (readable(srcType)) VRQ_CastType(one, dstType, src, srcType);
        for (uint64_t i = 0; i < count; ++i) std::memcpy(d + i * dw, one, dw);
        return;
    }
    // Equal types need no conversion, but the block copy requires that source and destination do
    // not overlap.
    if (dstType == srcType) {
        std::memcpy(dst, src, count * dw);
        return;
    }
    const auto* s = static_cast<const uint8_t*>(src);
    const uint32_t sw = width_of(srcType);
    for (uint64_t i = 0; i < count; ++i) VRQ_CastType(d + i * dw, dstType, s + i * sw, srcType);
}

// Recurses until one dimension is left, then fills that run in one call. For dims 2 and 3 at depth
// 0, it makes two calls at depth 1, each writing 3 elements. At depth ndims the position is a
// single element.
void VRQ_FMFillValue(TFixedMatrix* fm, uint64_t offset, uint32_t depth, const void* number, int32_t numberType) {
    if (!fm || depth > fm->ndims) return;
    uint8_t* p = at(fm, offset);
    if (!p) return;
    if (depth == fm->ndims) {
        VRQ_FMCopyValue(p, static_cast<int32_t>(fm->type), number, numberType, 1, true);
        return;
    }
    if (depth + 1 == fm->ndims) {
        VRQ_FMCopyValue(p, static_cast<int32_t>(fm->type), number, numberType, fm->dims[depth], true);
        return;
    }
    const uint64_t step = VRQ_FMGetRawLineSize(fm, depth);
    for (uint64_t i = 0; i < fm->dims[depth]; ++i) VRQ_FMFillValue(fm, offset + i * step, depth + 1, number, numberType);
}

void VRQ_FMCopyBuf(TFixedMatrix* fm, int32_t dstType, void* dst) {
    if (!fm || !dst) return;
    uint8_t* src = VRQ_FMGetBuffer(fm);
    const uint64_t n = VRQ_FMGetElements(fm);
    if (!src || n == 0) return;
    // Only an array without a parent is copied as one block; one with a parent is walked run by
    // run, since its rows may lie apart in the parent's buffer.
    if (!fm->parent && static_cast<int32_t>(fm->type) == dstType) {
        std::memcpy(dst, src, fm->size);
        return;
    }
    // One last-dimension run at a time.
    const uint64_t run = fm->dims[fm->ndims - 1];
    if (run == 0) return;
    auto* d = static_cast<uint8_t*>(dst);
    const uint32_t dw = width_of(dstType);
    std::vector<uint64_t> idx(fm->ndims, 0);
    uint8_t* p = src;
    for (uint64_t done = 0; done < n; done += run) {
        VRQ_FMCopyValue(d + done * dw, dstType, p, static_cast<int32_t>(fm->type), run, false);
        if (fm->ndims == 1) break;
        // Points the index at the last element of the run just copied, so that the increment
        // carries into the next outer dimension and leaves p at the start of the next run.
        idx[fm->ndims - 1] = run - 1;
        p = VRQ_FMGetBufferByDims(fm, idx.data(), fm->ndims);
        if (!VRQ_FMInc(idx.data(), fm, p)) break;
    }
}

double* VRQ_FMToDoubleBuf(TFixedMatrix* fm, bool& allocated) {
    allocated = false;
    if (!fm) return nullptr;
    // The caller gets the array's own storage here: writes through it change fm, and it must not
    // be freed.
    if (fm->type == FM_DOUBLE && VRQ_FMIsSequnce(fm)) return reinterpret_cast<double*>(VRQ_FMGetBuffer(fm));
    const uint64_t n = VRQ_FMGetElements(fm);
    if (n > (uint64_t{1} << 60)) return nullptr;
    // At least one element is requested, so an empty array still gets a block and null keeps
    // meaning failure.
    auto* out = static_cast<double*>(VRQ_Malloc(static_cast<int64_t>(std::max<uint64_t>(n, 1) * sizeof(double))));
    if (!out) return nullptr;
    VRQ_FMCopyBuf(fm, FM_DOUBLE, out);
    allocated = true;
    return out;
}

// Walks both arrays in step. A source already at element depth stays where it is while the
// destination descends, which is how one number spreads over a whole sub-position; otherwise both
// must have the same number of dimensions left.
bool VRQ_FMToFM(VRQ_State* L, TFixedMatrix* dst, TFixedMatrix* src, uint32_t dstDepth, uint32_t srcDepth,
                uint64_t dstOffset, uint64_t srcOffset, uint64_t& dstStride, uint64_t& srcStride) {
    if (!dst || !src || dstDepth > dst->ndims || srcDepth > src->ndims) return false;
    const bool srcElement = srcDepth == src->ndims;
    if (!srcElement && dst->ndims - dstDepth != src->ndims - srcDepth) return false;
    uint8_t* d = at(dst, dstOffset);
    uint8_t* s = at(src, srcOffset);
    if (!d || !s) return false;
    const int32_t dt = static_cast<int32_t>(dst->type), st = static_cast<int32_t>(src->type);
    if (dstDepth == dst->ndims) {
        VRQ_CastType(d, dt, s, st);
        return true;
    }
    const uint64_t m = dst->dims[dstDepth];
    if (!dstStride) dstStride = VRQ_FMGetRawLineSize(dst, dstDepth);
    if (!srcElement && !srcStride) srcStride = VRQ_FMGetRawLineSize(src, srcDepth);
    if (dstDepth + 1 == dst->ndims) {
        if (srcElement) {
            VRQ_FMCopyValue(d, dt, s, st, m, true);
            return true;
        }
        const uint64_t k = src->dims[srcDepth];
        // In the last dimension a longer source fails, while a shorter one leaves the remaining
        // destination elements as they were.
        if (k > m) return false;
        for (uint64_t i = 0; i < k; ++i) VRQ_CastType(d + i * dstStride, dt, s + i * srcStride, st);
        return true;
    }
    // Outer dimensions copy only the extent both share: a source of 2 rows into a destination of 3
    // leaves the third row untouched.
    const uint64_t count = srcElement ? m : std::min(m, src->dims[srcDepth]);
    for (uint64_t i = 0; i < count; ++i) {
        // Strides belong to one depth, so the next level starts from 0 and works out its own.
        uint64_t ds = 0, ss = 0;
        if (!VRQ_FMToFM(L, dst, src, dstDepth + 1, srcElement ? srcDepth : srcDepth + 1, dstOffset + i * dstStride,
                        srcElement ? srcOffset : srcOffset + i * srcStride, ds, ss))
            return false;
    }
    return true;
}

bool VRQ_FMFromHash(VRQ_State* L, TFixedMatrix* fm, uint32_t depth, uint64_t offset, Hash* t, uint64_t& stride) {
    return VRQ_FMFromHashSub(L, fm, depth, offset, t, stride, 0, 0);
}

bool VRQ_FMFromHashSub(VRQ_State* L, TFixedMatrix* fm, uint32_t depth, uint64_t offset, Hash* t, uint64_t& stride,
                       uint64_t first, uint64_t subFirst) {
    if (!fm || !t || depth >= fm->ndims || !VRQ_FMGetBuffer(fm)) return false;
    TObject** keys = nullptr;
    uint64_t n = 0;
    VRQ_HashGetIndexes(L, t, &keys, &n, true);
    // Frees the key array on every return path below, including failures in the middle of the
    // loop.
    struct Free {
        TObject** p;
        ~Free() { VRQ_Free(p); }
    } release{keys};
    const uint64_t extent = fm->dims[depth];
    // Testing first before subtracting keeps the unsigned difference from wrapping. With extent 5
    // and first 2, three keys fit and a fourth fails.
    if (first > extent || n > extent - first) return false;
    if (!stride) stride = VRQ_FMGetRawLineSize(fm, depth);
    const bool last = depth + 1 == fm->ndims;
    for (uint64_t j = 0; j < n; ++j) {
        TObject* v = &VRQ_NodeFromKey(keys[j])->val;
        // Evaluated before the tag tests below, so that they act on what the cell holds
        // afterwards.
        if (v->tag == VT_GRIDCOMPUTE) VRQ_CalcGridCompute(v);
        const uint64_t pos = offset + (first + j) * stride;
        if (last) {
            if (!is_number_or_nil(v->tag)) return false;
            store_number(fm, at(fm, pos), v);
        } else if (is_number_or_nil(v->tag)) {
            // x holds the raw bits of a double or int64 cell, to be read by its tag. Nil becomes
            // an int64 zero, and a 32-bit int goes through i32 instead.
            const int64_t x = v->tag == VT_NIL ? 0 : v->value.i64;
            const int32_t i32 = v->value.i;
            VRQ_FMFillValue(fm, pos, depth + 1, v->tag == VT_INT ? static_cast<const void*>(&i32) : &x,
                            v->tag == VT_NIL ? int32_t{FM_INT64} : int32_t{v->tag});
        } else if (v->tag == VT_FMARRAY) {
            uint64_t ds = 0, ss = 0;
            // The array is taken from its depth 0, so it needs exactly as many dimensions as fm
            // has below this one.
            if (!VRQ_FMToFM(L, fm, static_cast<TFixedMatrix*>(v->value.p), depth + 1, 0, pos, 0, ds, ss)) return false;
        } else if (v->tag == VT_TABLE) {
            uint64_t inner = 0;
            if (!VRQ_FMFromHashSub(L, fm, depth + 1, pos, v->value.h, inner, subFirst, subFirst)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool VRQ_FMGetMaxDims(TObject* cells, int32_t first, uint32_t count, TFixedMatrix*& widest, TObject* out) {
    if (!cells || !out || !widest || first < -1) return false;
    // The 64-bit counter lets first be -1, which starts at cell 0. Entries of out keep the index
    // of their cell, and those up to first are not written.
    for (int64_t k = int64_t{first} + 1; k < count; ++k) {
        TObject* v = &cells[k];
        if (v->tag == VT_GLOBALCACHE) v = VRQ_GetObjectRef(v);
        if (!v || v->tag == VT_TABLE || v->tag == VT_MATRIX) return false;
        if (v->tag == VT_FMARRAY) {
            auto* fm = static_cast<TFixedMatrix*>(v->value.p);
            if (!fm) return false;
            const uint32_t shared = std::min(fm->ndims, widest->ndims);
            // Only leading dimensions are compared: 2 by 3 agrees with 2 by 3 by 4, and the latter
            // then becomes widest.
            for (uint32_t d = 0; d < shared; ++d)
                if (fm->dims[d] != widest->dims[d]) return false;
            if (fm->ndims > widest->ndims) widest = fm;
            VRQ_FMSetRef(&out[k], fm, 0, 0);
            out[k].own = OWN_BORROWED;
            continue;
        }
        std::memcpy(static_cast<void*>(&out[k]), v, sizeof(TObject));
        // The byte copy also brought over the source cell's ownership mark, so it is overwritten:
        // out does not own the value, and the original must outlive it.
        out[k].own = OWN_BORROWED;
    }
    return true;
}

bool VRQ_FMGetTableCellMatchType(TObject* value, uint32_t& type, bool integerOnly) {
    return value && widen(value, type, integerOnly, 0);
}

// The operator picks one of four typing rules, and the shape always comes from fm. Only the last
// rule inspects other: for an FM_INT array and the number 2.5, op 94 gives FM_INT64, while an
// operator in none of the lists gives FM_DOUBLE.
TFixedMatrix* VRQ_FMCreateMatchedFixedMatrix(VRQ_State* L, int32_t op, TFixedMatrix* fm, TObject* other, bool& ok) {
    ok = false;
    if (!fm) return nullptr;
    uint32_t type = fm->type;
    if (op == 19 || (op >= 349 && op <= 354) || (op >= 385 && op <= 387)) {
        type = FM_INT;
    } else if (op == 384) {
        type = fm->type == FM_INT ? FM_INT : FM_INT64;
    } else if (op == 98 || (op >= 403 && op <= 405)) {
        type = FM_DOUBLE;
    } else {
        const bool integerOnly = op == 94 || op == 99 || op == 165 || op == 166 || op == 167 || op == 215 ||
                                 op == 382 || op == 383 || op == 389;
        if (!VRQ_FMGetTableCellMatchType(other, type, integerOnly)) return nullptr;
    }
    // Set before the array is created, so ok reports that a type was found, not that the creation
    // succeeded.
    ok = true;
    return VRQ_CreateFixedMatrix(L, fm->ndims, fm->dims, static_cast<int32_t>(type), nullptr, 0, 0);
}
