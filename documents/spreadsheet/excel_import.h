// The spreadsheet import handler: one sheet of an .xlsx workbook, or of an
// Excel 97-2003 workbook (every name not ending in ".xlsx"), into a VRQ
// table, in the shape of the import/export registry's import functions.
//
// Any thread; each call opens, reads and releases its own workbook. Nothing
// throws out of the entry: failures answer false, with a line in the
// runtime's log (WriteToLog) for a workbook that does not open, a sheet
// name an .xlsx workbook lacks or a sheet that cannot be read; a sheet
// number beyond the sheets answers false without one. Nothing goes to standard output or
// standard error.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// selector: 0 the default sheet (.xlsx: the first; .xls: the one saved
// active); 1 to 10000 a sheet number (.xlsx: from 1, at most the sheet
// count; .xls: from 0, below the sheet count); anything else the address of
// a GBK sheet name (.xls: a name no sheet has gives the first sheet). type
// tells the kind of a file held by descriptor ("/proc/self/fd/N"): 7 (a
// ".xls" name) an Excel 97-2003 workbook, any other code .xlsx. aux2, aux3
// and unicode are not consulted.
VRQ_API bool VRQ_ImportObjExcel(int32_t type, VRQ_State* L, TObject* result, const char* path, void* selector,
                                void* aux2, void* aux3, bool header, bool index, bool single, bool unicode);

// The most cells one sheet's grid may hold; 0 restores the default
// (10,000,000). Returns the previous.
VRQ_API uint64_t VRQ_SetMaxSheetCells(uint64_t cells);
// The most bytes one workbook part, and all parts of one workbook, may
// inflate to; 0 keeps a default (256 MiB, 1 GiB). The per-part cap also
// bounds the workbook stream of an Excel 97-2003 file.
VRQ_API void VRQ_SetMaxWorkbookInflate(uint64_t perPart, uint64_t perWorkbook);

VRQ_EXTERN_C_END
