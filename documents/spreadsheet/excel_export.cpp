#include "documents/spreadsheet/excel_export.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <xlsxwriter.h>

#include "documents/files/replacement_file.h"
#include "documents/spreadsheet/biff8_writer.h"
#include "documents/spreadsheet/workbook_kind.h"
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
    explicit Keys(VRQ_State* state) : L(state) { fieldTable.tag = VT_NIL; }
    ~Keys() {
        VRQ_Free(rows);
        VRQ_Free(fields);
        VRQ_FreeObjectContent(L, &fieldTable);
    }
};


bool Written(const GridCell& c) {
    return c.type == kCellNumber || c.type == kCellText || c.type == kCellSharedText || c.type == kCellFormulaText;
}

// Writes the grid to path as one worksheet; false when any cell or the file
// cannot be written. With a header row or an index column (keys are numbers
// or texts) the grid has a written cell as soon as it has a column.
bool WriteXlsx(const SheetGrid& grid, std::size_t rows, std::size_t cols, bool keyed, const char* path) {
    // Rows go to disk as they are written. Only when some cell is written:
    // the library keeps the temporary file of a sheet without cells open.
    bool anyCell = keyed && cols != 0;
    for (std::size_t i = 0; !anyCell && i < grid.cells.size(); ++i) anyCell = Written(grid.cells[i]);
    lxw_workbook_options options{};
    options.constant_memory = anyCell ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* book = workbook_new_opt(path, &options);
    if (!book) return false;
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);  // "Sheet1"
    bool ok = sheet != nullptr;
    std::string utf8;
    for (std::size_t r = 0; ok && r < rows; ++r) {
        for (std::size_t c = 0; ok && c < cols; ++c) {
            const GridCell& cell = grid.cells[r * cols + c];
            if (r > LXW_ROW_MAX - 1 || c > LXW_COL_MAX - 1) {
                ok = false;
            } else if (cell.type == kCellNumber) {
                ok = worksheet_write_number(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), cell.number,
                                            nullptr) == LXW_NO_ERROR;
            } else if (cell.type == kCellText || cell.type == kCellSharedText || cell.type == kCellFormulaText) {
                utf8 = MultiToUTF8(grid.CStrOf(cell), static_cast<int>(cell.textLength));
                if (cell.textLength != 0 && utf8.empty()) utf8.assign(grid.TextOf(cell));
                ok = worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                            utf8.c_str(), nullptr) == LXW_NO_ERROR;
            }
        }
    }
    // The workbook is written (and freed) on close, even after a failed cell.
    const bool closed = workbook_close(book) == LXW_NO_ERROR;
    return ok && closed;
}

}  // namespace

GridCell CellOfValue(CellStore& store, const TObject* v) {
    GridCell cell;
    switch (v->tag) {
        case VT_INT:
            cell.type = kCellNumber;
            cell.number = v->value.i;
            break;
        case VT_INT64:
            cell.type = kCellNumber;
            cell.number = static_cast<double>(v->value.i64);
            break;
        case VT_DOUBLE: {
            const double d = v->value.d;
            if (std::isfinite(d)) {
                cell.type = kCellNumber;
                cell.number = d;
            } else if (std::isinf(d)) {
                cell = store.Text(kCellError, xlsErrString[kXlsErrDiv0]);
            } else {
                const int64_t code = VRQ_CVErrGet(d);
                cell = store.Text(kCellError, xlsErrString[code >= 1 && code <= 7 ? static_cast<int>(code) : static_cast<int>(kXlsErrNum)]);
            }
            break;
        }
        case VT_STRING:
            if (v->value.s) {
                const int32_t len = v->aux.len;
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
            return IsXlsxTarget(path, true, type) ? WriteXlsx(grid, rows, cols, header || index, path)
                                                  : WriteXls(grid, rows, cols, path);
        }
        std::string dir(path);
        VRQ_ForceDirectoriesForFile(dir.data());
        const bool xlsx = IsXlsxName(path);

        // Written beside the target under a fresh name, renamed over it when complete.
        ReplacementFile file(path);
        if (!file.Create()) return false;
        const bool written = xlsx ? WriteXlsx(grid, rows, cols, header || index, file.Path().c_str())
                                  : WriteXls(grid, rows, cols, file.Path().c_str());
        return written && file.Commit();
    } catch (...) {
        return false;
    }
}
