// Reading a file into a VRQ value and writing a VRQ value to a file, by
// import/export type code: 0 CSV text, 1 spreadsheet, 2 the binary value
// stream format, 3, 5 and 7 other table files, 8 DBF. The entry points do no
// access check of their own: callers admit the path first.
//
// No reader or writer is registered for any type yet, so every import and
// every export fails (false, the import's value left nil). Both may be
// called from any thread, each on its own state and values.
#pragma once

#include <cstdint>

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

extern "C" {

// Reads the file at `path` (GBK) into `result`, whose earlier content is
// released first; a failed import leaves it nil. `selector` is handed to the
// type's reader (a spreadsheet's sheet: a GBK name, or an index 1..9999
// carried as the pointer's value); `aux2` and `aux3` are passed on
// untouched. header: the first row names the columns; index: the first
// column names the rows; single: one column as a one-dimensional table;
// unicode: the caller was given the file name as UTF-16 text.
VRQ_API bool VRQ_ImportObj(int32_t type, VRQ_State* L, TObject* result, const char* path, void* selector,
                           void* aux2, void* aux3, bool header, bool index, bool single, bool unicode);

// Writes `value` to the file at `path` (GBK). `rowOrder` (may be null)
// orders the rows of a CSV file; header and index write the column and row
// keys.
VRQ_API bool VRQ_ExportObj(int32_t type, VRQ_State* L, TObject* value, const char* path, int32_t* rowOrder,
                           bool header, bool index);

}  // extern "C"
