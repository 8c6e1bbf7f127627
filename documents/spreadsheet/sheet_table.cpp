#include "documents/spreadsheet/sheet_table.h"

#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "text/date_serial.h"

namespace vrq_documents {

namespace {

// The NaN that 0.0 / 0.0 gives on this machine.
double DivisionNaN() {
    volatile double zero = 0.0;
    return zero / zero;
}

// A number as an int32 key, truncated; values outside int32 saturate and NaN
// gives 0 instead of undefined conversions.
int TruncatedKey(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

double DateNumber(const CellDateTime& d) {
    const double day = VR_EncodeDate(static_cast<std::uint16_t>(d.year), static_cast<std::uint16_t>(d.month),
                                     static_cast<std::uint16_t>(d.day));
    const double time =
        (d.hour * 3600.0 + d.minute * 60.0 + d.second + d.microsecond / 1e6) / 86400.0;
    return day + time;
}

// How a cell names an entry: an integer, or a text (NUL-terminated in the
// grid's store).
struct Key {
    bool integer;
    int number;
    const char* text;
    std::uint32_t length;
};

Key KeyOf(const SheetGrid& grid, const GridCell& cell) {
    if (cell.type == kCellNumber || cell.type == kCellBoolean) return {true, TruncatedKey(cell.number), nullptr, 0};
    // A cell without text (an empty one) refers to no text of the store:
    // its offset is not to be followed.
    if (cell.textLength == 0) return {false, 0, "", 0};
    return {false, 0, grid.CStrOf(cell), cell.textLength};
}

bool GivesValue(const GridCell& cell) { return cell.type >= kCellBoolean && cell.type <= kCellFormulaText; }

// One grid cell into a value (grids hold no date cells); XlsCell2VrCell
// comes here too.
void GridCellToValue(VRQ_State* L, TObject* target, const SheetGrid& grid, const GridCell& cell) {
    switch (cell.type) {
        case kCellEmpty:
            VRQ_SetType(L, target, VT_NIL);
            break;
        case kCellBoolean:
            VRQ_SetInt(L, target, cell.number > 0.0 ? 1 : 0);
            break;
        case kCellError:
            ErrToObj(L, target, CellToError(std::string(grid.TextOf(cell))));
            break;
        case kCellText:
        case kCellSharedText:
        case kCellFormulaText:
            lvalue::SetStringEx(L, target, grid.CStrOf(cell), cell.textLength);
            break;
        case kCellNumber:
            VRQ_SetReal(L, target, cell.number);
            break;
        default:
            break;
    }
}

}  // namespace

}  // namespace vrq_documents

XlsErr CellToError(const std::string& text) {
    for (int code = 1; code < 8; ++code) {
        if (text == xlsErrString[code]) return static_cast<XlsErr>(code);
    }
    return kXlsErrNone;
}

void ErrToObj(VRQ_State* L, TObject* target, XlsErr code) {
    using vrq_documents::DivisionNaN;
    if (code == kXlsErrDiv0) {
        VRQ_SetReal(L, target, std::numeric_limits<double>::infinity());
    } else if (code == kXlsErrNum) {
        VRQ_SetReal(L, target, DivisionNaN());
    } else {
        VRQ_SetReal(L, target, VRQ_CVErr(code));
    }
}

XlsErr NonFiniteToErr(double v) {
    if (std::isinf(v)) return kXlsErrDiv0;
    const int64_t code = VRQ_CVErrGet(v);
    return code >= 1 && code <= 7 ? static_cast<XlsErr>(code) : kXlsErrNum;
}

void XlsCell2VrCell(VRQ_State* L, TObject* target, const cellItem& cell) {
    using namespace vrq_documents;
    if (cell.type == kCellDate) return VRQ_SetReal(L, target, DateNumber(cell.dateTime));
    CellStore one;
    GridCell g;
    if (cell.type == kCellError || cell.type == kCellText || cell.type == kCellSharedText ||
        cell.type == kCellFormulaText) {
        g = one.Text(cell.type, cell.text);
    } else {
        g.type = cell.type;
        g.number = cell.number;
    }
    GridCellToValue(L, target, one, g);
}

void Data2VrTable(VRQ_State* L, TObject* result, const vrq_documents::SheetGrid& grid, std::size_t rows,
                  std::size_t cols, bool header, bool index, bool single) {
    using namespace vrq_documents;
    VRQ_ForceTable(L, result, static_cast<std::uint32_t>(std::min<std::size_t>(rows, UINT32_MAX)));
    if (rows == 0 || cols == 0) return;
    const std::size_t firstRow = header ? 1 : 0;
    auto at = [&](std::size_t r, std::size_t c) -> const GridCell& { return grid.cells[r * cols + c]; };

    if (single) {
        int k = 0;
        for (std::size_t r = firstRow; r < rows; ++r) {
            GridCellToValue(L, VRQ_HashSetItemInt(L, result, k++), grid, at(r, 0));
        }
        return;
    }

    // Column keys, made once; texts become interned keys of the state.
    const std::size_t firstCol = index ? 1 : 0;
    std::vector<TObject> columns(cols - firstCol);
    std::uint32_t textKeys = 0;
    for (std::size_t c = firstCol; c < cols; ++c) {
        const Key key = header ? KeyOf(grid, at(0, c)) : Key{true, static_cast<int>(c - firstCol), nullptr, 0};
        TObject* k = &columns[c - firstCol];
        if (key.integer) {
            VRQ_SetIntIndex(L, k, key.number);
        } else if (!lvalue::SetStringIndexEx(L, k, key.text, key.length)) {
            throw std::bad_alloc();
        } else {
            ++textKeys;
        }
    }
    const std::uint32_t slots = static_cast<std::uint32_t>(std::min<std::size_t>(cols, UINT32_MAX));

    int kept = 0;
    for (std::size_t r = firstRow; r < rows; ++r) {
        TObject* row = nullptr;
        if (index) {
            const Key key = KeyOf(grid, at(r, 0));
            row = key.integer ? VRQ_HashSetItemInt(L, result, key.number) : VRQ_HashSetItemSZString(L, result, key.text);
        } else {
            // A row whose values would all be nil is not kept; building it
            // straight into its place gives the same table as building it
            // apart and copying it in.
            bool any = false;
            for (std::size_t c = firstCol; c < cols && !any; ++c) any = GivesValue(at(r, c));
            if (!any) continue;
            row = VRQ_HashSetItemInt(L, result, kept++);
        }
        VRQ_ForceTableSized(L, row, slots, textKeys);
        Hash* t = row->value.h;
        for (std::size_t c = firstCol; c < cols; ++c) {
            GridCellToValue(L, VRQ_HashSet(L, t, &columns[c - firstCol]), grid, at(r, c));
        }
    }
}
