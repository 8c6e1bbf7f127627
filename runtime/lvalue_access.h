// Access to value cells from outside the value model: type checks,
// conversions to C numbers, strings and truth values, rounding, setters that
// put C values into cells, and the items of a table held by a cell.
//
// Hosts pass lengths as int and receive counts through uint32_t: the
// exported functions take exactly those, and refuse a negative length. The
// runtime's own C++ callers, whose lengths are 64-bit, use the forms in
// namespace lvalue at the end. Strings and binaries longer than the setters'
// limits are refused either way.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

struct Hash;
VRQ_C_STRUCT(Hash)
struct Node;
VRQ_C_STRUCT(Node)

#ifdef __cplusplus
template <class T>
class DynArray;

// Longest narrow string, interned string or binary a setter accepts (bytes).
inline constexpr int64_t VRQ_MAX_STRING_BYTES = 0x7FFF0000;
// Longest UTF-16 string a setter accepts (units).
inline constexpr int64_t VRQ_MAX_WSTRING_UNITS = 0x3FFF8000;

// Pseudo-tag for VRQ_SetType: make the cell a double.
inline constexpr int VRQ_TYPE_AS_DOUBLE = 134;
#endif  // __cplusplus

// ---- Type and checks ----------------------------------------------------------
// A null cell gives false (and VRQ_GetType 10).

VRQ_EXTERN_C_BEGIN

// The tag as a signed byte widened to int: the no-value tag 255 gives -1.
VRQ_API int VRQ_GetType(const TObject* cell);
VRQ_API bool VRQ_IntCheck(const TObject* cell);
VRQ_API bool VRQ_DoubleCheck(const TObject* cell);
VRQ_API bool VRQ_Int64Check(const TObject* cell);
// int32, double or int64.
VRQ_API bool VRQ_NumberCheck(const TObject* cell);
VRQ_API bool VRQ_NilCheck(const TObject* cell);
// The no-value cell (tag 255).
VRQ_API bool VRQ_NoneCheck(const TObject* cell);
VRQ_API bool VRQ_StringCheck(const TObject* cell);
VRQ_API bool VRQ_StringIndexCheck(const TObject* cell);
VRQ_API bool VRQ_WStringCheck(const TObject* cell);
VRQ_API bool VRQ_BinCheck(const TObject* cell);
// String, interned string or binary.
VRQ_API bool VRQ_StringCheck2(const TObject* cell);
// String or interned string.
VRQ_API bool VRQ_StringCheckCompatible(const TObject* cell);
// String, interned string, binary or UTF-16 string.
VRQ_API bool VRQ_StringCheckAll(const TObject* cell);
VRQ_API bool VRQ_HashCheck(const TObject* cell);
VRQ_API bool VRQ_MatrixCheck(const TObject* cell);
VRQ_API bool VRQ_DispCheck(const TObject* cell);
VRQ_API bool VRQ_UnknownCheck(const TObject* cell);
// Something callable: a function, self or C function; a non-empty string (a
// function name); a weak function or self whose target still lives.
VRQ_API bool VRQ_CallCheck(const TObject* cell);
// Whether values of tags a and b are of one kind: equal tags, both string
// tags (2, 6) or both number tags (0, 1, 20).
VRQ_API bool VRQ_TypeMatch(int a, int b);

// ---- Numeric conversions ------------------------------------------------------
// Numbers convert; strings and UTF-16 strings are parsed as decimal numbers
// (up to the first character that does not fit); typed-array element
// references read their element; everything else gives 0. A double becomes an
// integer after a nudge of 1e-6 away from zero, truncated; NaN and doubles
// outside the target range give INT32_MIN or INT64_MIN.

VRQ_API int VRQ_AsInt(const TObject* cell);
VRQ_API int64_t VRQ_AsInt64(const TObject* cell);
VRQ_API intptr_t VRQ_AsIntPtr(const TObject* cell);
VRQ_API double VRQ_AsDouble(const TObject* cell);
// Checked forms: false for a null cell (out untouched), for tags that hold no
// number, and for text that does not fit the target (errno set by the
// parser). Otherwise out receives the conversion above.
VRQ_API bool VRQ_AsIntCheck(const TObject* cell, int* out);
VRQ_API bool VRQ_AsInt64Check(const TObject* cell, int64_t* out);
VRQ_API bool VRQ_AsIntPtrCheck(const TObject* cell, int64_t* out);
VRQ_API bool VRQ_AsDoubleCheck(const TObject* cell, double* out);
// The int32 payload of a no-value cell, else 0.
VRQ_API int VRQ_AsNoneInt(const TObject* cell);

// Truth value of a cell: non-zero numbers (NaN too), non-empty texts and
// binaries, non-empty tables and matrices, live weak objects and every other
// kind of content; nil and no-value are false.
VRQ_API bool VRQ_AsBool(const TObject* cell);
// A table with at least one key.
VRQ_API bool VRQ_HashAsBool(const Hash* t);

// ---- Strings (borrowed pointers, owned by the cell) ---------------------------

// The text of a string, interned string, binary or UTF-16 string (its unit
// array); null otherwise.
VRQ_API char* VRQ_AsString(const TObject* cell);
VRQ_API char16_t* VRQ_AsWString(const TObject* cell);
// Length in bytes of the text VRQ_AsString gives (UTF-16: 2 per unit).
VRQ_API int64_t VRQ_StringLen(const TObject* cell);
// Length in UTF-16 units: of a UTF-16 string, else VRQ_StringLen / 2.
VRQ_API int64_t VRQ_WStringLen(const TObject* cell);

// Binary-safe search over explicit lengths (UTF-16 forms: in units): the
// first occurrence, hay itself for an empty needle; null when not found or
// for a negative length.
VRQ_API const char* VRQ_strstrex(const char* hay, int hayLen, const char* needle, int needleLen);
VRQ_API const char* VRQ_strchex(const char* s, int len, int ch);
VRQ_API const char16_t* VRQ_wstrstrex(const char16_t* hay, int hayLen, const char16_t* needle, int needleLen);
VRQ_API const char16_t* VRQ_wstrchex(const char16_t* s, int len, int ch);

// ---- Rounding -----------------------------------------------------------------

// |x| <= eps (1e-12 when eps is 0).
VRQ_API bool IsZero(double x, double eps);
// Rounds to an integer; halves (recognised within 1e-12) go to the even
// neighbour. 0, NaN and infinities come back unchanged.
VRQ_API double VRQ_Round(double x);
// digits < 0: to -digits decimals; digits >= 0: to a multiple of 10^digits.
VRQ_API double VRQ_RoundTo(int digits, double x);
// x rounded to precision (0..15) decimals; any other precision, 0, NaN and
// infinities leave x unchanged.
VRQ_API double VRQ_SetRealPrecision(int precision, double x);
// Rounds to an integer, halves away from zero, after a nudge of the mantissa
// by 1e-16 that absorbs representation error.
VRQ_API double VRQ_SimpleRound(double x);
// VRQ_RoundTo with VRQ_SimpleRound; a zero result keeps the sign of x.
VRQ_API double VRQ_SimpleRoundTo(int digits, double x);
VRQ_API bool VRQ_IsNan(double x);
VRQ_API bool VRQ_IsInf(double x);
// An error value: all exponent bits set and the code's low 52 bits.
VRQ_API double VRQ_CVErr(int64_t code);
VRQ_API int64_t VRQ_CVErrGet(double x);

// ---- Accessors ------------------------------------------------------------------

// The table of a table cell, else null.
VRQ_API Hash* VRQ_GetHash(const TObject* cell);
// A table with at least one table among its values.
VRQ_API bool VRQ_IsMultiDim(const TObject* cell);
// A graph's tables, name field (32 bytes, not always terminated) and style
// into the out-parameters given; 1, or 0 for another kind.
VRQ_API int VRQ_GetGraph(const TObject* cell, Hash** data, Hash** prop, char** name, uint32_t* style);
VRQ_API int VRQ_GetGraphGroup(const TObject* cell, Hash** data, Hash** prop);
// A matrix's data row count, with its column count and cell block (header row
// first); 0xFFFFFFFF for another kind.
VRQ_API uint32_t VRQ_Matrix_GetSize(VRQ_State* L, const TObject* cell, uint32_t* cols, TObject** cells);
// The data cell at row, col (header row skipped); null outside the matrix.
VRQ_API TObject* VRQ_Matrix_Get2(VRQ_State* L, const TObject* cell, int row, int col);
// A native object whose type name is className: its data into data, non-zero.
VRQ_API int VRQ_isVRQClass(TObject* cell, const char* className, void** data);

// ---- Raw memory for native callers (index in elements, no checks) ---------------

VRQ_API uint8_t VRQ_ReadByteFromPtr(const void* p, int64_t i);
VRQ_API uint16_t VRQ_ReadWordFromPtr(const void* p, int64_t i);
VRQ_API uint32_t VRQ_ReadIntFromPtr(const void* p, int64_t i);
VRQ_API int64_t VRQ_ReadInt64FromPtr(const void* p, int64_t i);
VRQ_API intptr_t VRQ_ReadINTPtrFromPtr(const void* p, int64_t i);
VRQ_API double VRQ_ReadDoubleFromPtr(const void* p, int64_t i);
VRQ_API TObject* VRQ_ReadTObjectFromPtr(void* p, int64_t i);
VRQ_API void VRQ_WriteByteToPtr(void* p, int64_t i, uint8_t v);
VRQ_API void VRQ_WriteWordToPtr(void* p, int64_t i, uint16_t v);
VRQ_API void VRQ_WriteIntToPtr(void* p, int64_t i, uint32_t v);
VRQ_API void VRQ_WriteInt64ToPtr(void* p, int64_t i, int64_t v);
VRQ_API void VRQ_WriteINTPtrToPtr(void* p, int64_t i, intptr_t v);
VRQ_API void VRQ_WriteDoubleToPtr(void* p, int64_t i, double v);

// ---- User identity of a state -----------------------------------------------------

// The user id the host reports (callback code 35); null without a callback.
VRQ_API const char* VRQ_GetOrigUserIDFromL(VRQ_State* L);
// "local" for a state of the runtime's own (no host context).
VRQ_API const char* VRQ_GetUserNameFromL(VRQ_State* L);

// ---- Detaching shared values before a change ----------------------------------------

// Makes the cell's value private to L before it is changed: a global-cache
// reference becomes a copy, a shared table or typed array its own copy, a
// shared constant an owned copy. Returns 1 when the content was replaced.
VRQ_API int VRQ_StaticToVariable(VRQ_State* L, TObject* cell);
// A table of L that others hold too is replaced by a copy owned by the cell.
VRQ_API int VRQ_HashToVariable(VRQ_State* L, TObject* cell);
// A typed array that is a view, or that others hold too, is replaced by an
// independent copy; a copy that cannot be made throws VRQ_EXC_ALLOC.
VRQ_API int VRQ_FixedMatrixToVariable(VRQ_State* L, TObject* cell);

// ---- Setters ------------------------------------------------------------------------
// L may be null for a cell outside any state: then no bytes are counted. The
// old content is released first (number cells are overwritten in place).
// Setters that return int give 1 on success and 0 on failure, leaving the
// cell nil; a length over the limit is reported to the host (code 25).

VRQ_API void VRQ_SetBool(VRQ_State* L, TObject* cell, int v);
VRQ_API void VRQ_SetInt(VRQ_State* L, TObject* cell, int v);
VRQ_API void VRQ_SetInt64(VRQ_State* L, TObject* cell, int64_t v);
VRQ_API void VRQ_SetIntPtr(VRQ_State* L, TObject* cell, intptr_t v);
// int32 when v fits, else int64.
VRQ_API void VRQ_SetIntAuto(VRQ_State* L, TObject* cell, int64_t v);
VRQ_API void VRQ_SetReal(VRQ_State* L, TObject* cell, double v);

// A copy of the NUL-terminated text (null: the empty string).
VRQ_API int VRQ_SetString(VRQ_State* L, TObject* cell, const char* s);
// adopt: the cell takes over s, a VRQ_Malloc block (on failure s stays the
// caller's).
VRQ_API int VRQ_SetString2(VRQ_State* L, TObject* cell, char* s, bool adopt);
// A copy of n bytes of s and a NUL (null s: n zero bytes). A negative n is
// refused like a length over the limit, without the report.
VRQ_API int VRQ_SetStringEx(VRQ_State* L, TObject* cell, const char* s, int n);
// mode 0: a copy of n bytes of s; mode 1 with non-null s: s adopted (n + 1
// bytes, NUL-terminated); otherwise a block of n + 1 bytes for the caller to
// fill (its last byte is NUL).
VRQ_API int VRQ_SetStringEx2(VRQ_State* L, TObject* cell, char* s, int n, int mode);
VRQ_API int VRQ_SetWString(VRQ_State* L, TObject* cell, const char16_t* s);
VRQ_API int VRQ_SetWString2(VRQ_State* L, TObject* cell, char16_t* s, bool adopt);
VRQ_API int VRQ_SetWStringEx(VRQ_State* L, TObject* cell, const char16_t* s, int n);
VRQ_API int VRQ_SetWStringEx2(VRQ_State* L, TObject* cell, char16_t* s, int n, int mode);
// The cell points at s without copying (shared constant, own 2): s must
// outlive the cell. Nothing is counted.
VRQ_API int VRQ_SetConstString(VRQ_State* L, TObject* cell, const char* s);
VRQ_API int VRQ_SetConstStringEx(VRQ_State* L, TObject* cell, const char* s, int n);
VRQ_API int VRQ_SetConstWString(VRQ_State* L, TObject* cell, const char16_t* s);
VRQ_API int VRQ_SetConstWStringEx(VRQ_State* L, TObject* cell, const char16_t* s, int n);
// A binary of n bytes: a copy of p (zeros for null p).
VRQ_API int VRQ_SetBin(VRQ_State* L, TObject* cell, const void* p, int n);
// Modes as VRQ_SetStringEx2.
VRQ_API int VRQ_SetBin2(VRQ_State* L, TObject* cell, void* p, int n, int mode);
// A binary's bytes: borrowed, or handed over (an owned block leaves the
// cell, which keeps borrowing it), or copied (a borrowed block). 0 unless the
// cell is a binary.
VRQ_API int VRQ_GetBin(VRQ_State* L, TObject* cell, void** p, uint32_t* n, bool borrow);
// An interned string of L (L must be given).
VRQ_API int VRQ_SetStringIndex(VRQ_State* L, TObject* cell, const char* s);
VRQ_API int VRQ_SetStringIndexEx(VRQ_State* L, TObject* cell, const char* s, int n);
// VRQ_Malloc copies with a terminator (n 0: up to the NUL; null s: empty);
// null for a negative n or when the block cannot be had.
VRQ_API char* VRQ_DupString(const char* s);
VRQ_API char* VRQ_DupStringEx(const char* s, int n);
VRQ_API char16_t* VRQ_DupWString(const char16_t* s);
VRQ_API char16_t* VRQ_DupWStringEx(const char16_t* s, int n);
// A copy of s with its ASCII letters in lower or upper case.
VRQ_API int VRQ_SetStringToLower(VRQ_State* L, TObject* cell, const char* s);
VRQ_API int VRQ_SetStringToUper(VRQ_State* L, TObject* cell, const char* s);
VRQ_API int VRQ_SetStringSymbol(VRQ_State* L, TObject* cell, const char* s, bool keepCase);

// Converts the cell to another tag: numbers convert (doubles through
// VRQ_Round), containers start empty, anything else becomes the bare tag.
VRQ_API void VRQ_SetType(VRQ_State* L, TObject* cell, int type);
// Makes the cell a new graph with the style, the first 32 bytes of the name
// (no terminator when it has 32 or more) and copies of the tables given.
VRQ_API void VRQ_EncodeGraph(VRQ_State* L, TObject* cell, uint32_t style, const char* name, Hash* data, Hash* prop);
// Makes the cell a new graph group with copies of the tables given.
VRQ_API void VRQ_EncodeGroupGraph(VRQ_State* L, TObject* cell, Hash* data, Hash* prop);

// ---- Table items (null or 0 when the cell is not a table) ----------------------------

// The value cell under the key, created nil when new.
VRQ_API TObject* VRQ_HashSetItem(VRQ_State* L, TObject* cell, const TObject* key);
VRQ_API TObject* VRQ_HashSetItemInt(VRQ_State* L, TObject* cell, int key);
VRQ_API TObject* VRQ_HashSetItemSZString(VRQ_State* L, TObject* cell, const char* key);
VRQ_API TObject* VRQ_HashSetItemSZStringEx(VRQ_State* L, TObject* cell, const char* key, int n);
VRQ_API TObject* VRQ_HashSetItemWStringEx(VRQ_State* L, TObject* cell, const char16_t* key, int n);
// The value under the key, or the shared nil cell.
VRQ_API TObject* VRQ_HashGetItem(VRQ_State* L, TObject* cell, const TObject* key);
VRQ_API TObject* VRQ_HashGetItemInt(VRQ_State* L, TObject* cell, int key);
VRQ_API TObject* VRQ_HashGetItemSZString(VRQ_State* L, TObject* cell, const char* key);
VRQ_API TObject* VRQ_HashGetItemSZStringEx(VRQ_State* L, TObject* cell, const char* key, int n);
VRQ_API TObject* VRQ_HashGetItemWStringEx(VRQ_State* L, TObject* cell, const char16_t* key, int n);
// Numbers of integer keys and of string keys; 1, or 0 for a non-table.
VRQ_API int VRQ_HashGetItemSize(VRQ_State* L, TObject* cell, uint32_t* intKeys, uint32_t* strKeys);
VRQ_API int VRQ_HashGetItemMaxSize(VRQ_State* L, TObject* cell, uint32_t* intKeys, uint32_t* strKeys);
// The string keys (text and length, insertion order) and the int32 keys
// (ascending). The arrays, when given, must hold the counts a first call
// without them reported.
VRQ_API int VRQ_HashGetSubItems(VRQ_State* L, TObject* cell, int* ints, const char** strs, uint32_t* strLens,
                                uint32_t* intCount, uint32_t* strCount);
// The same with int32 and int64 keys as int64.
VRQ_API int VRQ_HashGetSubItems64(VRQ_State* L, TObject* cell, int64_t* ints, const char** strs,
                                  uint32_t* strLens, uint32_t* intCount, uint32_t* strCount);
// n for a table whose keys are exactly 0 .. n-1, else 0.
VRQ_API int64_t VRQ_IsSequenceArray(VRQ_State* L, TObject* cell);
VRQ_API uint64_t VRQ_HashGetStringIndexCount(const Hash* t);
// The number of integer keys whose value has the given tag (-1: any), with
// the smallest and largest of them; min and max stay INT64_MAX and INT64_MIN
// when there is none.
VRQ_API uint64_t VRQ_HashGetIntIndex64(const Hash* t, int64_t* min, int64_t* max, int type);
// The same with min and max narrowed to their low 32 bits.
VRQ_API uint64_t VRQ_HashGetIntIndex(const Hash* t, int* min, int* max, int type);

// ---- Key lists ------------------------------------------------------------------------
// Arrays of pointers to key cells inside the tables, as VRQ_Malloc blocks
// the caller frees with VRQ_Free (null when empty).

// String keys in insertion order, then (when there was a string key or
// withInts is set) integer keys ascending.
VRQ_API void VRQ_GetIndexes(VRQ_State* L, TObject* cell, TObject*** keys, uint64_t* count, bool withInts);
VRQ_API void VRQ_HashGetIndexes(VRQ_State* L, Hash* t, TObject*** keys, uint64_t* count, bool withInts);
// The union of the keys of the table's rows (values that are tables; only
// the first row without allRows), gathered into the table cell fields and
// listed from there. Returns the count.
VRQ_API uint64_t VRQ_HashGetFields(VRQ_State* L, Hash* table, TObject* fields, TObject*** keys, uint64_t* count,
                                   bool withInts, bool allRows);
VRQ_API void VRQ_GetFields(VRQ_State* L, TObject* cell, TObject* fields, TObject*** keys, uint64_t* count,
                           bool withInts, bool allRows);
#ifdef __cplusplus
// The field list of VRQ_HashGetFields appended to keys; returns how many.
VRQ_API uint64_t GetHashFields(VRQ_State* L, Hash* table, DynArray<TObject*>& keys, TObject& fields, bool withInts,
                               bool allRows);
// Both lists, integer keys included: the table's own keys (added to the
// table in keysObj and listed from there) and its field keys (gathered in
// fieldsObj).
VRQ_API void GetIndexFields(VRQ_State* L, Hash* table, DynArray<TObject*>& keys, DynArray<TObject*>& fieldKeys,
                            TObject* keysObj, TObject* fieldsObj, bool allRows);
#endif  // __cplusplus

VRQ_EXTERN_C_END

#ifdef __cplusplus
// The setters and copies above with 64-bit lengths, for the runtime's own
// callers: the same results, with a negative length or one over the
// setters' limits refused.
namespace lvalue {

int SetStringEx(VRQ_State* L, TObject* cell, const char* s, int64_t n);
int SetStringEx2(VRQ_State* L, TObject* cell, char* s, int64_t n, int mode);
int SetWStringEx(VRQ_State* L, TObject* cell, const char16_t* s, int64_t n);
int SetWStringEx2(VRQ_State* L, TObject* cell, char16_t* s, int64_t n, int mode);
int SetBin(VRQ_State* L, TObject* cell, const void* p, int64_t n);
int SetBin2(VRQ_State* L, TObject* cell, void* p, int64_t n, int mode);
int SetStringIndexEx(VRQ_State* L, TObject* cell, const char* s, int64_t n);
char* DupStringEx(const char* s, int64_t n);

}  // namespace lvalue
#endif  // __cplusplus
