/*
 * Reads one sheet of a workbook into a runtime table. VRQ_ImportObjExcel picks the format, and
 * ImportXlsx or ImportXls then opens the book, resolves the selector to a sheet, flattens that
 * sheet into a grid and has Data2VrTable build the result. Failures take two ways out: a plain
 * false leaves the result as it is at that point, while an exception is logged by the entry, which
 * also sets the result to nil.
 */
#include "documents/spreadsheet/excel_import.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "documents/spreadsheet/biff8_reader.h"
#include "documents/spreadsheet/sheet_grid.h"
#include "documents/spreadsheet/sheet_table.h"
#include "documents/spreadsheet/workbook_kind.h"
#include "documents/spreadsheet/xls_sheet_grid.h"
#include "documents/spreadsheet/xlsx_workbook.h"
#include "runtime/lvalue_access.h"
#include "runtime/runtime_log.h"
#include "services/beneath_open.h"
#include "text/charset.h"

namespace {

using namespace vrq_documents;

// The selector is a pointer that carries either a small number or the address of a sheet name.
// Values from 1 to this bound are taken as numbers, 0 as the default sheet, and the rest are read
// as C strings.
constexpr std::intptr_t kMaxSheetNumber = 10000;


// Sheet numbers count from 1 here, unlike in ImportXls: selector 3 reads index 2, the third sheet,
// where ImportXls would read the fourth. Selector 0 reads the first sheet.
bool ImportXlsx(VRQ_State* L, TObject* result, const char* path, void* selector, const ImportOptions& opts) {
    std::unique_ptr<XlsxWorkbook> book;
    try {
        book = std::make_unique<XlsxWorkbook>(path);
    } catch (const std::exception& e) {
        WriteToLog(fmtstring::format("!!! xlsx open %s error %s", path, e.what()).c_str());
        return false;
    }
    const std::intptr_t s = reinterpret_cast<std::intptr_t>(selector);
    std::size_t sheet = 0;
    if (s >= 1 && s <= kMaxSheetNumber) {
        if (static_cast<std::size_t>(s) > book->SheetCount()) return false;
        sheet = static_cast<std::size_t>(s - 1);
    } else if (s != 0) {
        // The name is converted to UTF-8 for the lookup, whereas ImportXls compares the caller's
        // bytes as they are.
        sheet = book->FindWorksheet(ANSIToUTF8(static_cast<const char*>(selector)));
    } else if (book->SheetCount() == 0) {
        throw PackageError("workbook without sheets");
    }
    SheetGrid grid;
    std::size_t rows = 0, cols = 0;
    if (!Sheet2Data(opts, book->ReadSheet(sheet), grid, rows, cols)) throw PackageError("sheet holds more cells than the limit");
    Data2VrTable(L, result, grid, rows, cols, opts.header, opts.index, opts.single);
    return true;
}

// An Excel 97-2003 workbook. Selector 0 is the sheet marked active; sheet
// numbers count from 0, so 1 is the second sheet; a name that no sheet has
// gives the first sheet.
bool ImportXls(VRQ_State* L, TObject* result, const char* path, void* selector, const ImportOptions& opts) {
    const Biff8Workbook book = Biff8Workbook::Open(path);
    if (book.SheetCount() == 0) throw PackageError("workbook without sheets");
    const std::intptr_t s = reinterpret_cast<std::intptr_t>(selector);
    std::size_t sheet = 0;
    if (s == 0) {
        sheet = book.ActiveSheet();
    } else if (s >= 1 && s <= kMaxSheetNumber) {
        // The number is itself the index, so it must stay below the count: with three sheets, 2 is
        // the last one accepted.
        if (static_cast<std::size_t>(s) >= book.SheetCount()) return false;
        sheet = static_cast<std::size_t>(s);
    } else {
        const char* name = static_cast<const char*>(selector);
        for (std::size_t i = 0; i < book.SheetCount(); ++i) {
            if (std::strcmp(book.SheetName(i).c_str(), name) == 0) {
                sheet = i;
                break;
            }
        }
    }
    SheetCells cells;
    try {
        cells = book.ReadSheet(sheet);
    } catch (const PackageError& e) {
        // A sheet that cannot be parsed ends here with false, so the entry's handler does not run
        // for it.
        WriteToLog(fmtstring::format("Error parsing worksheet: %s", e.what()).c_str());
        return false;
    }
    SheetGrid grid;
    std::size_t rows = 0, cols = 0;
    // The cells are given up to the conversion and must not be used after this call.
    if (!xlsSheet2Data(std::move(cells), grid, rows, cols)) throw PackageError("sheet holds more cells than the limit");
    Data2VrTable(L, result, grid, rows, cols, opts.header, opts.index, opts.single);
    return true;
}

}  // namespace

// The two unnamed pointers are ignored. The handlers cover everything after the null checks, so
// exceptions from opening, reading or building the table end as a log line and false. PackageError
// is caught first because its message can be logged.
bool VRQ_ImportObjExcel(int32_t type, VRQ_State* L, TObject* result, const char* path, void* selector, void*, void*,
                        bool header, bool index, bool single, bool unicode) {
    if (!L || !result || !path) return false;
    const ImportOptions opts{header, index, single, unicode};
    try {
        if (!IsXlsxTarget(path, IsDescriptorPath(path), type)) return ImportXls(L, result, path, selector, opts);
        return ImportXlsx(L, result, path, selector, opts);
    } catch (const PackageError& e) {
        WriteToLog(fmtstring::format("*** VRQ_ImportObjExcel %s error %s! ***", path, e.what()).c_str());
    } catch (...) {
        WriteToLog(fmtstring::format("*** VRQ_ImportObjExcel %s error! ***", path).c_str());
    }
    // A half-made table is not handed back.
    VRQ_SetType(L, result, VT_NIL);
    return false;
}

// Passing 0 restores the default of 10,000,000 cells; the return value is the previous limit,
// which a caller can keep to set it back.
uint64_t VRQ_SetMaxSheetCells(uint64_t cells) { return SetMaxSheetCells(cells); }

void VRQ_SetMaxWorkbookInflate(uint64_t perPart, uint64_t perWorkbook) { SetInflateCaps(perPart, perWorkbook); }
