// The source-text form of a value: VRQ literal syntax that spells the whole
// value out, tables, matrices, graphs and typed arrays included. Results
// print it (as STN text) and the request codec writes a table with it.
//
// All text is in the runtime's multibyte code page (GBK). Results are new
// NUL-terminated VRQ_Malloc blocks the caller frees with VRQ_Free; null when
// the block cannot be had.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

struct Hash;

// value (not null) in the source-text form. withArray: a table starts with
// the word "array". precision 0..15: reals with a fraction are rounded to
// that many decimals first; -1: no rounding.
VRQ_API char* VRQ_ObjToStrEx(VRQ_State* L, const TObject* value, bool withArray, int precision);
VRQ_API char* VRQ_ObjToStr(VRQ_State* L, const TObject* value, bool withArray);
// A table in the same form.
VRQ_API char* VRQ_HashToStrEx(VRQ_State* L, Hash* table, bool withArray, int precision);
VRQ_API char* VRQ_HashToStr(VRQ_State* L, Hash* table, bool withArray);
