// What the .xlsx writer adds to the parts its library wrote: the workbook's
// calculation id in the workbook part's calcPr (in place of the library's),
// its version as the core properties' version, and the default column width
// of each worksheet that has one in its sheetFormatPr (baseColWidth in whole
// characters, and defaultColWidth as the files store widths when the width
// is not whole). A worksheet without one keeps the library's sheetFormatPr,
// which names neither, and so loads back without one.
//
// Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "documents/spreadsheet/workbook_model.h"
#include "documents/spreadsheet/zip_tag_edit.h"

namespace vrq_documents {

// The edits by part name, for a package whose worksheets the library named
// xl/worksheets/sheet1.xml, sheet2.xml ... in the workbook's order.
std::map<std::string, std::vector<ElementEdit>> XlsxPropertyEdits(const WorkbookModel& book);

}  // namespace vrq_documents
