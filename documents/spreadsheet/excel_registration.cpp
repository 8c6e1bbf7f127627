/*
 * Offers the import/export registry two alternative pairs of "xls" records, each pair covering
 * code 1 and kXlsTypeCode. The pairs differ only in the import function, and both public functions
 * go through Register.
 */
#include "documents/spreadsheet/excel_registration.h"

#include "documents/spreadsheet/excel_export.h"
#include "documents/spreadsheet/excel_import.h"
#include "documents/spreadsheet/excel_import_program.h"
#include "documents/spreadsheet/workbook_kind.h"
#include "library/import_export.h"

namespace {

// Static storage keeps the addresses handed to the registry valid for the life of the process.
VRQImpExpMan g_in_process{1, "xls", VRQ_ExportObjExcel, nullptr, VRQ_ImportObjExcel, nullptr};
VRQImpExpMan g_helper_program{1, "xls", VRQ_ExportObjExcel, nullptr, VRQ_ImportObjExcelWrap, nullptr};
VRQImpExpMan g_in_process_xls{vrq_documents::kXlsTypeCode, "xls", VRQ_ExportObjExcel, nullptr, VRQ_ImportObjExcel,
                              nullptr};
VRQImpExpMan g_helper_program_xls{vrq_documents::kXlsTypeCode, "xls", VRQ_ExportObjExcel, nullptr,
                                  VRQ_ImportObjExcelWrap, nullptr};

// Code 1's answer: the record of code 7 follows it, first come first kept.
int32_t Register(VRQImpExpMan* xlsx, VRQImpExpMan* xls) {
    const int32_t stored = VRQ_RegisterImpExp(1, xlsx);
    // This result is dropped, so a caller that gets 1 knows only that code 1 was stored.
    VRQ_RegisterImpExp(vrq_documents::kXlsTypeCode, xls);
    return stored;
}

}  // namespace

int32_t VRQ_RegisterExcelImpExpNoWrap() { return Register(&g_in_process, &g_in_process_xls); }

int32_t VRQ_RegisterExcelImpExp() { return Register(&g_helper_program, &g_helper_program_xls); }
