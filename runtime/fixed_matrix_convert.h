// Typed arrays and the values around them: element equality and equality of
// array positions with arrays, numbers and nested tables; conversion
// between nested tables (arrays of arrays) and typed arrays; retyping,
// transposition and the exchange of two dimensions.
//
// A position is a depth d (leading indices fixed) and a byte offset from
// VRQ_FMGetBuffer, as for cell references: d equal to ndims is one element,
// a smaller d the sub-array of the dimensions d to ndims - 1. Building an
// array from a table checks the 64-bit product of its extents against a cap
// (VRQ_SetMaxTableArrayBytes) before anything is allocated. Used by one
// thread at a time, like the arrays.
#pragma once

#include "runtime/fixed_matrix.h"
#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

struct Hash;
VRQ_C_STRUCT(Hash)

VRQ_EXTERN_C_BEGIN

// Largest element block VRQ_HashToFixedmatrix creates (bytes); default 1 GiB.
VRQ_API void VRQ_SetMaxTableArrayBytes(uint64_t n);
VRQ_API uint64_t VRQ_GetMaxTableArrayBytes(void);

// Two numbers of element types typeA and typeB are equal: int32 with int32,
// integers with int64 as int64, anything with a double as doubles (NaN
// equals nothing). Types other than 0, 1 and 20 are never equal.
VRQ_API bool VRQ_FMComp(int32_t typeA, const void* a, int32_t typeB, const void* b);
// Two positions hold equal shapes and elements (same-type runs compare
// byte for byte).
VRQ_API bool VRQ_FMEQUFM(TFixedMatrix* a, uint32_t depthA, uint64_t offsetA, TFixedMatrix* b, uint32_t depthB,
                         uint64_t offsetB);
// A position against a table: exactly the keys 0 .. extent-1, each entry
// equal to its sub-position or element.
VRQ_API bool VRQ_FMEQUHash(TFixedMatrix* fm, uint32_t depth, uint64_t offset, Hash* t);
// A position against any value: a number equals an element, a table as
// VRQ_FMEQUHash, a typed array as a whole, a cache reference by its value.
VRQ_API bool VRQ_FMEQU(TFixedMatrix* fm, int32_t depth, uint64_t offset, TObject* value);

// True when some used slot of the table holds a table.
VRQ_API bool VRQ_HashIsMultiDim(Hash* t);
VRQ_API bool IsMultiDim(Hash* t);

// Writes the position into t under the keys 0 .. n-1: numbers on the last
// dimension, tables above it. Returns true.
VRQ_API bool VRQ_FixedmatrixToHash(VRQ_State* L, TFixedMatrix* fm, Hash* t, uint32_t depth, uint64_t offset);
// Appends the position to t from firstKey on (an element: one number).
VRQ_API bool VRQ_FMToHash(VRQ_State* L, TFixedMatrix* fm, uint32_t depth, uint64_t offset, Hash* t, int64_t firstKey);
// The position as a value: an element as a number, a sub-array as nested
// tables appended after out's largest integer key (out made a table first
// when it is none).
VRQ_API bool VRQ_FMToObj(VRQ_State* L, TFixedMatrix* fm, int32_t depth, uint64_t offset, TObject* out);

// A new root array of the element type (0, 1 or 20) with fm's dims and
// converted elements; null for fm's own type or another type.
VRQ_API TFixedMatrix* VRQ_FMRetype(VRQ_State* L, TFixedMatrix* fm, int32_t newType);
// out becomes the transposed array (dims reversed; one dimension n becomes
// n x 1). False when it cannot be created, out then untouched.
VRQ_API bool VRQ_FMTransPose(VRQ_State* L, TFixedMatrix* fm, TObject* out);
// out becomes the array with dimensions a and b exchanged. False, out
// untouched, for a or b outside the dimensions, a equal to b, or no memory.
VRQ_API bool VRQ_FMDimExchange(VRQ_State* L, TFixedMatrix* fm, uint32_t a, int32_t b, TObject* out);

// Builds a new array of the type (0, 1 or 20) from a nested table when fm is
// null on entry: every level complete (keys 0 .. n-1, no string keys) and
// non-empty, the extents read down the entries under key 0; then fills it,
// numbers on the last level, tables above. False when the shape or a value
// does not fit, or the element bytes pass the cap; fm keeps an array
// created before a failed fill (the caller releases it). A given fm is
// filled at the position.
VRQ_API bool VRQ_HashToFixedmatrix(VRQ_State* L, VRQ_REF(TFixedMatrix*) fm, Hash* t, int32_t depth, uint64_t offset,
                                   uint32_t type);

VRQ_EXTERN_C_END
