// Reading a file into a VRQ value and writing a VRQ value to a file, by
// import/export type code: 0 CSV text and 2 the binary value stream format
// are built in (a failed built-in falls back to a handler registered under
// the same code), 8 DBF never reaches the registry, and every other code
// (1 spreadsheets, 3, 5, 7 ...) only a registered handler. The entry points
// do no access check of their own: callers admit the path first.
//
// Every entry point catches whatever its reader, writer or handler throws
// and answers false; a failed import leaves its value nil. A value-stream
// file or buffer must hold exactly one value: a text, or bytes left after
// the value, fail the built-in reader. A file larger
// than VRQ_GetMaxStreamSize() is refused before it is read; an empty or
// unreadable one fails before any handler is asked.
//
// Handlers are registered before imports and exports start on other
// threads; afterwards the registry is only read. Imports and exports may run
// on any thread, each on its own state and values.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

typedef bool (*VRQ_ExportProcA)(int32_t type, VRQ_State* L, TObject* value, const char* path, int32_t* rowOrder,
                                bool header, bool index);
typedef bool (*VRQ_ExportProcW)(int32_t type, VRQ_State* L, TObject* value, const char16_t* path,
                                int32_t* rowOrder, bool header, bool index);
typedef bool (*VRQ_ImportProcA)(int32_t type, VRQ_State* L, TObject* result, const char* path, void* selector,
                                void* aux2, void* aux3, bool header, bool index, bool single, bool unicode);
typedef bool (*VRQ_ImportProcW)(int32_t type, VRQ_State* L, TObject* result, const char16_t* path,
                                void* selector, void* aux2, void* aux3, bool header, bool index, bool single,
                                bool unicode);

// A handler record; its owner keeps it alive for the life of the process.
// Absent functions are null.
struct VRQImpExpMan {
    int32_t TypeId;
    const char* Name;
    VRQ_ExportProcA ExportA;
    VRQ_ExportProcW ExportW;
    VRQ_ImportProcA ImportA;
    VRQ_ImportProcW ImportW;
};
VRQ_C_STRUCT(VRQImpExpMan)

VRQ_EXTERN_C_BEGIN

// Stores the record under the code: 1; 0 when the code has one already
// (the first registration stays) or the record is null.
VRQ_API int32_t VRQ_RegisterImpExp(int32_t type, VRQImpExpMan* record);
// The record under the code, or null.
VRQ_API VRQImpExpMan* VRQ_GetRegisteredImpExp(int32_t type);

// Reads the file at `path` (GBK) into `result`, whose earlier content is
// released first. `selector` is handed to the type's handler (a
// spreadsheet's sheet: a GBK name, or an index 1..9999 carried as the
// pointer's value); `aux2` and `aux3` are passed on untouched. header: the
// first row names the columns; index: the first column names the rows;
// single: one column as a one-dimensional table; unicode: the caller was
// given the file name as UTF-16 text.
VRQ_API bool VRQ_ImportObj(int32_t type, VRQ_State* L, TObject* result, const char* path, void* selector,
                           void* aux2, void* aux3, bool header, bool index, bool single, bool unicode);
// The same with a UTF-16 path.
VRQ_API bool VRQ_ImportObjW(int32_t type, VRQ_State* L, TObject* result, const char16_t* path, void* selector,
                            void* aux2, void* aux3, bool header, bool index, bool single, bool unicode);
// Parses a buffer: code 0 as CSV text, 2 as a value stream; any other code
// false without asking the registry.
VRQ_API bool VRQ_ImportObjFromMem(int32_t type, VRQ_State* L, TObject* result, const char* data, size_t length,
                                  void* selector, void* aux2, void* aux3, bool header, bool index, bool single,
                                  bool unicode);

// Writes `value` to the file at `path` (GBK), creating missing directories
// first. `rowOrder` (may be null) orders the rows of a CSV file; header
// and index write the column and row keys.
VRQ_API bool VRQ_ExportObj(int32_t type, VRQ_State* L, TObject* value, const char* path, int32_t* rowOrder,
                           bool header, bool index);
// The same with a UTF-16 path.
VRQ_API bool VRQ_ExportObjW(int32_t type, VRQ_State* L, TObject* value, const char16_t* path, int32_t* rowOrder,
                            bool header, bool index);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// The built-in writers (codes 0 and 2) over a narrow or UTF-16 path; false
// for any other code. Throws what the file stream throws.
template <typename Ch>
bool VRQ_ExportObjCommon(int32_t type, VRQ_State* L, TObject* value, const Ch* path, int32_t* rowOrder,
                         bool header, bool index);
#endif  // __cplusplus
