// Laying a worksheet's stored cells out as a rectangular grid: the header
// row, the narrow-header widening (cells beyond the header's last column
// close up to the left and give the header the names "0", "1", ...), row
// padding, and the trailing empty rows dropped. Pure; any thread.
#pragma once

#include <cstddef>

#include "documents/spreadsheet/cell_item.h"
#include "documents/spreadsheet/xlsx_workbook.h"

// Fills an empty grid from a sheet's cells, taking over their texts. False
// (the grid left empty) when the grid would pass GetMaxSheetCells().
bool Sheet2Data(const ImportOptions& opts, vrq_documents::SheetCells&& sheet, vrq_documents::SheetGrid& grid,
                std::size_t& rows, std::size_t& cols);
