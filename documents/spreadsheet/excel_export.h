// The spreadsheet export handler: a VRQ table of rows into one worksheet, in
// the shape of the import/export registry's export functions. A name ending
// in ".xlsx" gets an .xlsx workbook (xlsx_grid_writer.h, sheet "Sheet1"),
// every other name an Excel 97-2003 workbook (biff8_writer.h, sheet
// "sheet1"). Both write the error cells of infinities and NaNs.
//
// Any thread; each call builds and releases its own grid and workbook. The
// workbook is written beside the target under a temporary name and renamed
// over it only once complete, so a failed export leaves an existing file as
// it was. Nothing throws out of the entry.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

#ifdef __cplusplus
#include <cstddef>

#include "documents/spreadsheet/cell_item.h"

namespace vrq_documents {

// One value as a cell: numbers, texts (GBK), error cells for infinities and
// NaNs (their error text), nil and everything else empty.
GridCell CellOfValue(CellStore& store, const TObject* value);

}  // namespace vrq_documents

// Flattens a table of rows into an empty grid: rows in key order (string
// keys as inserted, then integer keys ascending), columns the first row's
// fields; header adds the row of field names (after "INDEX" with index),
// index the column of row keys.
void LoadVrTable(VRQ_State* L, TObject* value, vrq_documents::SheetGrid& grid, std::size_t& rows, std::size_t& cols,
                 bool header, bool index);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// type tells the kind of a file held by descriptor ("/proc/self/fd/N"): 7
// (a ".xls" name) an Excel 97-2003 workbook, any other code .xlsx. rowOrder
// is not consulted.
VRQ_API bool VRQ_ExportObjExcel(int32_t type, VRQ_State* L, TObject* value, const char* path, int32_t* rowOrder,
                                bool header, bool index);

VRQ_EXTERN_C_END
