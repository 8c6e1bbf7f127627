// Whole-array operations on typed arrays: converting runs of numbers,
// filling a position, copying all elements into a flat buffer, copying one
// position into another with broadcasting, filling a position from a table,
// and the support the language's operators need to type and shape the
// result of an operation between an array and other values. Positions are
// depths and byte offsets as in runtime/fixed_matrix_convert.h. A failed
// fill or copy may have written part of its destination. Used by one thread
// at a time, like the arrays.
#pragma once

#include "runtime/fixed_matrix.h"
#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

struct Hash;
VRQ_C_STRUCT(Hash)

VRQ_EXTERN_C_BEGIN

// fill: the one number at src converted and written count times (a source
// type other than 0, 1, 18 and 20 writes 0); else count numbers read one
// after the other, converted (one block copy for equal types).
VRQ_API void VRQ_FMCopyValue(void* dst, int32_t dstType, const void* src, int32_t srcType, uint64_t count,
                             bool fill);
// Writes the converted number into every element of the position.
VRQ_API void VRQ_FMFillValue(TFixedMatrix* fm, uint64_t offset, uint32_t depth, const void* number,
                             int32_t numberType);
// All elements of fm, converted, contiguously in row-major order.
VRQ_API void VRQ_FMCopyBuf(TFixedMatrix* fm, int32_t dstType, void* dst);
// All elements as contiguous doubles: fm's own buffer when it already is
// that (allocated false), else a VRQ_Malloc block the caller frees
// (allocated true); null when that block cannot be had.
VRQ_API double* VRQ_FMToDoubleBuf(TFixedMatrix* fm, VRQ_REF(bool) allocated);
// Copies the source position into the destination position, converting
// types and broadcasting a single source element. The strides are caches
// for the two depths (pass variables holding 0).
VRQ_API bool VRQ_FMToFM(VRQ_State* L, TFixedMatrix* dst, TFixedMatrix* src, uint32_t dstDepth, uint32_t srcDepth,
                        uint64_t dstOffset, uint64_t srcOffset, VRQ_REF(uint64_t) dstStride, VRQ_REF(uint64_t) srcStride);
// Fills a position (not an element) from a table: the j-th key (string keys
// in insertion order, then integer keys ascending) goes to index j; numbers
// or nil (0) fill, typed arrays copy, tables fill one level down. False
// without writing when the table has more keys than the extent.
VRQ_API bool VRQ_FMFromHash(VRQ_State* L, TFixedMatrix* fm, uint32_t depth, uint64_t offset, Hash* t,
                            VRQ_REF(uint64_t) stride);
// VRQ_FMFromHash into a block that starts further in: the j-th key goes to
// index first + j of the position, and a table found among the entries fills
// its sub-position from index subFirst on, in every dimension below (so
// first 1 and subFirst 2 put a table of rows at row 1, column 2 of a 2-D
// array). Numbers, nil and typed arrays fill or copy their whole
// sub-position, as in VRQ_FMFromHash. False without writing at this level
// when first passes the extent or the keys do not fit after it; a table
// further down that does not fit fails after the rows before it were
// written. VRQ_FMFromHash is this with first and subFirst 0.
VRQ_API bool VRQ_FMFromHashSub(VRQ_State* L, TFixedMatrix* fm, uint32_t depth, uint64_t offset, Hash* t,
                               VRQ_REF(uint64_t) stride, uint64_t first, uint64_t subFirst);

// Prepares the arguments first + 1 .. count - 1 of an operation for
// element-wise evaluation: typed arrays must agree with widest on the
// dimensions both have (the one with more becomes widest) and become cell
// references in out; tables and matrices fail; other values are copied into
// out as borrowed cells.
VRQ_API bool VRQ_FMGetMaxDims(TObject* cells, int32_t first, uint32_t count, VRQ_REF(TFixedMatrix*) widest, TObject* out);
// Widens type (int32 < int64 < double; with integerOnly at most int64) to
// hold every number in the value; false for a value holding no number kind
// (a string, for example).
VRQ_API bool VRQ_FMGetTableCellMatchType(TObject* value, VRQ_REF(uint32_t) type, bool integerOnly);
// The zero-filled result array of an operation between fm and another
// value, typed by the operator; ok false (and null) when the other value
// cannot be typed.
VRQ_API TFixedMatrix* VRQ_FMCreateMatchedFixedMatrix(VRQ_State* L, int32_t op, TFixedMatrix* fm, TObject* other,
                                                     VRQ_REF(bool) ok);

VRQ_EXTERN_C_END
