#include "documents/spreadsheet/excel_registration.h"

#include "documents/spreadsheet/excel_export.h"
#include "documents/spreadsheet/excel_import.h"
#include "documents/spreadsheet/excel_import_program.h"
#include "library/import_export.h"

namespace {

VRQImpExpMan g_in_process{1, "xls", VRQ_ExportObjExcel, nullptr, VRQ_ImportObjExcel, nullptr};
VRQImpExpMan g_helper_program{1, "xls", VRQ_ExportObjExcel, nullptr, VRQ_ImportObjExcelWrap, nullptr};

}  // namespace

int32_t VRQ_RegisterExcelImpExpNoWrap() { return VRQ_RegisterImpExp(1, &g_in_process); }

int32_t VRQ_RegisterExcelImpExp() { return VRQ_RegisterImpExp(1, &g_helper_program); }
