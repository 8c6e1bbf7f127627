// The workbook model behind the workbook and sheet plug-in classes: sheets
// with titles, cells with values (number, text, truth value, error text,
// formula text; a date is a number marked as one), comments and links, and
// the format properties of cells, rows and columns (fonts, colours, borders,
// alignment, widths, heights, merges, number formats, frozen panes).
//
// Cells are stored sparsely, keyed by (row, column): nothing is ever sized by
// the highest coordinate. Coordinates count from 1 and stay within the
// format's 1,048,576 rows and 16,384 columns; a cell's text holds at most
// 32,767 characters, counted as both formats count them: in UTF-16 units.
// Texts are kept as the caller's bytes (UTF-8 expected; a text that is not
// UTF-8 is taken as GBK when saved).
//
// Saving writes an .xlsx file with libxlsxwriter (values, error values as
// formulas of themselves, formats, row and column properties, merges, frozen
// panes, comments, links; numbers in the fewest digits that read back,
// texts and comments with the format's escapes, in any locale), or an
// Excel 97-2003 file (the same but formulas,
// which keep only their values, and comments). Both carry the workbook's
// version and calculation id and each sheet's default column width. Loading
// reads either back: what was saved comes back as it was, and a file written
// elsewhere gives what the model holds of it (theme colours, gradient fills,
// shared formulas' followers, file links and drawing objects are left out).
//
// Threads: none; one object is used by one thread at a time. Failures that a
// caller asked for (a missing attribute, an unknown sheet, an invalid title)
// throw WorkbookError.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vrq_documents {

class WorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::int64_t kMaxSheetRows = 1048576;
inline constexpr std::int64_t kMaxSheetColumns = 16384;
// UTF-16 units.
inline constexpr std::size_t kMaxCellText = 32767;
inline constexpr std::size_t kMaxSheetTitle = 31;
inline constexpr std::int32_t kDefaultCalcId = 191029;
// A default column width (in characters) a sheet may have.
inline constexpr double kMaxDefaultColumnWidth = 255.0;
// The formats' standard default column width, in whole characters.
inline constexpr int kStandardColumnChars = 8;

// Colours are 0x00BBGGRR: red in the low byte.
using Colour = std::uint32_t;

struct BorderSide {
    int style = 0;  // 0 none, 1 thin ... 13 slant dash-dot
    std::optional<Colour> colour;
};

enum BorderSideIndex { kBorderTop, kBorderLeft, kBorderRight, kBorderBottom, kBorderDiagonal, kBorderSides };

struct CellFormat {
    std::optional<int> horizontal;  // 0 general ... 7 distributed
    std::optional<int> vertical;    // 0 top ... 4 distributed
    std::optional<int> indent;
    std::optional<int> rotation;
    bool wrap = false;
    int pattern = 0;  // 0 none, 1 solid, 2 medium gray ... 18 gray0625
    std::optional<Colour> foreground;
    std::optional<Colour> background;
    std::string numberFormat = "General";
    std::optional<BorderSide> borders[kBorderSides];
    std::string fontName = "Calibri";
    int fontFamily = 2;
    std::optional<Colour> fontColour;
    double fontSize = 11.0;
    int fontStyle = 0;  // bit 0 bold, 1 italic, 2 strikethrough, 3 outline, 4 shadow
    int script = 0;     // 0 normal, 1 subscript, 2 superscript
    int underline = 0;  // 0 none, 1 single, 2 double, 3 single accounting, 4 double accounting
    int protection = 1;  // bit 0 locked, bit 1 hidden
};

inline constexpr int kFontBold = 1, kFontItalic = 2, kFontStrike = 4, kFontOutline = 8, kFontShadow = 16;

enum class CellKind { Empty, Boolean, Number, Error, Text, FormulaText };

struct SheetCell {
    CellKind kind = CellKind::Empty;
    double number = 0.0;    // a number, a date's day number, 0/1 for a truth value
    bool date = false;      // the number is a date
    std::string text;       // text, formula text's value or error text
    std::optional<std::string> formula;
    std::optional<std::string> comment;
    std::string commentAuthor;
    std::optional<std::string> link;
    std::optional<CellFormat> format;

    bool HasValue() const { return kind != CellKind::Empty; }
    // Nothing left worth keeping: no value, formula, comment, link or format.
    bool Blank() const { return !HasValue() && !formula && !comment && !link && !format; }
};

struct RowProps {
    std::optional<double> height;
    bool hidden = false;
};

struct CellRange {
    std::int32_t c1, r1, c2, r2;  // normalised: c1 <= c2, r1 <= r2
    bool operator==(const CellRange&) const = default;
};

class Worksheet {
public:
    explicit Worksheet(std::string title) : title_(std::move(title)) {}

    const std::string& Title() const { return title_; }
    void SetTitle(std::string title) { title_ = std::move(title); }
    // False when another sheet of the workbook holding this one has that
    // title (in any case); a sheet no workbook holds is free to take any.
    bool TitleFree(const std::string& title) const;

    // The cell, or null when nothing is stored there.
    const SheetCell* Find(std::int32_t col, std::int32_t row) const;
    // The cell, made when absent (coordinates already checked).
    SheetCell& At(std::int32_t col, std::int32_t row);
    // Drops a cell that holds nothing any more.
    void Tidy(std::int32_t col, std::int32_t row);
    void ClearValue(std::int32_t col, std::int32_t row);
    const std::map<std::uint64_t, SheetCell>& Cells() const { return cells_; }
    static std::int32_t RowOf(std::uint64_t key) { return static_cast<std::int32_t>(key >> 32); }
    static std::int32_t ColumnOf(std::uint64_t key) { return static_cast<std::int32_t>(key & 0xFFFFFFFFu); }

    RowProps& Row(std::int32_t row) { return rows_[row]; }
    RowProps& Column(std::int32_t col) { return cols_[col]; }
    const RowProps* FindRow(std::int32_t row) const;
    const RowProps* FindColumn(std::int32_t col) const;
    const std::map<std::int32_t, RowProps>& Rows() const { return rows_; }
    const std::map<std::int32_t, RowProps>& Columns() const { return cols_; }

    // Merging a range equal to one merged already changes nothing; an
    // unmerge of a range that is not merged changes nothing.
    void Merge(CellRange r);
    void Unmerge(CellRange r);
    // Many ranges at once, as a file lists them: each kept once, in order.
    void MergeAll(const std::vector<CellRange>& ranges);
    const std::vector<CellRange>& Merges() const { return merges_; }

    // The used range: lowest and highest row and column holding a stored
    // cell; 1 for each on a sheet without cells.
    std::int32_t LowestRow() const;
    std::int32_t HighestRow() const;
    std::int32_t LowestColumn() const;
    std::int32_t HighestColumn() const;

    // Rows and columns moved (stored cells and their properties); cells
    // pushed beyond the last row or column are dropped.
    void DeleteRows(std::int32_t row, std::int32_t count);
    void InsertRows(std::int32_t row, std::int32_t count);
    void DeleteColumns(std::int32_t col, std::int32_t count);
    void InsertColumns(std::int32_t col, std::int32_t count);
    // Values, formulas, comments and formats of the rows first to last.
    void ClearRows(std::int32_t first, std::int32_t last);

    std::optional<std::pair<std::int32_t, std::int32_t>> freeze;  // (column, row) of the top-left free cell
    // In characters, as column widths; none on a new sheet. A sheet saved
    // without one loads back without one, from either kind of file.
    std::optional<double> defaultColumnWidth;
    std::optional<double> defaultRowHeight;

private:
    static std::uint64_t Key(std::int32_t col, std::int32_t row) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 32) | static_cast<std::uint32_t>(col);
    }
    void ShiftRows(std::int32_t from, std::int64_t delta, std::int32_t dropFirst, std::int32_t dropLast);
    void ShiftColumns(std::int32_t from, std::int64_t delta, std::int32_t dropFirst, std::int32_t dropLast);

    friend class WorkbookModel;
    std::string title_;
    // The sheets of the workbook that holds this one; empty once removed.
    std::weak_ptr<const std::vector<std::shared_ptr<Worksheet>>> siblings_;
    std::map<std::uint64_t, SheetCell> cells_;
    std::map<std::int32_t, RowProps> rows_;
    std::map<std::int32_t, RowProps> cols_;  // width in height
    std::vector<CellRange> merges_;
};

class WorkbookModel {
public:
    // A new workbook has one sheet, "Sheet1".
    WorkbookModel();

    std::size_t SheetCount() const { return sheets_->size(); }
    const std::shared_ptr<Worksheet>& Sheet(std::size_t i) const;
    std::size_t Active() const { return active_; }

    // A sheet titled "SheetN" (the first free N) at the end.
    Worksheet& AddSheet();
    // A sheet with that title at the end; throws for an invalid or taken title.
    Worksheet& AddSheet(const std::string& title);
    // A sheet "SheetN" at position index (from 0, at most the count).
    Worksheet& InsertSheet(std::size_t index);
    void RemoveSheet(std::size_t index);
    // Throws when no sheet has that title.
    void RemoveSheet(const std::string& title);
    // Every sheet removed; a sheet stays valid for those who hold it.
    void Clear();

    // The document's version (none on a new workbook) and the calculation
    // engine's id, saved with the file. A load takes them from the file, or
    // none and kDefaultCalcId when the file has none (or none it can hold:
    // a version that is no int32, an id that is no unsigned 32-bit number).
    std::optional<std::int32_t> version;
    std::int32_t calcId = kDefaultCalcId;

    // Writes an .xlsx file at path (a temporary name beside it, renamed over
    // it when complete); false when it cannot be written.
    bool SaveXlsx(const std::string& path) const;
    // Replaces the sheets by those of the .xlsx file, the active one too.
    // False (the workbook unchanged) when it cannot be read or its sheets
    // together store more cells than GetMaxSheetCells().
    bool LoadXlsx(const std::string& path);
    // The same for an Excel 97-2003 file. Saving fails (and leaves an
    // existing file as it was) for a workbook without sheets, a cell, row,
    // column or merge past the format's 65,536 rows and 256 columns, or more
    // than 4,000 distinct cell formats.
    bool SaveXls(const std::string& path) const;
    bool LoadXls(const std::string& path);

    // Throws for a title that is empty, longer than 31 bytes, holds one of
    // []:*?/\ or is taken by another sheet.
    void CheckTitle(const std::string& title, const Worksheet* except = nullptr) const;

private:
    std::string FreeTitle() const;
    Worksheet& Adopt(std::size_t index, std::shared_ptr<Worksheet> sheet);
    void Release(Worksheet& sheet) { sheet.siblings_.reset(); }

    // Shared with the sheets (weakly), so a sheet can check a new title.
    std::shared_ptr<std::vector<std::shared_ptr<Worksheet>>> sheets_;
    std::size_t active_ = 0;
};

// A cell text as the files store it: UTF-8 kept, anything else taken as GBK.
std::string TextAsUtf8(const std::string& s);
// A UTF-8 text cut to kMaxCellText UTF-16 units at most, at a character's
// start.
void ClipCellText(std::string& utf8);
// Whether a text as a caller gives it (UTF-8, or GBK when it is not) holds
// at most kMaxCellText UTF-16 units as it is saved; a text of more than
// three bytes a unit is refused unread.
bool FitsCell(const std::string& text);

// Caps on what one workbook file may make of the model, whatever its size:
// sheets, distinct cell formats, and entries made by column ranges (each
// column of a sheet sixteen times over). Past them a load fails.
inline constexpr std::size_t kMaxLoadedSheets = 65536;
inline constexpr std::size_t kMaxLoadedFormats = 65536;
inline constexpr std::int64_t kMaxColumnEntries = kMaxSheetColumns * 16;

// "A1:B2" (or "A1") into a normalised range; false for anything else or a
// cell beyond the format's limits.
bool ParseRangeText(std::string_view text, CellRange& out);

}  // namespace vrq_documents
