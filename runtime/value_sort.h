// Orders between value cells and the sorts built on them: the three-way
// comparison, the less-than relation of table and matrix sorts, string
// comparison (optionally as numbers), the key order of a table, the complete
// array test, and in-place sorts of tables, matrix rows and typed arrays.
//
// Table and matrix sorts are stable merge sorts (runtime/stable_merge_sort.h)
// that terminate whatever the relation answers for values of mixed kinds;
// typed arrays are sorted with qsort, their parameters passed through a
// per-thread pointer. Nothing here locks: a value is sorted by one thread.
// A locked table or matrix is reported through vrqp_error ("sortarray
// locked", "sorttable locked") and left unsorted.
#pragma once

#ifdef __cplusplus
#include "runtime/dyn_array.h"
#endif
#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

struct Hash;
VRQ_C_STRUCT(Hash)

VRQ_EXTERN_C_BEGIN

// The number the text starts with, read as strtod does in the C locale
// whatever the process locale. status: 0 when the whole text was read (an
// empty text gives 0), -1 when only "%" followed (the number is divided by
// 100), else the count of characters read, or 1 when none were.
VRQ_API double VRQ_GetStrValue(const char* text, VRQ_REF(int32_t) status);

// -1, 0 or 1. With numeric set, two texts that both read whole as numbers
// compare as numbers; otherwise numeric is cleared and the bytes compare
// (memcmp over the shorter length, then the shorter first).
VRQ_API int VRQ_CompStr(const char* a, int32_t lenA, const char* b, int32_t lenB, VRQ_REF(bool) numeric);

// -1, 0, 1, or 3 when the values cannot be compared (0 with byTag). nilFirst
// orders nil before everything; byTag orders values of different kinds by
// their tags taken as signed bytes.
VRQ_API int VRQ_CompObj(const TObject* a, const TObject* b, VRQ_REF(bool) numeric, bool nilFirst, bool byTag);

// True when the table has no string key and its integer keys are exactly
// 0 .. n-1 (n >= 1), each holding a value of the tag (4294967295: any tag).
VRQ_API bool VRQ_ArrayCompleteCheck(Hash* t, uint32_t tag);

// Sorts a table by its values (or a typed array); false for another kind.
VRQ_API bool VRQ_QuickSortArray(VRQ_State* L, TObject* value, bool numeric, bool ascending);
// Sorts a table by its values or, with a usable field, by the rows' values
// under that field; a typed array by the field as its column.
VRQ_API bool VRQ_QuickSortArrayEx(VRQ_State* L, TObject* value, const TObject* field, bool numeric, bool ascending);
// Sorts a table or typed array as VRQ_QuickSortArrayEx, or the data rows of
// a matrix by the column the field names; false for another kind.
VRQ_API bool VRQ_QuickSortTableByField(VRQ_State* L, TObject* value, const TObject* field, bool numeric,
                                       bool ascending);
// Sorts a one-dimensional typed array, or the rows of a two-dimensional one
// by a column; the array is made private first. The sort is not stable.
VRQ_API bool VRQ_QuickSortFMEx(VRQ_State* L, TObject* value, const TObject* column, bool ascending);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// True when a sorts before b: nil first, other kinds by tag, numbers by value
// (NaN first), texts by VRQ_CompStr, tables by their key count. Not a strict
// order for mixed numbers and texts. numeric may be cleared.
bool VRQ_CompObjLess(const TObject* a, const TObject* b, bool& numeric);

// Appends the table's key cells: string keys in insertion order, then, when
// withInts is set or a string key was appended, the integer keys ascending.
// keysCell is accepted for callers that pass one and is not used.
void GetHashKeys(VRQ_State* L, Hash* t, DynArray<TObject*>& keys, TObject* keysCell, bool withInts);
#endif  // __cplusplus
