// The string list for hosts that link the runtime: one exported C function
// per member of TStringList over an opaque handle from
// VRQ_StringListCreate, and the operator callback of the script library's
// string-list classes.
//
// No exception leaves these functions: a bad index changes nothing (where
// the member would throw 255), and any other failure (an allocation, a
// capacity beyond the list's limit) gives the function's failure value: -1,
// false, null, or nothing for the functions without a result. A null handle
// is ignored the same way. Texts handed out are borrowed pointers into the
// list or copies freed with VRQ_Free, as each says.
#pragma once

#include "runtime/vrq_api.h"

VRQ_C_CLASS(TAbsStream)
struct TObject;
VRQ_C_STRUCT(TObject)
struct VRQ_State;
VRQ_C_STRUCT(VRQ_State)

VRQ_EXTERN_C_BEGIN

// A new empty list charging L (may be null); null when it cannot be made.
VRQ_API void* VRQ_StringListCreate(VRQ_State* L);
VRQ_API void VRQ_StringListFree(void* list);
VRQ_API i64 VRQ_StringListCount(void* list);
VRQ_API i64 VRQ_StringListCapacity(void* list);
VRQ_API void VRQ_StringListSetCapacity(void* list, u64 n);
VRQ_API bool VRQ_StringListCaseSensitive(void* list);
VRQ_API void VRQ_StringListSetCaseSensitive(void* list, bool caseSensitive);
VRQ_API int VRQ_StringListDuplicates(void* list);
VRQ_API void VRQ_StringListSetDuplicates(void* list, int duplicates);
VRQ_API bool VRQ_StringListSorted(void* list);
VRQ_API void VRQ_StringListSetSorted(void* list, bool sorted);
VRQ_API void VRQ_StringListSort(void* list);
VRQ_API char VRQ_StringListDelimiter(void* list);
VRQ_API void VRQ_StringListSetDelimiter(void* list, char c);
VRQ_API char VRQ_StringListNameValueSeparator(void* list);
VRQ_API void VRQ_StringListSetNameValueSeparator(void* list, char c);
VRQ_API char VRQ_StringListQuoteChar(void* list);
VRQ_API void VRQ_StringListSetQuoteChar(void* list, char c);
// The new or existing item's index, or -1 (refused duplicate, null text).
VRQ_API i64 VRQ_StringListAdd(void* list, const char* text);
VRQ_API i64 VRQ_StringListAppend(void* list, const char* text);
VRQ_API void VRQ_StringListAddStrings(void* list, void* other);
VRQ_API void VRQ_StringListInsert(void* list, i64 index, const char* text);
VRQ_API void VRQ_StringListDelete(void* list, i64 index);
VRQ_API void VRQ_StringListClear(void* list);
VRQ_API void VRQ_StringListExchange(void* list, i64 a, i64 b);
VRQ_API void VRQ_StringListMove(void* list, i64 from, i64 to);
// Borrowed item text, or null out of range.
VRQ_API const char* VRQ_StringListStrings(void* list, i64 index);
VRQ_API void VRQ_StringListSetStrings(void* list, i64 index, const char* text);
VRQ_API void VRQ_StringListAssign(void* list, void* source);
VRQ_API bool VRQ_StringListEquals(void* list, void* other);
VRQ_API i64 VRQ_StringListIndexOf(void* list, const char* text);
VRQ_API bool VRQ_StringListFind(void* list, const char* text, i64* index);
VRQ_API i64 VRQ_StringListIndexOfName(void* list, const char* name);
// A new copy of the name part ("" when none).
VRQ_API char* VRQ_StringListNames(void* list, i64 index);
// Borrowed value text, or a static "" that must not be freed.
VRQ_API const char* VRQ_StringListValues(void* list, const char* name);
VRQ_API void VRQ_StringListSetValues(void* list, const char* name, const char* value);
// A new copy of the value part ("" when none).
VRQ_API char* VRQ_StringListValueFromIndex(void* list, i64 index);
VRQ_API void VRQ_StringListSetValueFromIndex(void* list, i64 index, const char* value);
// New copies of the text forms.
VRQ_API char* VRQ_StringListText(void* list);
VRQ_API void VRQ_StringListSetText(void* list, const char* text);
VRQ_API char* VRQ_StringListCommaText(void* list);
VRQ_API void VRQ_StringListSetCommaText(void* list, const char* text);
VRQ_API char* VRQ_StringListDelimitedText(void* list);
VRQ_API void VRQ_StringListSetDelimitedText(void* list, const char* text);
VRQ_API char* VRQ_StringListDelimitedTextCall(void* list, char delimiter);
VRQ_API void VRQ_StringListSetDelimitedTextCall(void* list, const char* text, char delimiter);
VRQ_API bool VRQ_StringListLoadFromFile(void* list, const char* name);
VRQ_API bool VRQ_StringListSaveToFile(void* list, const char* name);
// The list from the rest of a stream / its text onto a stream; true when
// every byte was read / written.
VRQ_API bool VRQ_StringListLoadFromStream(void* list, TAbsStream* stream);
VRQ_API bool VRQ_StringListSaveToStream(void* list, TAbsStream* stream);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// The two UTF-16 file forms keep C++ linkage: their symbols carry the
// parameter types.
VRQ_API bool VRQ_StringListLoadFromFileW(void* list, const char16_t* name);
VRQ_API bool VRQ_StringListSaveToFileW(void* list, const char16_t* name);

// Operator callback of the native string-list classes: op 101 reads an
// item (an int32 index gives it as GBK, an int64 index as UTF-16, a string
// key the value of that name as GBK, a UTF-16 key as UTF-16) into result;
// op 102 writes (arg holds the index or name and then a string or UTF-16
// value). 1 when handled; 0 for a value that is not a string list, another
// operation, an unsupported kind, an index out of range or a failure, the
// list then unchanged.
VRQ_API int TStringListOperator(VRQ_State* L, int op, TObject* self, TObject* arg, TObject* result);
#endif  // __cplusplus
