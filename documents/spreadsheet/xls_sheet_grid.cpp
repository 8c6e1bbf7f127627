/*
 * Turns a sheet's sparse rows into a dense grid, row after row, by filling it with blank cells and
 * copying those present to their places; the texts are moved, so the sheet gives them up.
 */
#include "documents/spreadsheet/xls_sheet_grid.h"

bool xlsSheet2Data(vrq_documents::SheetCells&& sheet, vrq_documents::SheetGrid& grid, std::size_t& rows,
                   std::size_t& cols) {
    using namespace vrq_documents;
    grid.cells.clear();
    grid.texts.clear();
    rows = 0;
    cols = 0;
    const std::uint64_t r = sheet.rowCount, c = sheet.colCount;
    if (r == 0 || c == 0) return true;
    // Dividing avoids the overflow that r * c could have.
    if (r > GetMaxSheetCells() / c) return false;
    grid.texts = std::move(sheet.store.texts);
    grid.cells.assign(static_cast<std::size_t>(r * c), GridCell{});
    for (const SheetRow& row : sheet.rows) {
        // Rows and columns count from 1: with 5 columns, row 2, column 3 lands at 5 + 3 - 1 = 7.
        const std::size_t base = static_cast<std::size_t>((row.number - 1) * c);
        for (std::size_t i = row.first; i < row.first + row.count; ++i)
            grid.cells[base + sheet.columns[i] - 1] = sheet.store.cells[i];
    }
    rows = static_cast<std::size_t>(r);
    cols = static_cast<std::size_t>(c);
    return true;
}
