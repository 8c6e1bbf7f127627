#include "documents/spreadsheet/excel_registration.h"

#include "documents/spreadsheet/excel_import.h"
#include "library/import_export.h"

namespace {

// Spreadsheet export is not built yet: exports of code 1 answer false.
VRQImpExpMan g_in_process{1, "xls", nullptr, nullptr, VRQ_ImportObjExcel, nullptr};

}  // namespace

int32_t VRQ_RegisterExcelImpExpNoWrap() { return VRQ_RegisterImpExp(1, &g_in_process); }
