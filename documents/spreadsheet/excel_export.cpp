/*
 * Writes a runtime table of rows as a workbook with one sheet. VRQ_ExportObjExcel has LoadVrTable
 * flatten the table into a grid, with CellOfValue turning keys and field values into cells, and
 * WriteGrid then passes the grid to the .xlsx or the BIFF8 writer. The grid is complete before a
 * directory or file is created, so a table that yields no rows leaves the disk untouched. Cells
 * refer to their texts by offset, so they mean nothing without the store they were made with.
 */
#include "documents/spreadsheet/excel_export.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "documents/files/replacement_file.h"
#include "documents/spreadsheet/biff8_writer.h"
#include "documents/spreadsheet/sheet_table.h"
#include "documents/spreadsheet/workbook_kind.h"
#include "documents/spreadsheet/xlsx_grid_writer.h"
#include "runtime/alloc.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/vrqv2g.h"
#include "services/beneath_open.h"
#include "text/charset.h"
#include "textio/path_expand.h"

namespace vrq_documents {

namespace {

// Frees the key arrays and the gathered field table on every path.
struct Keys {
    VRQ_State* L;
    TObject** rows = nullptr;
    uint64_t rowCount = 0;
    TObject** fields = nullptr;
    uint64_t fieldCount = 0;
    TObject fieldTable{};
    // Set to nil first, so that the destructor has a defined value to release even when an
    // exception comes before VRQ_GetFields has filled it.
    explicit Keys(VRQ_State* state) : L(state) { fieldTable.tag = VT_NIL; }
    ~Keys() {
        VRQ_Free(rows);
        VRQ_Free(fields);
        VRQ_FreeObjectContent(L, &fieldTable);
    }
};

// Both kinds write the error cells that infinities and NaNs become.
bool WriteGrid(const SheetGrid& grid, std::size_t rows, std::size_t cols, bool xlsx, const char* path) {
    if (xlsx) return WriteXlsxGrid(grid, rows, cols, path);
    Biff8SheetOptions options;
    // The option is off by default, and WriteXls would then leave the error cells out of the
    // sheet.
    options.errorCells = true;
    return WriteXls(grid, rows, cols, path, options);
}

}  // namespace

// Puts any text into store but does not append the cell itself; the caller pushes it onto cells,
// and the order of those pushes is what gives the cell its row and column.
GridCell CellOfValue(CellStore& store, const TObject* v) {
    GridCell cell;
    switch (v->tag) {
        case VT_INT:
            cell.type = kCellNumber;
            cell.number = v->value.i;
            break;
        case VT_INT64:
            cell.type = kCellNumber;
            // A double holds integers exactly up to 2^53; beyond that the value is rounded, so
            // 9007199254740993 becomes 9007199254740992.
            cell.number = static_cast<double>(v->value.i64);
            break;
        case VT_DOUBLE: {
            const double d = v->value.d;
            if (std::isfinite(d)) {
                cell.type = kCellNumber;
                cell.number = d;
            } else {
                cell = store.Text(kCellError, xlsErrString[NonFiniteToErr(d)]);
            }
            break;
        }
        case VT_STRING:
            if (v->value.s) {
                const int32_t len = v->aux.len;
                // A positive length counts the closing NUL, so "abc" with length 4 gives 3
                // characters. Otherwise the text is measured up to its NUL.
                cell = store.Text(kCellText, len > 0 ? std::string_view(v->value.s, static_cast<std::size_t>(len - 1))
                                                     : std::string_view(v->value.s));
            } else {
                cell = store.Text(kCellText, {});
            }
            break;
        case VT_LSTR:
            cell = store.Text(kCellText, v->value.ls ? std::string_view(v->value.ls->str, v->value.ls->len)
                                                     : std::string_view());
            break;
        case VT_WSTRING:
            cell = store.Text(kCellText, v->value.ws ? vrqv2g::Char16ToString(v->value.ws, 0) : std::string());
            break;
        default:
            break;  // nil and everything else: empty
    }
    return cell;
}

}  // namespace vrq_documents

void LoadVrTable(VRQ_State* L, TObject* value, vrq_documents::SheetGrid& grid, std::size_t& rows, std::size_t& cols,
                 bool header, bool index) {
    using namespace vrq_documents;
    Keys keys(L);
    VRQ_GetIndexes(L, value, &keys.rows, &keys.rowCount, true);
    VRQ_GetFields(L, value, &keys.fieldTable, &keys.fields, &keys.fieldCount, true, false);
    // Two rows of three fields with both header and index give rows = 3 and cols = 4: 12 cells,
    // with the first row's key at position 1 * 4 + 0 = 4.
    rows = static_cast<std::size_t>(keys.rowCount) + (header ? 1 : 0);
    cols = static_cast<std::size_t>(keys.fieldCount) + (index ? 1 : 0);
    grid.cells.clear();
    grid.cells.reserve(rows * cols);
    if (header) {
        if (index) grid.cells.push_back(grid.Text(kCellText, "INDEX"));
        for (uint64_t f = 0; f < keys.fieldCount; ++f) grid.cells.push_back(CellOfValue(grid, keys.fields[f]));
    }
    Hash* table = value->value.h;
    for (uint64_t r = 0; r < keys.rowCount; ++r) {
        if (index) grid.cells.push_back(CellOfValue(grid, keys.rows[r]));
        const TObject* row = VRQ_HashGet(L, table, keys.rows[r]);
        for (uint64_t f = 0; f < keys.fieldCount; ++f) {
            // A row that is not a table still gets one empty cell per field; with fewer, every
            // later cell would shift out of its column.
            grid.cells.push_back(row->tag == VT_TABLE ? CellOfValue(grid, VRQ_HashGet(L, row->value.h, keys.fields[f]))
                                                      : GridCell{});
        }
    }
}

bool VRQ_ExportObjExcel(int32_t type, VRQ_State* L, TObject* value, const char* path, int32_t*, bool header, bool index) {
    using namespace vrq_documents;
    if (!L || !value || !path || !*path || value->tag != VT_TABLE) return false;
    try {
        SheetGrid grid;
        std::size_t rows = 0, cols = 0;
        LoadVrTable(L, value, grid, rows, cols, header, index);
        if (rows == 0) return false;
        // A file held by descriptor is already a fresh file that its caller
        // renames into place once written.
        if (IsDescriptorPath(path)) {
            return WriteGrid(grid, rows, cols, IsXlsxTarget(path, true, type), path);
        }
        std::string dir(path);
        // Must come before file.Create(), since the temporary file is made in the target's own
        // directory. The call takes a writable buffer, hence the copy of path.
        VRQ_ForceDirectoriesForFile(dir.data());
        // Decided from the target's name, because the writer is given only the temporary one.
        const bool xlsx = IsXlsxName(path);

        // Written beside the target under a fresh name, renamed over it when complete.
        ReplacementFile file(path);
        if (!file.Create()) return false;
        // The order matters: Commit replaces the target and is reached only when the whole
        // workbook was written.
        return WriteGrid(grid, rows, cols, xlsx, file.Path().c_str()) && file.Commit();
    } catch (...) {
        return false;
    }
}
