// The shape of a table or matrix as a writer lays it out in rows and
// columns: whether it is one-dimensional, two-dimensional (a table of row
// tables, or a matrix) or neither, with which kinds of keys, and the
// ordered row and column key lists.
//
// Key lists are VRQ_Malloc arrays of shallow copies of the value's key
// cells (fresh int32 cells for a matrix's rows): the caller frees the array
// with VRQ_Free and never releases the cells. The lists are valid while the
// value is unchanged. Any thread, on the caller's state and value.
#pragma once

#include <cstdint>

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

// Array-type codes.
inline constexpr uint8_t kArrayNotTable = 12;

extern "C" {

// 0..2 one-dimensional (rows mixed or none, integers, strings), 3..11
// two-dimensional, 12 neither a table nor a matrix. rowsOnly: only the key
// kind (0, 1, 2) of a table itself.
VRQ_API uint8_t VRQ_GetArrayType(VRQ_State* L, TObject* value, bool rowsOnly);
// The row-key kind of a two-dimensional code; other codes unchanged.
VRQ_API uint8_t VRQ_GetSingleArrayType(uint8_t code);
VRQ_API bool VRQ_isSingleArray(uint8_t code);
VRQ_API bool VRQ_isDoubleArray(uint8_t code);

// The keys of a table: which 0 integer keys ascending then string keys in
// insertion order, 1 integer keys only, 2 string keys only, any other
// value none. No keys: count 0 and a null array.
VRQ_API void VRQ_GetArrayIndex(VRQ_State* L, TObject* table, TObject** keys, int32_t* count, uint8_t which);
// Row keys (by which), column keys (string keys first seen over the rows,
// then integer keys ascending) and the array-type code. A one-dimensional
// value has no column keys.
VRQ_API void VRQ_GetDoubleArrayIndex(VRQ_State* L, TObject* value, TObject** rowKeys, int32_t* rowCount,
                                     TObject** colKeys, int32_t* colCount, uint8_t* arrayType, uint8_t which);

}  // extern "C"
