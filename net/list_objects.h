// List objects: tables whose integer keys 0..n-1 hold one row each, a row
// being a table of named fields, built on the calling thread's state. They
// carry report ids, basics, stocks, stock ids and function types.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

struct Hash;

VRQ_EXTERN_C_BEGIN

// New empty lists (VRQ_FreeObj releases them); null when out of memory.
VRQ_API TObject* ReportIDsObjCreate(void);
VRQ_API TObject* BasicsObjCreate(void);
VRQ_API TObject* StocksObjCreate(void);
VRQ_API TObject* StockIDsObjCreate(void);
VRQ_API TObject* FuncTypeObjCreate(void);

// Set row i's fields (copies); 0 for a null list.
VRQ_API int ReportIDsObjAdd(TObject* obj, int i, const char* id, const char* name);
VRQ_API int BasicsObjAdd(TObject* obj, int i, int id, const char* name, const char* comment, const char* info,
                         int datatype, int basictype);
VRQ_API int StocksObjAdd(TObject* obj, int i, const char* id, const char* name, int act);
VRQ_API int StockIDsObjAdd(TObject* obj, int i, const char* id);
VRQ_API int FuncTypeObjAdd(TObject* obj, int i, int id, int type, const char* caption);

// 1 when row i is a table whose fields have their types. Texts are fresh
// copies (VRQ_Free) with `copy`, else pointers into the list.
VRQ_API int ReportIDsObjGet(TObject* obj, int i, char** id, char** name, bool copy);
VRQ_API int StocksObjGet(TObject* obj, int i, char** id, char** name, int* act, bool copy);
VRQ_API int StockIDsObjGet(TObject* obj, int i, char** id, bool copy);
VRQ_API int FuncTypeObjGet(TObject* obj, int i, int* id, int* type, char** caption, bool copy);

// *count = the integer-keyed rows that are tables; 1 when there are none or
// their keys are exactly 0..count-1, 0 otherwise or for a non-table.
VRQ_API int ReportIDsObjCount(TObject* obj, int* count);
VRQ_API int StocksObjCount(TObject* obj, int* count);
VRQ_API int StockIDsObjCount(TObject* obj, int* count);
VRQ_API int FuncTypeObjCount(TObject* obj, int* count);

VRQ_API void StockIDsObjSetGroup(TObject* obj, const char* group);
VRQ_API void FuncObjSetBody(TObject* obj, const char* body);

// Integer-keyed entries whose value has tag `type` (any tag for -1), with
// the smallest and largest such key (from INT32_MAX and INT32_MIN).
VRQ_API int GetSizeOfIntTable(Hash* t, int* min, int* max, int type);

// The process-wide compute option byte: set returns the previous one.
VRQ_API uint8_t c_vrqSetComputeBitsOption(uint8_t option);
VRQ_API uint8_t c_vrqGetComputeBitsOption(void);

VRQ_EXTERN_C_END
