#include "documents/spreadsheet/sheet_table.h"

#include <cmath>
#include <limits>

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

// How a cell names an entry.
struct Key {
    bool integer;
    int number;
    const std::string* text;
};

Key KeyOf(const cellItem& cell) {
    switch (cell.type) {
        case kCellDate:
            return {true, TruncatedKey(VR_EncodeDate(static_cast<std::uint16_t>(cell.dateTime.year),
                                                     static_cast<std::uint16_t>(cell.dateTime.month),
                                                     static_cast<std::uint16_t>(cell.dateTime.day))),
                    nullptr};
        case kCellNumber:
        case kCellBoolean:
            return {true, TruncatedKey(cell.number), nullptr};
        default:
            return {false, 0, &cell.text};
    }
}

bool GivesValue(const cellItem& cell) { return cell.type >= kCellBoolean && cell.type <= kCellFormulaText; }

}  // namespace

XlsErr CellToError(const std::string& text) {
    for (int code = 1; code < 8; ++code) {
        if (text == xlsErrString[code]) return static_cast<XlsErr>(code);
    }
    return kXlsErrNone;
}

void ErrToObj(VRQ_State* L, TObject* target, XlsErr code) {
    if (code == kXlsErrDiv0) {
        VRQ_SetReal(L, target, std::numeric_limits<double>::infinity());
    } else if (code == kXlsErrNum) {
        VRQ_SetReal(L, target, DivisionNaN());
    } else {
        VRQ_SetReal(L, target, VRQ_CVErr(code));
    }
}

void XlsCell2VrCell(VRQ_State* L, TObject* target, const cellItem& cell) {
    switch (cell.type) {
        case kCellEmpty:
            VRQ_SetType(L, target, VT_NIL);
            break;
        case kCellBoolean:
            VRQ_SetInt(L, target, cell.number > 0.0 ? 1 : 0);
            break;
        case kCellDate:
            VRQ_SetReal(L, target, DateNumber(cell.dateTime));
            break;
        case kCellError:
            ErrToObj(L, target, CellToError(cell.text));
            break;
        case kCellText:
        case kCellSharedText:
        case kCellFormulaText:
            VRQ_SetStringEx(L, target, cell.text.data(), static_cast<std::int64_t>(cell.text.size()));
            break;
        case kCellNumber:
            VRQ_SetReal(L, target, cell.number);
            break;
        default:
            break;
    }
}

void Data2VrTable(VRQ_State* L, TObject* result, SheetGrid& grid, std::size_t rows, std::size_t cols,
                  bool header, bool index, bool single) {
    VRQ_ForceTable(L, result, static_cast<std::uint32_t>(std::min<std::size_t>(rows, UINT32_MAX)));
    if (rows == 0 || cols == 0) return;
    const std::size_t firstRow = header ? 1 : 0;
    auto at = [&](std::size_t r, std::size_t c) -> const cellItem& { return grid[r * cols + c]; };

    if (single) {
        int k = 0;
        for (std::size_t r = firstRow; r < rows; ++r) XlsCell2VrCell(L, VRQ_HashSetItemInt(L, result, k++), at(r, 0));
        return;
    }

    // Column keys, made once.
    const std::size_t firstCol = index ? 1 : 0;
    std::vector<Key> columns;
    columns.reserve(cols - firstCol);
    for (std::size_t c = firstCol; c < cols; ++c) {
        columns.push_back(header ? KeyOf(at(0, c)) : Key{true, static_cast<int>(c - firstCol), nullptr});
    }
    const std::uint32_t slots = static_cast<std::uint32_t>(std::min<std::size_t>(cols, UINT32_MAX));

    int kept = 0;
    for (std::size_t r = firstRow; r < rows; ++r) {
        TObject* row = nullptr;
        if (index) {
            const Key key = KeyOf(at(r, 0));
            row = key.integer ? VRQ_HashSetItemInt(L, result, key.number)
                              : VRQ_HashSetItemSZString(L, result, key.text->c_str());
        } else {
            // A row whose values would all be nil is not kept; building it
            // straight into its place gives the same table as building it
            // apart and copying it in.
            bool any = false;
            for (std::size_t c = firstCol; c < cols && !any; ++c) any = GivesValue(at(r, c));
            if (!any) continue;
            row = VRQ_HashSetItemInt(L, result, kept++);
        }
        VRQ_ForceTable(L, row, slots);
        for (std::size_t c = firstCol; c < cols; ++c) {
            const Key& key = columns[c - firstCol];
            TObject* slot = key.integer ? VRQ_HashSetItemInt(L, row, key.number)
                                        : VRQ_HashSetItemSZStringEx(L, row, key.text->data(),
                                                                    static_cast<int>(key.text->size()));
            XlsCell2VrCell(L, slot, at(r, c));
        }
    }
}

}  // namespace vrq_documents
