// Reading and setting one keyed value of a message table, and of one row
// of a list object (a table whose integer keys hold row tables). Values
// read are borrowed from the table; values set are copies.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

struct Hash;

VRQ_EXTERN_C_BEGIN

// *out = value[key], the shared nil when the key is absent: 1. 0 when value
// is not a table or key or out is null.
VRQ_API int VRQ_GetStrArrayData(VRQ_State* L, TObject* value, const char* key, TObject** out);
VRQ_API int VRQ_GetStrHashData(VRQ_State* L, Hash* table, const char* key, TObject** out);
// Makes value a table and stores a deep copy of src under key. 0 for a null
// value, key or source. src must not lie inside value.
VRQ_API int VRQ_SetStrArrayData(TObject* value, const char* key, const TObject* src);

// *out = obj[i][key] (nil when absent): 1. 0 unless obj is a table whose
// row i is a table, or for a null key or out.
VRQ_API int GetListTableData(VRQ_State* L, TObject* obj, int i, const char* key, TObject** out);
VRQ_API int GetListHashData(VRQ_State* L, Hash* table, int i, const char* key, TObject** out);
// Makes obj and obj[i] tables and copies src into obj[i][key]: a deep copy
// with `deep`, else the runtime's plain copy, after which src only borrows
// its content. 0 for a null object, key or source. src must not lie inside
// obj.
VRQ_API int SetListTableData(VRQ_State* L, TObject* obj, int i, const char* key, TObject* src, bool deep);
VRQ_API int SetListHashData(VRQ_State* L, Hash* table, int i, const char* key, TObject* src, bool deep);

VRQ_EXTERN_C_END
