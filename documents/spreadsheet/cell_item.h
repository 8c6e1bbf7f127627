// One cell of a spreadsheet grid, the grid itself, the import options, and
// the error-value codes shared by the spreadsheet import, export and sheet
// classes. A grid lies row after row: cell (r, c) is r * cols + c, and every
// row holds exactly cols cells. Texts are GBK.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The import options, the cell record and the error codes are the names a
// host of the module knows; they stand at global scope. The grid's own
// records are the module's.

struct ImportOptions {
    bool header = false;  // the first row holds the column keys
    bool index = false;   // the first column holds the row keys
    bool single = false;  // one-dimensional table of the first column
    bool unicode = false; // passed through for the helper program
};

// Error-value codes and their texts (index 0: not an error text).
enum XlsErr : std::int32_t {
    kXlsErrNone = 0,
    kXlsErrNull = 1,
    kXlsErrDiv0 = 2,
    kXlsErrValue = 3,
    kXlsErrRef = 4,
    kXlsErrName = 5,
    kXlsErrNum = 6,
    kXlsErrNA = 7,
};
inline constexpr const char* xlsErrString[8] = {"",       "#NULL!", "#DIV/0!", "#VALUE!",
                                                 "#REF!", "#NAME?", "#NUM!",   "#N/A!"};

namespace vrq_documents {

// Cell kinds.
enum CellType : std::int32_t {
    kCellEmpty = 0,
    kCellBoolean = 1,
    kCellDate = 2,
    kCellError = 3,
    kCellText = 4,
    kCellNumber = 5,
    kCellSharedText = 6,
    kCellFormulaText = 7,
};

struct CellDateTime {
    std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
};

// A cell as a grid stores it: the kind, the number, and the text as an
// offset and length into the grid's text store (each text there is followed
// by a NUL). Dates are not among the kinds the workbook readers give.
struct GridCell {
    std::int32_t type = kCellEmpty;
    std::uint32_t textLength = 0;
    std::uint64_t textOffset = 0;
    double number = 0.0;
};

// Cells and their texts, kept compact: a sheet of a million cells takes
// about 24 MB besides its texts.
struct CellStore {
    std::vector<GridCell> cells;
    std::string texts;

    // Stores text and returns a cell of the kind that refers to it.
    GridCell Text(std::int32_t type, std::string_view text) {
        GridCell c;
        c.type = type;
        c.textOffset = texts.size();
        c.textLength = static_cast<std::uint32_t>(text.size());
        texts.append(text);
        texts.push_back('\0');
        return c;
    }
    std::string_view TextOf(const GridCell& c) const { return {texts.data() + c.textOffset, c.textLength}; }
    const char* CStrOf(const GridCell& c) const { return texts.data() + c.textOffset; }
};

// A rectangular grid: cell (r, c) is cells[r * cols + c].
using SheetGrid = CellStore;

// The most cells a grid may hold (rows times columns, checked before the
// grid is made); 0 restores the default of 10,000,000. Returns the previous.
std::uint64_t SetMaxSheetCells(std::uint64_t cells);
std::uint64_t GetMaxSheetCells();

}  // namespace vrq_documents

// One cell with its value, as XlsCell2VrCell takes it.
struct cellItem {
    std::int32_t type = vrq_documents::kCellEmpty;
    double number = 0.0;                   // a number, or 0.0/1.0 for a boolean
    vrq_documents::CellDateTime dateTime;  // a date cell
    std::string text;                      // text, formula text or error text (GBK)
    bool converted = false;                // text is already GBK
};
