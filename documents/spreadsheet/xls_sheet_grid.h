// Laying an Excel 97-2003 sheet's cells out as a rectangular grid: every
// row and column up to the last that any cell record reaches, blanks
// included, with no header widening and no trimming (the table shaping
// drops empty rows later unless rows are keyed). Pure; any thread.
#pragma once

#include <cstddef>

#include "documents/spreadsheet/cell_item.h"
#include "documents/spreadsheet/xlsx_workbook.h"

// Fills an empty grid from a sheet's cells, taking over their texts. False
// (the grid left empty) when the grid would pass GetMaxSheetCells().
bool xlsSheet2Data(vrq_documents::SheetCells&& sheet, vrq_documents::SheetGrid& grid, std::size_t& rows,
                   std::size_t& cols);
