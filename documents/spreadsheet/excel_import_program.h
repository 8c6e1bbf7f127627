// Spreadsheet import through the helper program "vrq-import-xls" installed
// next to the running executable: the request goes to an options file, the
// program writes the sheet's value (binary value stream format) to a result
// file, and the value is read back. DISABLE_VRQ_IMPORT_XLS in the environment
// (any value) switches the route off for the rest of the process: the
// in-process importer answers instead.
//
// The program runs with an explicit argument vector (its path and the
// options file's), no shell, in a process group of its own; past the time
// limit the group is killed and reaped. Both temporary files are made 0600
// under fresh random names in the data directory and removed on every path;
// their contents are never printed.
//
// Threads: any; each call runs its own program and files and blocks its
// thread until the program ends or the limit passes.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// As VRQ_ImportObjExcel. aux2 and aux3, when not null, are texts handed to
// the program as its user and password.
VRQ_API bool VRQ_ImportObjExcelWrap(int32_t type, VRQ_State* L, TObject* result, const char* path, void* selector,
                                    void* aux2, void* aux3, bool header, bool index, bool single, bool unicode);

// The longest the program may run, in milliseconds; 0 restores the default
// (300 000). Returns the previous limit.
VRQ_API uint32_t VRQ_SetImportProgramTimeout(uint32_t ms);

VRQ_EXTERN_C_END
