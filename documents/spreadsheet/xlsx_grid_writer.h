// Writing a grid as an .xlsx workbook of one sheet, "Sheet1", without
// formats: the package's fixed parts (xlsx_package_parts.h), the core
// properties stamped with the time of writing, and the sheet's cells as
// inline texts, numbers and error cells, each part a deflated zip entry
// (minizip). The layout is the one libxlsxwriter gives such a workbook in
// its constant-memory mode, byte for byte, wherever that layout keeps the
// value; where it did not, the writer keeps it:
// - a number is written as printf's "%.16G" writes it when that text reads
//   back as the same double, else in the fewest digits that do (17 at most,
//   in the same layout), and negative zero as -0.0, so that readers that
//   tell integers from reals keep its sign; always with a point, whatever
//   the locale;
// - a text is escaped as the format says: control characters other than
//   tab and line feed (NUL included) as _xHHHH_, and the underscore that
//   would begin such an escape in the text itself as _x005F_, so that a
//   reader decoding the escapes gives the text back;
// - an error cell is the format's error cell (t="e") of its error value.
// Empty cells and empty texts are not written. A grid beyond the format's
// limits (1,048,576 rows, 16,384 columns, 32,767 characters in one text) is
// refused, and so is a sheet part that reaches 4 GiB.
//
// Pure functions over their arguments; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "documents/spreadsheet/cell_item.h"

namespace vrq_documents {

// Writes the grid (rows x cols cells) to path, created or truncated. False
// when the grid passes a limit or the file cannot be written; what was
// written then stays for the caller to remove.
bool WriteXlsxGrid(const SheetGrid& grid, std::size_t rows, std::size_t cols, const char* path);

// The text of a finite double as a cell holds it (see above); buf must hold
// 32 characters.
std::string_view XlsxNumberText(double value, char* buf);
// The text of a finite double in the fewest digits that read back as it,
// in the layout above, negative zero as -0.0; buf must hold 32 characters.
std::string_view XlsxShortestNumberText(double value, char* buf);
// Appends a UTF-8 text escaped for a cell's t element: with the format's
// escapes above, and the markup's ('&', '<' and '>') unless markup is false
// (for a writer that escapes those itself).
void AppendXlsxText(std::string& out, std::string_view utf8, bool markup = true);

}  // namespace vrq_documents
