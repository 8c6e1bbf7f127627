// Typed-array equality, conversions between typed arrays and nested tables,
// retyping, transposition and dimension exchange.
#include "runtime/fixed_matrix_convert.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_sort.h"

namespace {

// Compares typed arrays with other arrays, numbers and nested tables, and builds arrays from
// tables, tables from arrays, and rearranged or retyped copies. The comparisons and the table
// conversions descend one dimension per call, carrying a depth and a byte offset that grows by
// index times stride. Work that starts from a table first learns the extents, checks their byte
// total against the cap held here, and then allocates and fills. Transposition and dimension
// exchange share one copying walk and differ only in how they map an index vector. Apart from this
// cap, the functions here share no state; what they produce goes into the return value or the
// caller's cell, table or array.
std::atomic<uint64_t> maxTableArrayBytes{uint64_t{1} << 30};

// Gate for the raw readers below: read_int takes 8 bytes for whatever is not FM_INT, so a type
// must pass here before its bytes are read on a caller's word.
bool number_type(int32_t t) { return t == FM_INT || t == FM_DOUBLE || t == FM_INT64; }

// Widens to 64 bits with the sign kept, so an int32 -1 and an int64 -1 read as the same value. The
// memcpy lets p have any alignment.
int64_t read_int(const void* p, int32_t type) {
    if (type == FM_INT) {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    int64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

double read_element(const void* p, int32_t type) {
    if (type == FM_DOUBLE) {
        double v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    // An int64 beyond 2^53 in magnitude may be rounded here, so 9007199254740993 reads as
    // 9007199254740992.0.
    return static_cast<double>(read_int(p, type));
}

uint64_t stride(TFixedMatrix* fm, uint32_t k) { return VRQ_FMGetRawLineSize(fm, k); }

// Index vectors of a row-major walk over dims.
bool next_index(std::vector<uint64_t>& idx, const uint64_t* dims, uint32_t n) {
    // Counts like an odometer with the last dimension fastest. With dims {2,3}, {0,2} overflows
    // its last index to 0 and carries to {1,0}; from {1,2} every index wraps to 0 and the walk
    // ends with false. It advances before it tests, so callers use do/while and must rule out
    // empty arrays first.
    for (uint32_t k = n; k-- > 0;) {
        if (++idx[k] < dims[k]) return true;
        idx[k] = 0;
    }
    return false;
}

// A new root array whose element with index vector w holds fm's element
// with index vector v, w = map(v).
template <class Map>
TFixedMatrix* permuted(VRQ_State* L, TFixedMatrix* fm, const std::vector<uint64_t>& newDims, Map map) {
    TFixedMatrix* out = VRQ_CreateFixedMatrix(L, static_cast<uint32_t>(newDims.size()), newDims.data(),
                                              static_cast<int32_t>(fm->type), nullptr, 0, 0);
    // An empty array has no element to copy, yet the do/while below would still visit index vector
    // 0 once, hence the early return with the empty result.
    if (!out || VRQ_FMGetElements(fm) == 0) return out;
    const uint32_t width = vrqFMElementSize(fm->type);
    std::vector<uint64_t> v(fm->ndims, 0), w(newDims.size(), 0);
    do {
        // w keeps its values from the previous round, so map has to set each of its entries.
        map(v, w);
        std::memcpy(VRQ_FMGetBufferByDims(out, w.data(), static_cast<uint32_t>(w.size())),
                    VRQ_FMGetBufferByDims(fm, v.data(), fm->ndims), width);
    } while (next_index(v, fm->dims, fm->ndims));
    return out;
}

void store_matrix(VRQ_State* L, TObject* out, TFixedMatrix* fm) {
    // The old content goes first, since the fields that lead to it are overwritten next. Callers
    // finish building fm before they come here.
    VRQ_FreeObjectContent(L, out);
    out->tag = VT_FMARRAY;
    out->value.p = fm;
    out->aux.word = 0;
    out->own = OWN_OWNED;
}

// The extents of a nested table: every level complete and non-empty,
// walked down the entries under key 0.
bool table_shape(Hash* t, std::vector<uint64_t>& dims) {
    for (;;) {
        if (!t || !VRQ_ArrayCompleteCheck(t, 0xFFFFFFFFu)) return false;
        // Also ends the descent for a table that contains itself under key 0, which would
        // otherwise never reach a non-table entry.
        if (dims.size() >= kFMMaxDims) return false;
        dims.push_back(t->count);
        TObject* first = VRQ_HashGetInt(t, 0);
        // The first entry that is not a table marks the last dimension; whether it is a number is
        // left to fill_from_table. Only the path under key 0 is measured, so {{1,2},{3,4}} gives
        // the extents 2 and 2 from the outer table and its first row.
        if (first->tag != VT_TABLE) return true;
        t = first->value.h;
    }
}

// Writes the entries of t into the sub-array at depth and offset, recursing once per dimension
// above the last. A missing or unsuitable entry stops it with false, and elements written up to
// then stay written.
bool fill_from_table(TFixedMatrix* fm, uint32_t depth, uint64_t offset, Hash* t) {
    const uint64_t extent = fm->dims[depth];
    const uint64_t step = stride(fm, depth);
    const bool last = depth + 1 == fm->ndims;
    uint8_t* base = VRQ_FMGetBuffer(fm);
    for (uint64_t i = 0; i < extent; ++i) {
        TObject* v = VRQ_HashGetInt64(t, static_cast<int64_t>(i));
        if (last) {
            if (!VRQ_NumberCheck(v)) return false;
            // For int32 dims {2,3} the strides are 12 and 4, so entry 2 of row 1 lands at 12 + 2 *
            // 4 = 20.
            uint8_t* p = base + offset + i * step;
            if (fm->type == FM_DOUBLE) {
                const double d = VRQ_AsDouble(v);
                std::memcpy(p, &d, sizeof d);
            } else if (fm->type == FM_INT64) {
                const int64_t x = VRQ_AsInt64(v);
                std::memcpy(p, &x, sizeof x);
            } else {
                const int32_t x = VRQ_AsInt(v);
                std::memcpy(p, &x, sizeof x);
            }
        } else {
            if (v->tag != VT_TABLE || !v->value.h) return false;
            if (!fill_from_table(fm, depth + 1, offset + i * step, v->value.h)) return false;
        }
    }
    return true;
}

// Mirror of fill_from_table. firstKey shifts only the keys of the outermost table; nested tables
// are numbered from 0. The caller must have checked that depth is below ndims and that the buffer
// exists.
void to_table(VRQ_State* L, TFixedMatrix* fm, Hash* t, uint32_t depth, uint64_t offset, int64_t firstKey) {
    const uint64_t extent = fm->dims[depth];
    const uint64_t step = stride(fm, depth);
    const bool last = depth + 1 == fm->ndims;
    const uint8_t* base = VRQ_FMGetBuffer(fm);
    for (uint64_t i = 0; i < extent; ++i) {
        TObject* cell = VRQ_HashSetInt64(L, t, firstKey + static_cast<int64_t>(i));
        const uint8_t* p = base + offset + i * step;
        if (last) {
            if (fm->type == FM_DOUBLE) VRQ_SetReal(L, cell, read_element(p, FM_DOUBLE));
            else if (fm->type == FM_INT64) VRQ_SetInt64(L, cell, read_int(p, FM_INT64));
            else VRQ_SetInt(L, cell, static_cast<int32_t>(read_int(p, FM_INT)));
        } else {
            // The size passed for the new table is capped at 1,048,576, so a huge extent does not
            // turn into an equally huge request up front and also fits in 32 bits.
            VRQ_ForceTable(L, cell, static_cast<uint32_t>(std::min<uint64_t>(fm->dims[depth + 1], 1u << 20)));
            to_table(L, fm, cell->value.h, depth + 1, offset + i * step, 0);
        }
    }
}

}  // namespace

// Relaxed order is enough because the cap is a lone number: no other data is published through it.
void VRQ_SetMaxTableArrayBytes(uint64_t n) { maxTableArrayBytes.store(n, std::memory_order_relaxed); }
uint64_t VRQ_GetMaxTableArrayBytes() { return maxTableArrayBytes.load(std::memory_order_relaxed); }

bool VRQ_FMComp(int32_t typeA, const void* a, int32_t typeB, const void* b) {
    if (!number_type(typeA) || !number_type(typeB)) return false;
    // One double makes both sides doubles, so an int64 9007199254740993 equals the double
    // 9007199254740992.0, while two int64 values are compared exactly below.
    if (typeA == FM_DOUBLE || typeB == FM_DOUBLE) return read_element(a, typeA) == read_element(b, typeB);
    return read_int(a, typeA) == read_int(b, typeB);
}

bool VRQ_FMEQUFM(TFixedMatrix* a, uint32_t depthA, uint64_t offsetA, TFixedMatrix* b, uint32_t depthB,
                 uint64_t offsetB) {
    if (!a || !b || depthA > a->ndims || depthB > b->ndims) return false;
    uint8_t* pa = VRQ_FMGetBuffer(a);
    uint8_t* pb = VRQ_FMGetBuffer(b);
    // Both positions have used up their dimensions, so each names a single element and the types
    // may differ.
    if (depthA == a->ndims && depthB == b->ndims)
        return pa && pb && VRQ_FMComp(static_cast<int32_t>(a->type), pa + offsetA, static_cast<int32_t>(b->type), pb + offsetB);
    // Only the dimensions still open have to match in number: depth 1 of a three-dimensional array
    // can equal a whole two-dimensional one.
    if (a->ndims - depthA != b->ndims - depthB || depthA == a->ndims) return false;
    const uint64_t extent = a->dims[depthA];
    if (extent != b->dims[depthB]) return false;
    // Decided before the buffers are looked at, because an array resized to no rows has a null
    // buffer.
    if (extent == 0) return true;
    if (!pa || !pb) return false;
    const uint64_t sa = stride(a, depthA), sb = stride(b, depthB);
    if (depthA + 1 < a->ndims) {
        for (uint64_t i = 0; i < extent; ++i)
            if (!VRQ_FMEQUFM(a, depthA + 1, offsetA + i * sa, b, depthB + 1, offsetB + i * sb)) return false;
        return true;
    }
    // On the last dimension the stride is the element size, so extent * sa covers one unbroken
    // run. Different types have different byte patterns for the same number and go through
    // VRQ_FMComp one by one.
    if (a->type == b->type) return std::memcmp(pa + offsetA, pb + offsetB, extent * sa) == 0;
    for (uint64_t i = 0; i < extent; ++i)
        if (!VRQ_FMComp(static_cast<int32_t>(a->type), pa + offsetA + i * sa, static_cast<int32_t>(b->type),
                        pb + offsetB + i * sb))
            return false;
    return true;
}

bool VRQ_FMEQUHash(TFixedMatrix* fm, uint32_t depth, uint64_t offset, Hash* t) {
    if (!fm || !t || depth >= fm->ndims) return false;
    const uint64_t extent = fm->dims[depth];
    int64_t lo = 0, hi = 0;
    const uint32_t ints = VRQ_HashGetBounds64(t, &lo, &hi);
    if (t->strCount != 0 || t->count != extent) return false;
    if (extent == 0) return true;
    // Together with the count test this proves the keys without visiting them: extent distinct
    // integers between 0 and extent - 1 must be all of them. For extent 3, keys 0, 1 and 5 fail
    // because hi is 5 rather than 2.
    if (ints != extent || lo != 0 || static_cast<uint64_t>(hi) != extent - 1) return false;
    const uint64_t step = stride(fm, depth);
    uint8_t* base = VRQ_FMGetBuffer(fm);
    if (!base) return false;
    for (uint64_t i = 0; i < extent; ++i) {
        TObject* v = VRQ_HashGetInt64(t, static_cast<int64_t>(i));
        const uint64_t at = offset + i * step;
        TFixedMatrix* ref = nullptr;
        uint32_t refDepth = 0;
        uint64_t refOffset = 0;
        // A cell reference carries its own array, depth and offset, so it is compared position to
        // position. On the last dimension depth + 1 equals ndims, and the reference must then name
        // one element too.
        if (v->tag == VT_FMREF && VRQ_FMGetRef(v, ref, refDepth, refOffset)) {
            if (!VRQ_FMEQUFM(fm, depth + 1, at, ref, refDepth, refOffset)) return false;
        } else if (depth + 1 < fm->ndims) {
            if (!VRQ_FMEQU(fm, static_cast<int32_t>(depth + 1), at, v)) return false;
        } else {
            if (!VRQ_NumberCheck(v)) return false;
            // Doubles and int64 values are both passed on as their raw 8 bytes, while an int32 is
            // taken from its own field so that only 4 bytes are read. The tag can serve as the
            // type argument because number tags and element types use the same values.
            const int64_t payload = v->value.i64;
            const int32_t i32 = v->value.i;
            const void* p = v->tag == VT_INT ? static_cast<const void*>(&i32) : static_cast<const void*>(&payload);
            if (!VRQ_FMComp(static_cast<int32_t>(fm->type), base + at, v->tag, p)) return false;
        }
    }
    return true;
}

bool VRQ_FMEQU(TFixedMatrix* fm, int32_t depth, uint64_t offset, TObject* value) {
    if (!fm || !value || depth < 0) return false;
    // Unwrapped before the switch, so the value behind the cache reference selects the case.
    if (value->tag == VT_GLOBALCACHE) value = VRQ_GetObjectRef(value);
    if (!value) return false;
    switch (value->tag) {
    case VT_INT:
    case VT_DOUBLE:
    case VT_INT64: {
        // A number can only equal an element; a position with dimensions left is a sub-array.
        if (static_cast<uint32_t>(depth) < fm->ndims) return false;
        uint8_t* base = VRQ_FMGetBuffer(fm);
        const int64_t payload = value->value.i64;
        const int32_t i32 = value->value.i;
        const void* p = value->tag == VT_INT ? static_cast<const void*>(&i32) : static_cast<const void*>(&payload);
        return base && VRQ_FMComp(static_cast<int32_t>(fm->type), base + offset, value->tag, p);
    }
    case VT_TABLE: return VRQ_FMEQUHash(fm, static_cast<uint32_t>(depth), offset, value->value.h);
    case VT_FMARRAY:
        // The other array takes part from its root, depth 0 and offset 0, so its whole shape must
        // match what is left of fm.
        return VRQ_FMEQUFM(fm, static_cast<uint32_t>(depth), offset, static_cast<TFixedMatrix*>(value->value.p), 0, 0);
    default: return false;
    }
}

bool VRQ_HashIsMultiDim(Hash* t) {
    if (!t) return false;
    // Scans the raw slots and skips those with a nil key, which are unused. It stops at the first
    // table found and does not look inside it.
    for (uint32_t i = 0; i < t->size; ++i)
        if (t->nodes[i].key.tag != VT_NIL && t->nodes[i].val.tag == VT_TABLE) return true;
    return false;
}

bool IsMultiDim(Hash* t) { return VRQ_HashIsMultiDim(t); }

bool VRQ_FixedmatrixToHash(VRQ_State* L, TFixedMatrix* fm, Hash* t, uint32_t depth, uint64_t offset) {
    // Unusable arguments leave t as it is and still give true, so the result does not tell whether
    // anything was written; VRQ_FMToHash reports false instead.
    if (!fm || !t || depth >= fm->ndims || !VRQ_FMGetBuffer(fm)) return true;
    to_table(L, fm, t, depth, offset, 0);
    return true;
}

bool VRQ_FMToHash(VRQ_State* L, TFixedMatrix* fm, uint32_t depth, uint64_t offset, Hash* t, int64_t firstKey) {
    if (!fm || !t || depth > fm->ndims) return false;
    uint8_t* base = VRQ_FMGetBuffer(fm);
    if (!base) return false;
    // With no dimension left, to_table would index past dims, so the single element is stored
    // directly under firstKey.
    if (depth == fm->ndims) {
        VRQ_FMToObjByBuf(L, fm, base + offset, VRQ_HashSetInt64(L, t, firstKey));
        return true;
    }
    to_table(L, fm, t, depth, offset, firstKey);
    return true;
}

bool VRQ_FMToObj(VRQ_State* L, TFixedMatrix* fm, int32_t depth, uint64_t offset, TObject* out) {
    if (!fm || !out || depth < 0 || static_cast<uint32_t>(depth) > fm->ndims) return false;
    uint8_t* base = VRQ_FMGetBuffer(fm);
    if (!base) return false;
    if (static_cast<uint32_t>(depth) == fm->ndims) {
        VRQ_FreeObjectContent(L, out);
        VRQ_FMToObjByBuf(L, fm, base + offset, out);
        // VRQ_FMToObjByBuf sets only the tag and the value, so the ownership mark is set here.
        out->own = OWN_OWNED;
        return true;
    }
    // An existing table is kept and extended; anything else is released and replaced by a new
    // table.
    if (out->tag != VT_TABLE) {
        VRQ_FreeObjectContent(L, out);
        VRQ_ForceTable(L, out, static_cast<uint32_t>(std::min<uint64_t>(fm->dims[depth], 1u << 20)));
    }
    to_table(L, fm, out->value.h, static_cast<uint32_t>(depth), offset, VRQ_HashGetN64(out->value.h));
    return true;
}

bool VRQ_HashToFixedmatrix(VRQ_State* L, TFixedMatrix*& fm, Hash* t, int32_t depth, uint64_t offset, uint32_t type) {
    if (!t) return false;
    if (!fm) {
        if (!number_type(static_cast<int32_t>(type))) return false;
        std::vector<uint64_t> dims;
        if (!table_shape(t, dims)) return false;
        // The element bytes, in 64 bits, against the cap before allocating:
        // shared rows make a small table describe a huge array.
        uint64_t bytes = vrqFMElementSize(type);
        for (uint64_t d : dims) {
            // Dividing the cap avoids an overflow in the product. With 8-byte elements, a cap of
            // 2^30 and extents 2^20 and 256, bytes reaches 2^23 after the first extent; the second
            // allows only 2^30 / 256 = 2^22, so the table is refused.
            if (d != 0 && bytes > VRQ_GetMaxTableArrayBytes() / d) return false;
            bytes *= d;
        }
        if (bytes > VRQ_GetMaxTableArrayBytes()) return false;
        fm = VRQ_CreateFixedMatrix(L, static_cast<uint32_t>(dims.size()), dims.data(), static_cast<int32_t>(type),
                                   nullptr, 0, 0);
        if (!fm) return false;
        // A new array is filled from its root, whatever position the caller passed.
        depth = 0;
        offset = 0;
    }
    if (depth < 0 || static_cast<uint32_t>(depth) >= fm->ndims || !VRQ_FMGetBuffer(fm)) return false;
    // For a given fm the type argument plays no part: values are converted to the element type the
    // array already has.
    return fill_from_table(fm, static_cast<uint32_t>(depth), offset, t);
}

TFixedMatrix* VRQ_FMRetype(VRQ_State* L, TFixedMatrix* fm, int32_t newType) {
    if (!fm || !number_type(newType) || newType == static_cast<int32_t>(fm->type)) return nullptr;
    TFixedMatrix* out = VRQ_CreateFixedMatrix(L, fm->ndims, fm->dims, newType, nullptr, 0, 0);
    // As in permuted, the loop below would read one element even from an empty array.
    if (!out || VRQ_FMGetElements(fm) == 0) return out;
    const uint32_t to = vrqFMElementSize(static_cast<uint32_t>(newType));
    uint8_t* dst = VRQ_FMGetBuffer(out);
    std::vector<uint64_t> v(fm->ndims, 0);
    uint64_t k = 0;
    do {
        // The walk is row-major and out is a new root array, so the destination is a plain running
        // index k times the new width, while the source is located through its index vector.
        VRQ_CastType(dst + k++ * to, newType, VRQ_FMGetBufferByDims(fm, v.data(), fm->ndims),
                     static_cast<int32_t>(fm->type));
    } while (next_index(v, fm->dims, fm->ndims));
    return out;
}

bool VRQ_FMTransPose(VRQ_State* L, TFixedMatrix* fm, TObject* out) {
    if (!fm || !out) return false;
    TFixedMatrix* result;
    // Reversing a single extent would change nothing, so a vector of n becomes an n x 1 array:
    // element {i} moves to {i,0}.
    if (fm->ndims == 1) {
        const std::vector<uint64_t> dims{fm->dims[0], 1};
        result = permuted(L, fm, dims, [](const std::vector<uint64_t>& v, std::vector<uint64_t>& w) {
            w[0] = v[0];
            w[1] = 0;
        });
    } else {
        // The reverse iterators run from the last extent to the first, so {2,3,4} becomes {4,3,2},
        // and the element at {1,2,0} moves to {0,2,1}.
        const std::vector<uint64_t> dims(std::make_reverse_iterator(fm->dims + fm->ndims),
                                         std::make_reverse_iterator(fm->dims));
        result = permuted(L, fm, dims, [](const std::vector<uint64_t>& v, std::vector<uint64_t>& w) {
            for (size_t k = 0; k < v.size(); ++k) w[v.size() - 1 - k] = v[k];
        });
    }
    if (!result) return false;
    // The result is a finished copy by now, so fm is no longer needed and out may be the very cell
    // that held it.
    store_matrix(L, out, result);
    return true;
}

bool VRQ_FMDimExchange(VRQ_State* L, TFixedMatrix* fm, uint32_t a, int32_t b, TObject* out) {
    // b is tested for being negative before it is cast, as the cast would turn it into a large
    // unsigned number.
    if (!fm || !out || b < 0 || a >= fm->ndims || static_cast<uint32_t>(b) >= fm->ndims ||
        a == static_cast<uint32_t>(b))
        return false;
    std::vector<uint64_t> dims(fm->dims, fm->dims + fm->ndims);
    std::swap(dims[a], dims[static_cast<uint32_t>(b)]);
    const uint32_t ub = static_cast<uint32_t>(b);
    TFixedMatrix* result = permuted(L, fm, dims, [a, ub](const std::vector<uint64_t>& v, std::vector<uint64_t>& w) {
        // Both vectors have ndims entries, so the assignment sets all of w before the two indices
        // trade places.
        w = v;
        std::swap(w[a], w[ub]);
    });
    if (!result) return false;
    store_matrix(L, out, result);
    return true;
}
