// The typed array (tag 27): an N-dimensional, row-major array of int32,
// double or int64 numbers. A root array owns its buffer; a view shares its
// parent's buffer at a byte offset (a reshape, or a sub-array of the trailing
// dimensions). A cell reference (tag 28) names one element or sub-array by a
// depth and a byte offset without creating a view.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

// Element types.
enum VRQ_FMType VRQ_ENUM_BASE(int32_t) {
    FM_INT = 0,     // int32, 4 bytes
    FM_DOUBLE = 1,  // double, 8 bytes
    FM_INT64 = 20,  // int64, 8 bytes
};
VRQ_C_ENUM(VRQ_FMType)

struct TFixedMatrix;
VRQ_C_STRUCT(TFixedMatrix)

#ifdef __cplusplus
inline constexpr uint32_t kFMMaxDims = 64;
// No array holds more element bytes than this, so that every byte offset
// fits the offset field of a cell reference (aux = offset << 6 | depth).
inline constexpr uint64_t kFMMaxBytes = uint64_t{1} << 57;

struct TFixedMatrix {
    uint64_t refs;           // extra holders; every view holds one on its parent
    uint64_t locks;          // while non-zero rows cannot be deleted
    uint32_t baseRefs;       // refs that do not make the array shared
    uint32_t ndims;          // 1 to 64
    uint32_t type;           // VRQ_FMType
    union {
        uint8_t* buf;        // root: the element buffer
        uint64_t offset;     // view: byte offset of the first element in the parent's elements
    } data;
    VRQ_State* owner;        // the state that created the record
    TFixedMatrix* parent;    // null for a root
    uint64_t size;           // element bytes: element size x product of dims
    uint64_t capacity;       // root: bytes held by the buffer; view: 0
    uint64_t dims[];         // ndims extents, outermost first
};

static_assert(offsetof(TFixedMatrix, baseRefs) == 16);
static_assert(offsetof(TFixedMatrix, ndims) == 20);
static_assert(offsetof(TFixedMatrix, type) == 24);
static_assert(offsetof(TFixedMatrix, data) == 32);
static_assert(offsetof(TFixedMatrix, owner) == 40);
static_assert(offsetof(TFixedMatrix, parent) == 48);
static_assert(offsetof(TFixedMatrix, size) == 56);
static_assert(offsetof(TFixedMatrix, capacity) == 64);
static_assert(offsetof(TFixedMatrix, dims) == 72);

// Bytes of a record of ndims dimensions (what the state's counter holds for
// it, besides a root's element bytes).
inline constexpr uint64_t vrqFMRecordBytes(uint32_t ndims) {
    return offsetof(TFixedMatrix, dims) + uint64_t{ndims} * sizeof(uint64_t);
}

// 4 for int32 elements, 8 otherwise.
inline constexpr uint32_t vrqFMElementSize(uint32_t type) { return type == FM_INT ? 4 : 8; }
#endif  // __cplusplus

// ---- Creation and release -------------------------------------------------

VRQ_EXTERN_C_BEGIN

// A new root array (isView 0) or view (isView 1). Root: dataOrParent is the
// buffer the array takes over, or null for a zero-filled one. View:
// dataOrParent is the parent record and offset the byte offset of the view's
// first element in the parent's elements; the view must be a reshape of the
// parent (same byte size) or a sub-array of its trailing dimensions, of the
// parent's type and inside it. Null for a rank outside 1 to 64, a bad type, an
// overflowing or oversized product, a bad view, refused or failed memory; on
// failure a given buffer stays with the caller.
VRQ_API TFixedMatrix* VRQ_CreateFixedMatrix(VRQ_State* L, uint32_t ndims, const uint64_t* dims, int32_t type,
                                            void* dataOrParent, uint8_t isView, uint64_t offset);
// A zero-filled root array stored in cell (tag 27, own 1); the cell's old
// content is not released. Null on failure (cell untouched).
VRQ_API TFixedMatrix* VRQ_CreateFixedMatrixObj(VRQ_State* L, TObject* cell, uint32_t ndims, const uint64_t* dims,
                                               int32_t type);
// A new root array with fm's dims, type and elements (views read through
// their strides); null on failure.
VRQ_API TFixedMatrix* VRQ_CreateFixedMatrixFromFixedMatrix(VRQ_State* L, TFixedMatrix* fm);
// Copies src's elements into dst, a root array of the same dims and type.
// False (nothing copied) when the shapes or types differ or dst is a view.
VRQ_API bool VRQ_DupFixedMatrix(VRQ_State* L, TFixedMatrix* dst, TFixedMatrix* src);
// Drops one holder; the last one frees the record (and a root's buffer; a
// view releases its parent). Null is ignored.
VRQ_API void VRQ_FreeFixedMatrix(VRQ_State* L, TFixedMatrix* fm);
// refs - baseRefs: non-zero when the array is shared.
VRQ_API uint32_t VRQ_FixedMatrixCheckRefs(TFixedMatrix* fm);
// The record of a cell of tag 27, 28 or 29, else null.
VRQ_API TFixedMatrix* VRQ_GetFM(VRQ_State* L, const TObject* cell);
// Releases the cell's content; it becomes tag 27 holding fm.
VRQ_API void VRQ_SetFM(VRQ_State* L, TObject* cell, TFixedMatrix* fm);
// Kept for hosts: encodes nothing, returns 0.
VRQ_API int EncodeObject(TObject* cell, void* out);

// ---- Reading the record ---------------------------------------------------

VRQ_API int32_t VRQ_FMGetType(TFixedMatrix* fm);
VRQ_API uint32_t VRQ_FMGetDims(TFixedMatrix* fm);
// dims[k]; 0 for k outside the dimensions.
VRQ_API uint64_t VRQ_FMGetSize(TFixedMatrix* fm, int32_t k);
VRQ_API uint64_t VRQ_FMGetBufSize(TFixedMatrix* fm);
VRQ_API uint32_t VRQ_FMGetElementsize(TFixedMatrix* fm);
VRQ_API uint64_t VRQ_FMGetElements(TFixedMatrix* fm);

// ---- Buffer and offsets -----------------------------------------------------

// Address of fm's first element (a view: its root's buffer plus the offsets
// on the way up); null when the root has no buffer.
VRQ_API uint8_t* VRQ_FMGetBuffer(TFixedMatrix* fm);
VRQ_API uint8_t* VRQ_FMGetBufferByOffset(TFixedMatrix* fm, uint64_t offset);
// Stride of dimension k in the underlying buffer.
VRQ_API uint64_t VRQ_FMGetRawLineSize(TFixedMatrix* fm, uint32_t k);
VRQ_API uint64_t VRQ_FMGetOffset(TFixedMatrix* fm, uint32_t k, uint64_t i);
// Sum over k < n of idx[k] x stride(k); n 0 means ndims.
VRQ_API uint64_t VRQ_FMGetOffsetByDims(TFixedMatrix* fm, const uint64_t* idx, uint32_t n);
// The index vector given last dimension first.
VRQ_API uint64_t VRQ_FMGetOffsetByDimsReverse(TFixedMatrix* fm, const uint64_t* idx, uint32_t n);
// The index vector given with dimensions a and b exchanged.
VRQ_API uint64_t VRQ_FMGetOffsetByDimsXchg(TFixedMatrix* fm, const uint64_t* idx, uint32_t a, uint32_t b, uint32_t n);
VRQ_API uint8_t* VRQ_FMGetBufferByDims(TFixedMatrix* fm, const uint64_t* idx, uint32_t n);
VRQ_API uint8_t* VRQ_FMGetBufferByDimsReverse(TFixedMatrix* fm, const uint64_t* idx, uint32_t n);
VRQ_API uint8_t* VRQ_FMGetBufferByDimsXchg(TFixedMatrix* fm, const uint64_t* idx, uint32_t a, uint32_t b,
                                           uint32_t n);
// True for a root and for a view whose elements are contiguous.
VRQ_API bool VRQ_FMIsSequnce(TFixedMatrix* fm);

// Calls fn(ctx, p, bytes) for each innermost run of fm's elements in
// row-major order: one call for a contiguous array, one per last-dimension
// line of a strided view. Stops early (false) when fn returns false. An array
// without elements makes no call.
typedef bool (*VRQ_FMRunFn)(void* ctx, const uint8_t* p, uint64_t bytes);
VRQ_API bool VRQ_FMForEachRun(TFixedMatrix* fm, VRQ_FMRunFn fn, void* ctx);

// ---- Iteration --------------------------------------------------------------

// Advances idx to the next element in row-major order and moves p to it; 0
// after the last element (idx all zeros).
VRQ_API int VRQ_FMInc(uint64_t* idx, TFixedMatrix* fm, VRQ_REF(uint8_t*) p);
VRQ_API int VRQ_FMIncLONG(int64_t* idx, TFixedMatrix* fm, VRQ_REF(uint8_t*) p);
// As VRQ_FMInc, leaving dimension fixed unchanged.
VRQ_API int VRQ_FMIncFixedDim(uint64_t* idx, TFixedMatrix* fm, int32_t fixed, VRQ_REF(uint8_t*) p);
// 1 when every index is its dimension's last (also for ndims below 1).
VRQ_API int VRQ_FMEnd(const uint64_t* idx, TFixedMatrix* fm);

// ---- Elements -----------------------------------------------------------------

// The element at offset converted; 0 when the offset lies outside fm.
VRQ_API int32_t VRQ_FMGetInt(TFixedMatrix* fm, uint64_t offset);
VRQ_API int64_t VRQ_FMGetInt64(TFixedMatrix* fm, uint64_t offset);
VRQ_API double VRQ_FMGetDouble(TFixedMatrix* fm, uint64_t offset);
// Converts one number between element types (source 18 reads as int64; any
// other unknown source gives 0). Unknown destination types write nothing.
VRQ_API void VRQ_CastType(void* dst, int32_t dstType, const void* src, int32_t srcType);
// cell.tag = fm's type, payload = the element at p; aux and own stay.
VRQ_API void VRQ_FMToObjByBuf(VRQ_State* L, TFixedMatrix* fm, const uint8_t* p, TObject* cell);
// Stores a number (tags 0, 1, 20, or an element reference) into the element at
// offset; 1 when stored, 0 when refused.
VRQ_API int VRQ_FMCellFromObj(VRQ_State* L, TFixedMatrix* fm, uint64_t offset, const TObject* value);

// ---- Cell references ------------------------------------------------------------

// The cell becomes tag 28: payload fm, aux offset << 6 | depth & 63. own and
// old content are left alone.
VRQ_API void VRQ_FMSetRef(TObject* cell, TFixedMatrix* fm, uint32_t depth, uint64_t offset);
// Splits a reference; false (outputs untouched) for another tag.
VRQ_API bool VRQ_FMGetRef(const TObject* cell, VRQ_REF(TFixedMatrix*) fm, VRQ_REF(uint32_t) depth, VRQ_REF(uint64_t) offset);
// 1 when the reference names one element; then out (when given) gets the
// element as a number cell of the array's type.
VRQ_API int VRQ_FMRefIsCell(const TObject* cell, TObject* out);
// A view for a reference to a sub-array, stored in out (tag 27, own 1; old
// content not released). 0 for a non-reference, an element reference or a
// view that cannot be made.
VRQ_API int VRQ_FMRefToFM(VRQ_State* L, const TObject* ref, TObject* out);

// ---- Shape and rows -------------------------------------------------------------

// A view of fm with new dims of the same element count; null otherwise.
VRQ_API TFixedMatrix* VRQ_FMReshape(VRQ_State* L, TFixedMatrix* fm, const uint64_t* dims, int32_t ndims);
// Sets dims[0] of a root array to n (new rows zero-filled); 1, or 0 when the
// memory is refused or cannot be had, or fm is a view.
VRQ_API int VRQ_FM_Resize(VRQ_State* L, TFixedMatrix* fm, uint64_t n);
// Removes row i of a root array; 1, or 0 when i is not below dims[0] or fm
// is a view.
VRQ_API int VRQ_FMDeleteIndex(VRQ_State* L, TFixedMatrix* fm, uint64_t i);

VRQ_EXTERN_C_END
