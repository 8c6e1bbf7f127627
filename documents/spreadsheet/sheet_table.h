// Shaping a spreadsheet grid into a VRQ table: the header row gives the
// column keys, the first column the row keys, or one column gives a
// one-dimensional table; each cell becomes nil, an int32 truth value, a day
// number, an error value, a text or a real. Any thread, on the caller's
// state and values.
#pragma once

#include <cstddef>
#include <string>

#include "documents/spreadsheet/cell_item.h"
#include "runtime/lobject.h"

// The code of an error text ("#DIV/0!" 2 ...), 0 when it is none.
XlsErr CellToError(const std::string& text);
// +infinity for "#DIV/0!", the quiet NaN for "#NUM!", else the error value
// carrying the code.
void ErrToObj(VRQ_State* L, TObject* target, XlsErr code);
// The other way: the code a double that is no finite number is written
// with, "#DIV/0!" for an infinity, the code a NaN carries when it is one
// (1 to 7), else "#NUM!".
XlsErr NonFiniteToErr(double v);
// One cell into one value; an unknown kind leaves the value alone.
void XlsCell2VrCell(VRQ_State* L, TObject* target, const cellItem& cell);
// Replaces result with the table of the grid. Rows without index whose
// values are all nil are dropped; with index, equal row keys share a row.
void Data2VrTable(VRQ_State* L, TObject* result, const vrq_documents::SheetGrid& grid, std::size_t rows,
                  std::size_t cols, bool header, bool index, bool single);
