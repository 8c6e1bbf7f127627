// The shape of a table or matrix as a writer lays it out in rows and
// columns: whether it is one-dimensional, two-dimensional (a table of row
// tables, or a matrix) or neither, with which kinds of keys, and the
// ordered row and column key lists; whether a table is a plain 0-based
// array of numbers, texts or one value type; inserting a key into a table
// (or into every row of one) the way an insert into an array shifts it.
//
// Key lists are VRQ_Malloc arrays of shallow copies of the value's key
// cells (fresh int32 cells for a matrix's rows): the caller frees the array
// with VRQ_Free and never releases the cells. The lists are valid while the
// value is unchanged. Any thread, on the caller's state and value.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

// Array-type codes.
#ifdef __cplusplus
inline constexpr uint8_t kArrayNotTable = 12;
#endif

VRQ_EXTERN_C_BEGIN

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

// A table whose keys are exactly 0 .. n-1 (or none) and whose values are
// all numbers (int32, double, int64) with `numbers`, else all texts (tag 2)
// with `strings`, else all of the given tag.
VRQ_API bool VRQ_IsNArray(TObject* value, bool numbers, bool strings, int32_t tag);
VRQ_API bool VRQ_IsNNArray(TObject* value);
VRQ_API bool VRQ_IsNSArray(TObject* value);
VRQ_API bool VRQ_IsNTArray(TObject* value, int32_t tag);

// Inserts a key into a table (a global-cache reference is made a private
// copy first) and returns its value cell, given `type` unless it is
// 0xFFFFFFFF; null when the key is neither a number nor a text, or a text
// key exists already. A text key goes before the text key `before` in the
// insertion order when that is present. A number key that exists moves its
// value and those of the consecutive keys after it up by one, as an insert
// into an array; when the run reaches the largest int64 nothing changes and
// the answer is null.
VRQ_API TObject* VRQ_InsertIndex(VRQ_State* L, TObject* table, TObject* key, TObject* before, uint32_t type);
// VRQ_InsertIndex on every value of the table that is a table.
VRQ_API void VRQ_InsertField(VRQ_State* L, TObject* table, TObject* key, TObject* before, uint32_t type);

// 1 for a table without text keys whose int32-keyed values are all tables,
// at least one of them holding a non-empty table; else 0.
VRQ_API int32_t VRQ_CheckCanBeExtract(VRQ_State* L, TObject* value);

VRQ_EXTERN_C_END
