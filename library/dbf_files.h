// DBF table files (see dbf_file.h) as VRQ tables of records: keys 0 .. n-1,
// each value a row table keyed by field name. The reader makes one row per
// live record; the writer takes each field's type, width and decimals from
// a column-information table ({name: {"Type": letter, "Width": n, "Dec":
// n}}) or infers them from the field's name and values. Nil and missing
// cells are written blank, and a blank number, date or date-time field
// reads as nil; a binary field (I, B) has no blank, so a table with nil or
// a missing cell in one is refused before the file is created. Field names
// are stored as at most 10 bytes, upper-cased; names that would come out
// the same end in a number that keeps them apart.
//
// Failures are false without a message, but for nil in a binary field,
// which the runtime's log names with its row. A file's record count is
// clamped to what the file holds, and a table larger than
// VRQ_GetMaxDbfCells() cells (records times fields) is refused before any
// row is made. A column layout beyond the format's limits (width above 255,
// decimals outside 0..255, records over 65535 bytes, more than 2046 fields)
// is refused before the file is created. Any thread, on the caller's state
// and values; the reader takes no lock on the file.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// The records of a DBF file into result (made a table when it is not
// one). False when the file cannot be opened as a DBF file, has no field
// or is too large.
VRQ_API bool ReadDBF(VRQ_State* L, const char* path, TObject* result);
// The file's column information into result (made a table when it is not
// one). False when the file cannot be opened.
VRQ_API bool ReadDBFColInfo(VRQ_State* L, const char* path, TObject* result);
// WriteDBFWithColInfo without column information.
VRQ_API bool WriteDBF(VRQ_State* L, const char* path, TObject* table);
// Writes the table of records; colInfo may be null. False for a table that
// is not 0 .. n-1 of row tables keyed by strings, for bad column
// information, for nil in a binary field, or when the file cannot be
// written (rows before a failing one stay in the file).
VRQ_API bool WriteDBFWithColInfo(VRQ_State* L, const char* path, TObject* table, TObject* colInfo);

// The most cells a DBF import may make (default 50,000,000); 0 restores the
// default. Returns the previous cap.
VRQ_API uint64_t VRQ_SetMaxDbfCells(uint64_t cells);
VRQ_API uint64_t VRQ_GetMaxDbfCells(void);

VRQ_EXTERN_C_END
