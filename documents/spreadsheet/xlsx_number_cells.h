// The numbers of a worksheet's cells, written again into the sheet part the
// .xlsx writer's library made of it: the library prints a number with 16
// significant digits and the decimal separator of the thread's locale, so
// the value of each number cell is written anew from the model, in the
// fewest digits that read back as it, with a point (XlsxShortestNumberText);
// a number that is not finite becomes the error cell the table export
// writes for it (NonFiniteToErr), keeping its formula. Other cells pass as
// the library wrote them.
//
// Pure functions; any thread. The edit refers to the sheet, which must
// outlive it.
#pragma once

#include "documents/spreadsheet/workbook_model.h"
#include "documents/spreadsheet/zip_tag_edit.h"

namespace vrq_documents {

// The edit of the cells ("c" elements) of the sheet's part.
ElementEdit XlsxNumberCellsEdit(const Worksheet& sheet);
// Whether the edit would change the part: whether the sheet holds a number
// the library, which prints "%.16G" in the "C" locale, writes otherwise.
bool XlsxNumberCellsNeedEdit(const Worksheet& sheet);

}  // namespace vrq_documents
