// Typed arrays: creation and release, the record, buffer and stride
// arithmetic, iteration over index vectors and over contiguous runs.
#include "runtime/fixed_matrix.h"

#include <cstring>

#include "runtime/alloc.h"

namespace {

bool valid_type(int32_t type) { return type == FM_INT || type == FM_DOUBLE || type == FM_INT64; }

// Element bytes of an array: element size x product of dims, 0 when a
// dimension is 0. False when the product of the non-zero dims (times the
// element size) overflows or passes kFMMaxBytes.
bool element_bytes(uint32_t ndims, const uint64_t* dims, uint32_t es, uint64_t* bytes) {
    // Starting from the element size makes this a count of bytes. Each step checks for 64-bit
    // overflow and for the limit, so the product is at most 2^57 when the next multiplication
    // begins.
    uint64_t product = es;
    bool empty = false;
    for (uint32_t k = 0; k < ndims; ++k) {
        uint64_t d = dims[k];
        if (d == 0) {
            empty = true;
            // A zero extent does not end the loop: dims {0, 2^60} of doubles still fail, because 8
            // x 2^60 passes 2^57. Strides multiply these same extents and so stay in range.
            continue;
        }
        if (__builtin_mul_overflow(product, d, &product) || product > kFMMaxBytes) return false;
    }
    *bytes = empty ? 0 : product;
    return true;
}

// A view must lie inside its parent, share its element type and be either a
// reshape of it (same byte size) or a sub-array of its trailing dimensions.
// Views are then contiguous runs of their root's buffer.
bool valid_view(const TFixedMatrix* parent, uint32_t ndims, const uint64_t* dims, int32_t type, uint64_t size,
                uint64_t offset) {
    if (!parent || static_cast<uint32_t>(type) != parent->type) return false;
    if (offset % vrqFMElementSize(parent->type) != 0) return false;
    // Comparing with the space left after offset avoids a sum that could overflow. In a parent of
    // 96 bytes a 48-byte view fits at offset 48, while at 52 only 44 bytes remain and it is
    // refused.
    if (offset > parent->size || size > parent->size - offset) return false;
    // Equal sizes mean a reshape. The check above has then already forced offset to 0, and the
    // dims may differ freely.
    if (size == parent->size) return true;
    if (ndims > parent->ndims) return false;
    // Skips the parent's leading dimensions: for a 2x3x4 parent and a two-dimensional view, tail
    // points at {3, 4}, which must match exactly.
    const uint64_t* tail = parent->dims + (parent->ndims - ndims);
    return std::memcmp(tail, dims, ndims * sizeof(uint64_t)) == 0;
}

// Offset of an index vector over the first n dimensions.
uint64_t offset_of(TFixedMatrix* fm, const uint64_t* idx, uint32_t n) {
    uint64_t off = 0;
    for (uint32_t k = 0; k < n; ++k) off += idx[k] * VRQ_FMGetRawLineSize(fm, k);
    return off;
}

template <class Index>
uint64_t offset_of_any(TFixedMatrix* fm, const Index* idx, uint32_t n) {
    uint64_t off = 0;
    for (uint32_t k = 0; k < n; ++k) off += static_cast<uint64_t>(idx[k]) * VRQ_FMGetRawLineSize(fm, k);
    return off;
}

// Row-major step shared by the unsigned and signed index forms.
template <class Index>
int inc_index(Index* idx, TFixedMatrix* fm, uint8_t*& p) {
    if (!fm || fm->ndims < 1) return 0;
    const uint32_t n = fm->ndims;
    auto at = [&](uint32_t k) { return static_cast<uint64_t>(idx[k]); };
    if (at(n - 1) + 1 < fm->dims[n - 1]) {
        idx[n - 1] = static_cast<Index>(at(n - 1) + 1);
        if (p) {
            // Neighbours in the last dimension are one element apart even in a view, so the
            // pointer moves without a walk up the parents.
            p += vrqFMElementSize(fm->type);
        } else {
            p = VRQ_FMGetBufferByOffset(fm, offset_of_any(fm, idx, n));
        }
        return 1;
    }
    idx[n - 1] = 0;
    // Carries into the outer dimensions. With dims {2, 3}, index {0, 2} becomes {1, 0}, and p is
    // recomputed from all indices, at offset 12 for int32.
    for (uint32_t k = n - 1; k-- > 0;) {
        if (at(k) + 1 < fm->dims[k]) {
            idx[k] = static_cast<Index>(at(k) + 1);
            p = VRQ_FMGetBufferByOffset(fm, offset_of_any(fm, idx, n));
            return 1;
        }
        idx[k] = 0;
    }
    // Every index has wrapped to 0 but p still points where it did, so callers must stop on this
    // result.
    return 0;
}

}  // namespace

// ---- Creation and release ----------------------------------------------------

TFixedMatrix* VRQ_CreateFixedMatrix(VRQ_State* L, uint32_t ndims, const uint64_t* dims, int32_t type,
                                    void* dataOrParent, uint8_t isView, uint64_t offset) {
    if (ndims < 1 || ndims > kFMMaxDims || !dims || !valid_type(type)) return nullptr;
    uint64_t size = 0;
    if (!element_bytes(ndims, dims, vrqFMElementSize(static_cast<uint32_t>(type)), &size)) return nullptr;
    auto* parent = isView ? static_cast<TFixedMatrix*>(dataOrParent) : nullptr;
    if (isView && !valid_view(parent, ndims, dims, type, size, offset)) return nullptr;

    const uint64_t record = vrqFMRecordBytes(ndims);
    // A view is charged for its record only, since its elements belong to the root. Asking before
    // anything is allocated means a refusal needs no cleanup.
    if (!VRQ_CheckMoreMem(L, record + (isView ? 0 : size), false)) return nullptr;
    auto* fm = static_cast<TFixedMatrix*>(VRQ_Malloc(static_cast<int64_t>(record)));
    if (!fm) return nullptr;
    std::memset(static_cast<void*>(fm), 0, record);
    if (isView) {
        fm->data.offset = offset;
        fm->parent = parent;
        // This hold keeps the parent, and through it the root's buffer, alive until
        // VRQ_FreeFixedMatrix releases the view.
        ++parent->refs;
    } else {
        uint8_t* buf = static_cast<uint8_t*>(dataOrParent);
        // An array without elements gets no buffer here, so a null buf is valid in a root and
        // readers must allow for it.
        if (!buf && size != 0) {
            buf = static_cast<uint8_t*>(VRQ_Malloc(static_cast<int64_t>(size)));
            if (!buf) {
                VRQ_Free(fm);
                return nullptr;
            }
            std::memset(buf, 0, size);
        }
        fm->data.buf = buf;
        fm->capacity = size;
    }
    std::memcpy(fm->dims, dims, ndims * sizeof(uint64_t));
    fm->ndims = ndims;
    fm->type = static_cast<uint32_t>(type);
    fm->owner = L;
    fm->size = size;
    // The charge comes after the last step that can fail, so the error returns above have nothing
    // to take back.
    vrqMemAdjust(L, static_cast<int64_t>(record + (isView ? 0 : size)));
    return fm;
}

TFixedMatrix* VRQ_CreateFixedMatrixObj(VRQ_State* L, TObject* cell, uint32_t ndims, const uint64_t* dims,
                                       int32_t type) {
    TFixedMatrix* fm = VRQ_CreateFixedMatrix(L, ndims, dims, type, nullptr, 0, 0);
    if (!fm) return nullptr;
    cell->tag = VT_FMARRAY;
    cell->value.p = fm;
    cell->own = OWN_OWNED;
    return fm;
}

TFixedMatrix* VRQ_CreateFixedMatrixFromFixedMatrix(VRQ_State* L, TFixedMatrix* fm) {
    if (!fm) return nullptr;
    TFixedMatrix* copy =
        VRQ_CreateFixedMatrix(L, fm->ndims, fm->dims, static_cast<int32_t>(fm->type), nullptr, 0, 0);
    if (!copy) return nullptr;
    // The copy is a root with fm's type and dims, so the shape checks in this call hold.
    VRQ_DupFixedMatrix(L, copy, fm);
    return copy;
}

namespace {

struct CopyCursor {
    uint8_t* to;
};

// Packs runs back to back: the cursor advances by each run's length, so a strided source ends up
// contiguous in the destination.
bool copy_run(void* ctx, const uint8_t* p, uint64_t bytes) {
    auto* c = static_cast<CopyCursor*>(ctx);
    std::memcpy(c->to, p, bytes);
    c->to += bytes;
    return true;
}

}  // namespace

bool VRQ_DupFixedMatrix(VRQ_State*, TFixedMatrix* dst, TFixedMatrix* src) {
    // dst must be a root because the cursor writes through data.buf, and in a view the same union
    // storage holds an offset.
    if (!dst || !src || dst->parent || dst->type != src->type || dst->ndims != src->ndims) return false;
    if (std::memcmp(dst->dims, src->dims, src->ndims * sizeof(uint64_t)) != 0) return false;
    if (src->size == 0) return true;
    CopyCursor cursor{dst->data.buf};
    return VRQ_FMForEachRun(src, copy_run, &cursor);
}

void VRQ_FreeFixedMatrix(VRQ_State* L, TFixedMatrix* fm) {
    // A chain of views is released from the view up, without recursion.
    while (fm) {
        // refs counts holders beyond the first, so 0 means the caller is the last. With refs 2,
        // two calls only count down and the third frees.
        if (fm->refs != 0) {
            --fm->refs;
            return;
        }
        // Without a state, the charge goes back to the one recorded at creation.
        VRQ_State* S = L ? L : fm->owner;
        TFixedMatrix* parent = fm->parent;
        if (parent) {
            vrqMemAdjust(S, -static_cast<int64_t>(vrqFMRecordBytes(fm->ndims)));
        } else {
            // Gives back record and element bytes as creation charged them, so code that changes a
            // root's size must adjust the charge with it.
            vrqMemAdjust(S, -static_cast<int64_t>(vrqFMRecordBytes(fm->ndims) + fm->size));
            // A root owns its buffer whatever its capacity says (a buffer handed
            // over for an empty array included).
            VRQ_Free(fm->data.buf);
        }
        VRQ_Free(fm);
        // The next round drops the hold the freed view had on its parent, which is why parent was
        // read before the record was freed.
        fm = parent;
    }
}

uint32_t VRQ_FixedMatrixCheckRefs(TFixedMatrix* fm) {
    // With refs 3 and baseRefs 1 the result is 2.
    return fm ? static_cast<uint32_t>(fm->refs - fm->baseRefs) : 0;
}

TFixedMatrix* VRQ_GetFM(VRQ_State*, const TObject* cell) {
    if (!cell) return nullptr;
    uint8_t tag = cell->tag;
    if (tag != VT_FMARRAY && tag != VT_FMREF && tag != 29) return nullptr;
    return static_cast<TFixedMatrix*>(cell->value.p);
}

void VRQ_SetFM(VRQ_State* L, TObject* cell, TFixedMatrix* fm) {
    // Release comes first, because overwriting the payload would lose the pointer to the old
    // content.
    VRQ_FreeObjectContent(L, cell);
    cell->tag = VT_FMARRAY;
    cell->value.p = fm;
}

int EncodeObject(TObject*, void*) { return 0; }

// ---- Reading the record ----------------------------------------------------------

int32_t VRQ_FMGetType(TFixedMatrix* fm) { return static_cast<int32_t>(fm->type); }
uint32_t VRQ_FMGetDims(TFixedMatrix* fm) { return fm->ndims; }
uint64_t VRQ_FMGetSize(TFixedMatrix* fm, int32_t k) {
    return k >= 0 && static_cast<uint32_t>(k) < fm->ndims ? fm->dims[k] : 0;
}
uint64_t VRQ_FMGetBufSize(TFixedMatrix* fm) { return fm->size; }
uint32_t VRQ_FMGetElementsize(TFixedMatrix* fm) { return vrqFMElementSize(fm->type); }
uint64_t VRQ_FMGetElements(TFixedMatrix* fm) { return fm->size / vrqFMElementSize(fm->type); }

// ---- Buffer and offsets ----------------------------------------------------------

uint8_t* VRQ_FMGetBuffer(TFixedMatrix* fm) {
    uint64_t off = 0;
    // Each offset is relative to the direct parent, so nested views add up: a view at 16 inside a
    // view at 48 starts 64 bytes into the root's buffer.
    while (fm->parent) {
        off += fm->data.offset;
        fm = fm->parent;
    }
    return fm->data.buf ? fm->data.buf + off : nullptr;
}

uint8_t* VRQ_FMGetBufferByOffset(TFixedMatrix* fm, uint64_t offset) {
    uint8_t* base = VRQ_FMGetBuffer(fm);
    return base ? base + offset : nullptr;
}

uint64_t VRQ_FMGetRawLineSize(TFixedMatrix* fm, uint32_t k) {
    // A sub-array view strides as the dimensions it was cut from; a reshape
    // (same size as its parent) strides by its own dims.
    const TFixedMatrix* r = fm;
    uint64_t j = k;
    // Climbs while the view is a sub-array, shifting the dimension number by the leading
    // dimensions cut off. For a 3x4 int32 view of a 2x3x4 root, k 0 becomes j 1, and the stride is
    // 4 x 4 = 16 bytes.
    while (r->parent && r->parent->size != r->size && r->parent->ndims >= r->ndims) {
        j += r->parent->ndims - r->ndims;
        r = r->parent;
    }
    uint64_t stride = vrqFMElementSize(fm->type);
    for (uint64_t i = j + 1; i < r->ndims; ++i) stride *= r->dims[i];
    return stride;
}

uint64_t VRQ_FMGetOffset(TFixedMatrix* fm, uint32_t k, uint64_t i) { return i * VRQ_FMGetRawLineSize(fm, k); }

uint64_t VRQ_FMGetOffsetByDims(TFixedMatrix* fm, const uint64_t* idx, uint32_t n) {
    if (n == 0) n = fm->ndims;
    if (n < 1) return 0;
    return offset_of(fm, idx, n);
}

uint64_t VRQ_FMGetOffsetByDimsReverse(TFixedMatrix* fm, const uint64_t* idx, uint32_t n) {
    if (n == 0) n = fm->ndims;
    uint64_t off = 0;
    // Only the index order is reversed, not the strides: with n 2, idx {5, 1} means row 1, column
    // 5.
    for (uint32_t k = 0; k < n; ++k) off += idx[n - 1 - k] * VRQ_FMGetRawLineSize(fm, k);
    return off;
}

uint64_t VRQ_FMGetOffsetByDimsXchg(TFixedMatrix* fm, const uint64_t* idx, uint32_t a, uint32_t b, uint32_t n) {
    if (n == 0) n = fm->ndims;
    uint64_t off = 0;
    for (uint32_t k = 0; k < n; ++k) {
        // The stride stays that of dimension k while the index comes from its partner. With a 0
        // and b 1, idx[1] counts rows and idx[0] columns.
        uint32_t j = k == a ? b : k == b ? a : k;
        off += idx[j] * VRQ_FMGetRawLineSize(fm, k);
    }
    return off;
}

uint8_t* VRQ_FMGetBufferByDims(TFixedMatrix* fm, const uint64_t* idx, uint32_t n) {
    return VRQ_FMGetBufferByOffset(fm, VRQ_FMGetOffsetByDims(fm, idx, n));
}

uint8_t* VRQ_FMGetBufferByDimsReverse(TFixedMatrix* fm, const uint64_t* idx, uint32_t n) {
    return VRQ_FMGetBufferByOffset(fm, VRQ_FMGetOffsetByDimsReverse(fm, idx, n));
}

uint8_t* VRQ_FMGetBufferByDimsXchg(TFixedMatrix* fm, const uint64_t* idx, uint32_t a, uint32_t b, uint32_t n) {
    return VRQ_FMGetBufferByOffset(fm, VRQ_FMGetOffsetByDimsXchg(fm, idx, a, b, n));
}

bool VRQ_FMIsSequnce(TFixedMatrix* fm) {
    if (!fm->parent) return true;
    // Elements are contiguous when the outermost stride times its extent covers exactly the view's
    // bytes, as in 16 x 3 = 48 for a 3x4 int32 view.
    return VRQ_FMGetRawLineSize(fm, 0) * fm->dims[0] == fm->size;
}

bool VRQ_FMForEachRun(TFixedMatrix* fm, VRQ_FMRunFn fn, void* ctx) {
    if (!fm || fm->size == 0) return true;
    if (VRQ_FMIsSequnce(fm)) {
        const uint8_t* p = VRQ_FMGetBuffer(fm);
        // A missing buffer counts as a finished walk, not as a stop by fn.
        return p ? fn(ctx, p, fm->size) : true;
    }
    // One last-dimension line per call, the leading indices counted in
    // row-major order.
    const uint32_t n = fm->ndims;
    const uint64_t line = fm->dims[n - 1] * vrqFMElementSize(fm->type);
    uint64_t idx[kFMMaxDims] = {};
    for (;;) {
        // Only the n - 1 leading indices enter the offset, so p is the start of a whole line.
        const uint8_t* p = VRQ_FMGetBufferByOffset(fm, offset_of(fm, idx, n - 1));
        if (!p) return true;
        if (!fn(ctx, p, line)) return false;
        uint32_t k = n - 1;
        // Advances the leading indices like an odometer, from the innermost outwards. When
        // dimension 0 wraps as well, all lines have been visited.
        while (k > 0) {
            --k;
            if (idx[k] + 1 < fm->dims[k]) {
                ++idx[k];
                break;
            }
            idx[k] = 0;
            if (k == 0) return true;
        }
        // A single dimension has no leading index to advance, so its one line is the whole array.
        if (n == 1) return true;
    }
}

// ---- Iteration ---------------------------------------------------------------------

int VRQ_FMInc(uint64_t* idx, TFixedMatrix* fm, uint8_t*& p) { return inc_index(idx, fm, p); }

int VRQ_FMIncLONG(int64_t* idx, TFixedMatrix* fm, uint8_t*& p) { return inc_index(idx, fm, p); }

int VRQ_FMIncFixedDim(uint64_t* idx, TFixedMatrix* fm, int32_t fixed, uint8_t*& p) {
    if (!fm || fm->ndims < 1) return 0;
    const int32_t n = static_cast<int32_t>(fm->ndims);
    for (int32_t k = n - 1; k >= 0; --k) {
        // The fixed index still counts in the recomputed address. A value outside 0 to n - 1
        // matches no dimension, and every index then advances.
        if (k == fixed) continue;
        if (idx[k] + 1 < fm->dims[k]) {
            ++idx[k];
            // The one-element step holds only for the last dimension. A carry, a fixed last
            // dimension or a null p needs the full address.
            if (k == n - 1 && p)
                p += vrqFMElementSize(fm->type);
            else
                p = VRQ_FMGetBufferByDims(fm, idx, 0);
            return 1;
        }
        idx[k] = 0;
    }
    return 0;
}

int VRQ_FMEnd(const uint64_t* idx, TFixedMatrix* fm) {
    if (!fm || fm->ndims < 1) return 1;
    for (uint32_t k = 0; k < fm->ndims; ++k)
        if (idx[k] + 1 != fm->dims[k]) return 0;
    return 1;
}
