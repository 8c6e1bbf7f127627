/*
 * Keeps a workbook in memory as sparse ordered maps of cells, rows and columns per sheet, and
 * writes it out as an .xlsx file. Edits go straight into a sheet's maps, while moving rows or
 * columns rebuilds those maps under new keys. The workbook owns its sheets through a shared vector
 * that the sheets see only weakly, so a sheet can test a new title against its siblings. Saving
 * takes two passes: libxlsxwriter writes a first file through WriteSheet, WriteCell and
 * WriteValue, which share one FormatCache, and then a copy with edited XML elements goes into a
 * second file, the one that is committed.
 */
#include "documents/spreadsheet/workbook_model.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <cctype>
#include <cmath>
#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <xlsxwriter.h>

#include "documents/files/replacement_file.h"
#include "documents/spreadsheet/workbook_styles.h"
#include "documents/spreadsheet/xlsx_grid_writer.h"
#include "documents/spreadsheet/xlsx_number_cells.h"
#include "documents/spreadsheet/xlsx_property_edits.h"
#include "runtime/libc_calls.h"
#include "text/charset.h"
#include "text/utf8_check.h"

namespace vrq_documents {

// ---- Worksheet -------------------------------------------------------------

const SheetCell* Worksheet::Find(std::int32_t col, std::int32_t row) const {
    // The pointer returned below leads into a map node: adding other cells leaves it valid, but
    // erasing this cell or shifting rows or columns, which moves the cells into a new map, ends
    // it.
    auto it = cells_.find(Key(col, row));
    return it == cells_.end() ? nullptr : &it->second;
}

// A cell made here starts out blank yet counts as stored, so it widens the used range until it is
// filled or Tidy drops it. The reference lasts as long as the cell's map node does.
SheetCell& Worksheet::At(std::int32_t col, std::int32_t row) { return cells_[Key(col, row)]; }

// Erases only when Blank() holds, so a cell that has lost its value but still has a comment, link
// or format stays. References to an erased cell are dead after this call.
void Worksheet::Tidy(std::int32_t col, std::int32_t row) {
    auto it = cells_.find(Key(col, row));
    if (it != cells_.end() && it->second.Blank()) cells_.erase(it);
}

// Comment, link and format survive. The formula has to go along with the value, because WriteValue
// looks at the formula before the kind and Blank() counts it as content.
void Worksheet::ClearValue(std::int32_t col, std::int32_t row) {
    auto it = cells_.find(Key(col, row));
    if (it == cells_.end()) return;
    it->second.kind = CellKind::Empty;
    it->second.number = 0.0;
    it->second.date = false;
    it->second.text.clear();
    it->second.formula.reset();
    Tidy(col, row);
}

const RowProps* Worksheet::FindRow(std::int32_t row) const {
    auto it = rows_.find(row);
    return it == rows_.end() ? nullptr : &it->second;
}

const RowProps* Worksheet::FindColumn(std::int32_t col) const {
    auto it = cols_.find(col);
    return it == cols_.end() ? nullptr : &it->second;
}

// Only an identical range is caught; overlapping ranges are stored side by side, and the library
// then refuses them at saving.
void Worksheet::Merge(CellRange r) {
    if (std::find(merges_.begin(), merges_.end(), r) == merges_.end()) merges_.push_back(r);
}

// Takes out exact matches alone: unmerging A1:B2 leaves a merged A1:C3 as it is.
void Worksheet::Unmerge(CellRange r) { std::erase(merges_, r); }

// Gives the same result as calling Merge for each range, but looks duplicates up in a set instead
// of scanning the whole list each time, which matters for files with many merges.
void Worksheet::MergeAll(const std::vector<CellRange>& ranges) {
    const auto key = [](const CellRange& r) { return std::tuple(r.c1, r.r1, r.c2, r.r2); };
    std::set<std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>> seen;
    for (const CellRange& m : merges_) seen.insert(key(m));
    for (const CellRange& r : ranges) {
        // insert() reports whether the key was new, so a range given twice, or merged before the
        // call, is added once. With A1:B2 merged already, the list A1:B2, C1:D2, C1:D2 adds only
        // C1:D2.
        if (seen.insert(key(r)).second) merges_.push_back(r);
    }
}

// Keys hold the row in their high 32 bits, so the map is sorted by row first and its two ends give
// the lowest and highest row without a scan. Cells that carry only a format count too.
std::int32_t Worksheet::LowestRow() const { return cells_.empty() ? 1 : RowOf(cells_.begin()->first); }
std::int32_t Worksheet::HighestRow() const { return cells_.empty() ? 1 : RowOf(cells_.rbegin()->first); }

// Columns sit in the low half of the key, so the map's order says nothing about them across rows
// and every cell is looked at. The search starts from a real cell's column, since starting from 1
// would make 1 the answer for any sheet.
std::int32_t Worksheet::LowestColumn() const {
    std::int32_t low = cells_.empty() ? 1 : ColumnOf(cells_.begin()->first);
    for (const auto& [key, cell] : cells_) low = std::min(low, ColumnOf(key));
    return low;
}

std::int32_t Worksheet::HighestColumn() const {
    std::int32_t high = 1;
    for (const auto& [key, cell] : cells_) high = std::max(high, ColumnOf(key));
    return high;
}

namespace {

// Moves the entries of a map keyed by position: those in [dropFirst,
// dropLast] go, those from `from` on move by delta, those then outside
// [1, limit] go.
void ShiftMap(std::map<std::int32_t, RowProps>& m, std::int32_t from, std::int64_t delta, std::int32_t dropFirst,
              std::int32_t dropLast, std::int64_t limit) {
    std::map<std::int32_t, RowProps> out;
    for (auto& [pos, props] : m) {
        if (pos >= dropFirst && pos <= dropLast) continue;
        // The sum is taken in 64 bits, so a large delta cannot overflow before the limits are
        // checked.
        const std::int64_t moved = pos >= from ? pos + delta : pos;
        if (moved >= 1 && moved <= limit) out.emplace(static_cast<std::int32_t>(moved), props);
    }
    m.swap(out);
}

}  // namespace

// Shared by deleting and inserting. The dropped band goes first, then rows from `from` on move by
// delta, and whatever lands outside the sheet is lost. The cells and the row properties get the
// same arguments, which keeps heights and hidden flags beside their cells.
void Worksheet::ShiftRows(std::int32_t from, std::int64_t delta, std::int32_t dropFirst, std::int32_t dropLast) {
    std::map<std::uint64_t, SheetCell> out;
    for (auto& [key, cell] : cells_) {
        const std::int32_t row = RowOf(key);
        if (row >= dropFirst && row <= dropLast) continue;
        const std::int64_t moved = row >= from ? row + delta : row;
        if (moved >= 1 && moved <= kMaxSheetRows) {
            // Cells are moved out of the old map, which is discarded by the swap after the loop.
            // New keys do not collide: a deletion moves rows up by the height of the band it
            // drops, and an insertion moves every later row equally far.
            out.emplace(Key(ColumnOf(key), static_cast<std::int32_t>(moved)), std::move(cell));
        }
    }
    cells_.swap(out);
    ShiftMap(rows_, from, delta, dropFirst, dropLast, kMaxSheetRows);
}

// The column counterpart of ShiftRows: the row half of each key stays and only the column half is
// recomputed, against the column limit.
void Worksheet::ShiftColumns(std::int32_t from, std::int64_t delta, std::int32_t dropFirst, std::int32_t dropLast) {
    std::map<std::uint64_t, SheetCell> out;
    for (auto& [key, cell] : cells_) {
        const std::int32_t col = ColumnOf(key);
        if (col >= dropFirst && col <= dropLast) continue;
        const std::int64_t moved = col >= from ? col + delta : col;
        if (moved >= 1 && moved <= kMaxSheetColumns) {
            out.emplace(Key(static_cast<std::int32_t>(moved), RowOf(key)), std::move(cell));
        }
    }
    cells_.swap(out);
    ShiftMap(cols_, from, delta, dropFirst, dropLast, kMaxSheetColumns);
}

void Worksheet::DeleteRows(std::int32_t row, std::int32_t count) {
    if (count <= 0) return;
    // Widened before adding, so a huge count cannot overflow, and cut at the last row. Deleting 2
    // rows at 3 gives last = 4: rows 3 and 4 are dropped, and rows from 5 on move by -2, so 5
    // becomes 3.
    const std::int64_t last = std::min<std::int64_t>(std::int64_t{row} + count - 1, kMaxSheetRows);
    ShiftRows(static_cast<std::int32_t>(last + 1), -std::int64_t{count}, row, static_cast<std::int32_t>(last));
}

void Worksheet::InsertRows(std::int32_t row, std::int32_t count) {
    // The band 1 to 0 is empty, so nothing is dropped ahead of the move. Inserting 2 rows at 5
    // turns row 5 into 7 and leaves rows 1 to 4; row 1,048,575 would become 1,048,577 and is
    // dropped.
    if (count > 0) ShiftRows(row, count, 1, 0);
}

void Worksheet::DeleteColumns(std::int32_t col, std::int32_t count) {
    if (count <= 0) return;
    const std::int64_t last = std::min<std::int64_t>(std::int64_t{col} + count - 1, kMaxSheetColumns);
    ShiftColumns(static_cast<std::int32_t>(last + 1), -std::int64_t{count}, col, static_cast<std::int32_t>(last));
}

void Worksheet::InsertColumns(std::int32_t col, std::int32_t count) {
    if (count > 0) ShiftColumns(col, count, 1, 0);
}

// Uses the row-first key order to cut one contiguous stretch out of the map: column 0 sorts before
// any real cell of the first row, and INT32_MAX after any of the last. Row heights and hidden
// flags stay, as they live in rows_.
void Worksheet::ClearRows(std::int32_t first, std::int32_t last) {
    if (first > last) return;
    auto it = cells_.lower_bound(Key(0, first));
    const auto end = cells_.upper_bound(Key(INT32_MAX, last));
    cells_.erase(it, end);
}

// ---- WorkbookModel ---------------------------------------------------------

bool Worksheet::TitleFree(const std::string& title) const {
    // Empty once the sheet has been removed or its workbook is gone, and then no title can clash.
    const auto siblings = siblings_.lock();
    if (!siblings) return true;
    for (const auto& s : *siblings) {
        // Skipping this sheet lets it take its own title again, for instance to change only the
        // case of its letters.
        if (s.get() != this && strcasecmp(s->Title().c_str(), title.c_str()) == 0) return false;
    }
    return true;
}

WorkbookModel::WorkbookModel() : sheets_(std::make_shared<std::vector<std::shared_ptr<Worksheet>>>()) {
    Adopt(0, std::make_shared<Worksheet>("Sheet1"));
}

// The one way sheets enter the workbook, so that siblings_ is set for each of them. The index may
// be at most the sheet count, which the callers see to. The returned reference survives later
// growth of the vector, because the vector holds pointers and not the sheets themselves.
Worksheet& WorkbookModel::Adopt(std::size_t index, std::shared_ptr<Worksheet> sheet) {
    sheet->siblings_ = sheets_;
    auto it = sheets_->insert(sheets_->begin() + static_cast<std::ptrdiff_t>(index), std::move(sheet));
    return **it;
}

const std::shared_ptr<Worksheet>& WorkbookModel::Sheet(std::size_t i) const {
    if (i >= sheets_->size()) throw WorkbookError("sheet index out of range");
    return (*sheets_)[i];
}

// The length limit counts bytes, so a title in a multi-byte encoding reaches it with fewer
// characters. Case is ignored when comparing: "sheet1" is refused beside "Sheet1". A sheet being
// retitled is passed as `except` so that it does not clash with itself.
void WorkbookModel::CheckTitle(const std::string& title, const Worksheet* except) const {
    if (title.empty() || title.size() > kMaxSheetTitle || title.find_first_of("[]:*?/\\") != std::string::npos) {
        throw WorkbookError("invalid sheet title");
    }
    for (const auto& s : *sheets_) {
        if (s.get() != except && strcasecmp(s->Title().c_str(), title.c_str()) == 0) {
            throw WorkbookError("sheet title already in use");
        }
    }
}

std::string WorkbookModel::FreeTitle() const {
    // Counting starts one past the number of sheets, not at 1. With Sheet1 and Sheet3 present, n
    // starts at 3, which is taken, and the result is Sheet4. The loop ends because finitely many
    // sheets can take finitely many numbers.
    for (std::size_t n = sheets_->size() + 1;; ++n) {
        std::string t = "Sheet" + std::to_string(n);
        bool taken = false;
        for (const auto& s : *sheets_) taken = taken || strcasecmp(s->Title().c_str(), t.c_str()) == 0;
        if (!taken) return t;
    }
}

Worksheet& WorkbookModel::AddSheet() { return Adopt(sheets_->size(), std::make_shared<Worksheet>(FreeTitle())); }

Worksheet& WorkbookModel::AddSheet(const std::string& title) {
    CheckTitle(title);
    return Adopt(sheets_->size(), std::make_shared<Worksheet>(title));
}

Worksheet& WorkbookModel::InsertSheet(std::size_t index) {
    if (index > sheets_->size()) throw WorkbookError("sheet index out of range");
    return Adopt(index, std::make_shared<Worksheet>(FreeTitle()));
}

void WorkbookModel::RemoveSheet(std::size_t index) {
    if (index >= sheets_->size()) throw WorkbookError("sheet index out of range");
    // Done before the erase, while the vector still holds the sheet. Someone else may keep it
    // alive afterwards, and it must no longer check titles against a workbook it has left.
    Release(*(*sheets_)[index]);
    sheets_->erase(sheets_->begin() + static_cast<std::ptrdiff_t>(index));
    // Keeps active_ a valid index when the last position disappears: with three sheets and active_
    // at 2, removing any one of them leaves active_ at 1. With no sheets left it is 0.
    if (active_ >= sheets_->size()) active_ = sheets_->empty() ? 0 : sheets_->size() - 1;
}

void WorkbookModel::RemoveSheet(const std::string& title) {
    for (std::size_t i = 0; i < sheets_->size(); ++i) {
        // Matches byte for byte, case included, unlike the clash test in CheckTitle.
        if ((*sheets_)[i]->Title() == title) return RemoveSheet(i);
    }
    throw WorkbookError("no sheet with that title");
}

void WorkbookModel::Clear() {
    for (auto& s : *sheets_) Release(*s);
    sheets_->clear();
    active_ = 0;
}

namespace {

// The UTF-16 units of the character a UTF-8 byte starts: two from a four-
// byte lead, none from a continuation byte.
std::size_t UnitsStartedBy(unsigned char b) { return (b & 0xC0) == 0x80 ? 0 : b >= 0xF0 ? 2 : 1; }

}  // namespace

void ClipCellText(std::string& utf8) {
    // A UTF-16 unit takes at least one byte.
    if (utf8.size() <= kMaxCellText) return;
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        units += UnitsStartedBy(static_cast<unsigned char>(utf8[i]));
        // Only a lead byte can push the count over the limit, since continuation bytes add
        // nothing, so i is the start of a character and the cut never splits one. After 32,766
        // units a four-byte character would make 32,768, so the text ends before it.
        if (units > kMaxCellText) {
            utf8.resize(i);
            return;
        }
    }
}

// Settles short and very long texts by byte count and converts only those in between. For example,
// 39,999 bytes of three-byte characters are past the first test but make just 13,333 units, so
// they fit.
bool FitsCell(const std::string& text) {
    if (text.size() <= kMaxCellText) return true;
    // UTF-8 takes at most three bytes a unit, GBK two.
    if (text.size() > 3 * kMaxCellText) return false;
    std::size_t units = 0;
    for (const char c : TextAsUtf8(text)) units += UnitsStartedBy(static_cast<unsigned char>(c));
    return units <= kMaxCellText;
}

std::string TextAsUtf8(const std::string& s) {
    // The UTF-8 test comes first, so GBK bytes that also happen to pass it are kept as they are.
    if (s.empty() || VR_IsUTF8(s.c_str())) return s;
    return MultiToUTF8(s.c_str(), static_cast<int>(s.size()));
}

// ---- Range texts -------------------------------------------------------------

namespace {

// "B12" (an optional '$' before each part) into (column, row); false beyond
// the limits.
bool ParseCellText(std::string_view t, std::int32_t& col, std::int32_t& row) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '$') ++i;
    std::int64_t c = 0;
    const std::size_t letters = i;
    while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) {
        // Letters are digits in base 26 running from 1 to 26, with no zero: "AB" is 1 * 26 + 2 =
        // 28 and "XFD" is 16,384, the last column. Checking the limit at every letter also stops a
        // long run of letters from overflowing.
        c = c * 26 + (std::toupper(static_cast<unsigned char>(t[i])) - 'A' + 1);
        if (c > kMaxSheetColumns) return false;
        ++i;
    }
    if (i == letters) return false;
    if (i < t.size() && t[i] == '$') ++i;
    std::int64_t r = 0;
    const std::size_t digits = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
        r = r * 10 + (t[i] - '0');
        if (r > kMaxSheetRows) return false;
        ++i;
    }
    // Refuses a missing row number, anything left after it, and row 0; leading zeros pass, so
    // "A01" is A1. The outputs are written only past this point and stay untouched on failure.
    if (i == digits || i != t.size() || r == 0) return false;
    col = static_cast<std::int32_t>(c);
    row = static_cast<std::int32_t>(r);
    return true;
}

}  // namespace

bool ParseRangeText(std::string_view text, CellRange& out) {
    // Splits at the first colon, so a second one ends up in the right-hand part and fails to parse
    // there. Without a colon, the substr below takes the whole text.
    const std::size_t colon = text.find(':');
    std::int32_t c1, r1, c2, r2;
    if (!ParseCellText(text.substr(0, colon), c1, r1)) return false;
    if (colon == std::string_view::npos) {
        c2 = c1;
        r2 = r1;
    } else if (!ParseCellText(text.substr(colon + 1), c2, r2)) {
        return false;
    }
    // Corners may come in any order: "B2:A1" is read as (2, 2) and (1, 1) and stored as columns 1
    // to 2, rows 1 to 2, the normalised form CellRange expects.
    out = {std::min(c1, c2), std::min(r1, r2), std::max(c1, c2), std::max(r1, r2)};
    return true;
}

// ---- Saving ------------------------------------------------------------------

namespace {


// 0x00BBGGRR into the library's 0xRRGGBB.
lxw_color_t LibColour(Colour c) {
    // Swaps the outer bytes and keeps the middle one: 0x00336699 becomes 0x996633.
    return static_cast<lxw_color_t>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
}

// Indexed by CellFormat::vertical, 0 to 4, so the order matters. Horizontal values need no such
// table, since the library's own constants for them run from 1 to 7 in the same order.
const std::uint8_t kVerticalAlign[] = {LXW_ALIGN_VERTICAL_TOP, LXW_ALIGN_VERTICAL_CENTER, LXW_ALIGN_VERTICAL_BOTTOM,
                                  LXW_ALIGN_VERTICAL_JUSTIFY, LXW_ALIGN_VERTICAL_DISTRIBUTED};

// One library format per distinct cell format.
class FormatCache {
public:
    explicit FormatCache(lxw_workbook* book) : book_(book) {}

    // Returns null where the library's default format will do. The formats belong to the library's
    // workbook, which frees them on closing, so pointers from here must not be used after that.
    lxw_format* Get(const CellFormat* f, bool date) {
        if (!f && !date) return nullptr;
        CellFormat plain;
        const CellFormat& fmt = f ? *f : plain;
        // A date and a plain number with the same CellFormat need separate entries, because Fill
        // may give the date a different number format.
        std::string key = FormatKey(fmt) + (date ? "d" : "");
        auto it = cache_.find(key);
        if (it != cache_.end()) return it->second;
        lxw_format* x = workbook_add_format(book_);
        if (!x) return nullptr;
        Fill(x, fmt, date);
        cache_.emplace(std::move(key), x);
        return x;
    }

private:
    // Sets only what lies in the range the library accepts; other values are skipped, so an odd
    // property costs its own effect and not the whole save.
    static void Fill(lxw_format* x, const CellFormat& f, bool date) {
        if (f.horizontal && *f.horizontal >= 1 && *f.horizontal <= 7) {
            format_set_align(x, static_cast<std::uint8_t>(*f.horizontal));
        }
        if (f.vertical && *f.vertical >= 0 && *f.vertical <= 4) format_set_align(x, kVerticalAlign[*f.vertical]);
        if (f.indent && *f.indent > 0 && *f.indent <= 250) format_set_indent(x, static_cast<std::uint8_t>(*f.indent));
        if (f.rotation && *f.rotation >= -90 && *f.rotation <= 90) {
            format_set_rotation(x, static_cast<std::int16_t>(*f.rotation));
        }
        if (f.wrap) format_set_text_wrap(x);
        if (f.pattern > 0 && f.pattern <= 18) format_set_pattern(x, static_cast<std::uint8_t>(f.pattern));
        if (f.foreground) format_set_fg_color(x, LibColour(*f.foreground));
        if (f.background) format_set_bg_color(x, LibColour(*f.background));
        std::string numberFormat = f.numberFormat;
        // A date is stored as a plain day number, so under "General" it would show as a number. A
        // format chosen for the cell is kept.
        if (date && numberFormat == "General") numberFormat = "yyyy-mm-dd hh:mm:ss";
        if (numberFormat != "General") format_set_num_format(x, TextAsUtf8(numberFormat).c_str());
        using SetStyle = void (*)(lxw_format*, std::uint8_t);
        using SetColour = void (*)(lxw_format*, lxw_color_t);
        // Both tables follow the order of BorderSideIndex, as s indexes them and f.borders alike;
        // a change to the enum has to be made here too.
        const SetStyle styles[] = {format_set_top, format_set_left, format_set_right, format_set_bottom,
                                   format_set_diag_border};
        const SetColour colours[] = {format_set_top_color, format_set_left_color, format_set_right_color,
                                     format_set_bottom_color, format_set_diag_color};
        for (int s = 0; s < kBorderSides; ++s) {
            if (!f.borders[s]) continue;
            if (f.borders[s]->style > 0 && f.borders[s]->style <= 13) {
                styles[s](x, static_cast<std::uint8_t>(f.borders[s]->style));
                // The model keeps one diagonal side without a direction, so both diagonals are
                // drawn.
                if (s == kBorderDiagonal) format_set_diag_type(x, LXW_DIAGONAL_BORDER_UP_DOWN);
            }
            if (f.borders[s]->colour) colours[s](x, LibColour(*f.borders[s]->colour));
        }
        format_set_font_name(x, TextAsUtf8(f.fontName).c_str());
        format_set_font_family(x, static_cast<std::uint8_t>(std::clamp(f.fontFamily, 0, 255)));
        if (f.fontColour) format_set_font_color(x, LibColour(*f.fontColour));
        if (f.fontSize >= 1.0 && f.fontSize <= 409.0) format_set_font_size(x, f.fontSize);
        if (f.fontStyle & kFontBold) format_set_bold(x);
        if (f.fontStyle & kFontItalic) format_set_italic(x);
        if (f.fontStyle & kFontStrike) format_set_font_strikeout(x);
        if (f.fontStyle & kFontOutline) format_set_font_outline(x);
        if (f.fontStyle & kFontShadow) format_set_font_shadow(x);
        if (f.script == 1) format_set_font_script(x, LXW_FONT_SUBSCRIPT);
        if (f.script == 2) format_set_font_script(x, LXW_FONT_SUPERSCRIPT);
        if (f.underline >= 1 && f.underline <= 4) format_set_underline(x, static_cast<std::uint8_t>(f.underline));
        // Cells are locked by default in the library, so only the absence of bit 0 needs a call.
        // The default protection of 1 therefore sets nothing, and 3 means locked and hidden.
        if (!(f.protection & 1)) format_set_unlocked(x);
        if (f.protection & 2) format_set_hidden(x);
    }

    lxw_workbook* book_;
    std::map<std::string, lxw_format*> cache_;
};

// A text as the library is given it where the loader decodes the format's
// escapes (cell texts, formulas' text values, comments): UTF-8, with
// control characters (NUL included) and what would read as an escape
// escaped, so that it loads back as it was. The library would write a
// control character of a comment or a formula's value as it is, which no
// XML reader takes.
std::string EscapedText(const std::string& s) {
    std::string out;
    AppendXlsxText(out, TextAsUtf8(s), false);
    return out;
}

// A number as the library is given it: its text is written anew
// (xlsx_number_cells.h), an error value in place of one that is not finite.
double LibraryNumber(double v) { return std::isfinite(v) ? v : 0.0; }

// Runs the library in the "C" locale on the calling thread, whatever the
// host set: it prints numbers (row heights, column widths, font sizes)
// through printf, which takes the locale's decimal separator.
class CLocaleScope {
public:
    CLocaleScope() : previous_(uselocale(TheCLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    // A copy would restore the earlier locale a second time when destroyed, possibly in the middle
    // of a save.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

// The cell's value (a link, a formula or a plain value) with its format.
lxw_error WriteValue(lxw_worksheet* ws, lxw_format* fmt, lxw_row_t r, lxw_col_t k, const SheetCell& c) {
    if (c.link) {
        const std::string url = TextAsUtf8(*c.link), shown = EscapedText(c.text);
        // Without a shown text the library displays the address itself, so an empty text is passed
        // as null.
        if (worksheet_write_url_opt(ws, r, k, url.c_str(), fmt, shown.empty() ? nullptr : shown.c_str(), nullptr) ==
            LXW_NO_ERROR) {
            return LXW_NO_ERROR;
        }
        // a link the library refuses is written as its text
    }
    if (c.formula) {
        const std::string formula = TextAsUtf8(*c.formula);
        // The result is stored beside the formula, so a reader can show it without calculating.
        // Truth values go as 0 or 1; other kinds, errors included, go as text.
        if (c.kind == CellKind::Number || c.kind == CellKind::Boolean) {
            return worksheet_write_formula_num(ws, r, k, formula.c_str(), fmt, LibraryNumber(c.number));
        }
        return worksheet_write_formula_str(ws, r, k, formula.c_str(), fmt, EscapedText(c.text).c_str());
    }
    switch (c.kind) {
        case CellKind::Number:
            return worksheet_write_number(ws, r, k, LibraryNumber(c.number), fmt);
        case CellKind::Boolean:
            return worksheet_write_boolean(ws, r, k, c.number != 0.0, fmt);
        case CellKind::Error: {
            // The format's error cells are written as formulas of the error
            // value alone; a text that is no error value stays text.
            const std::string value(FileErrorText(c.text));
            if (!value.empty()) return worksheet_write_formula_str(ws, r, k, value.c_str(), fmt, value.c_str());
            return worksheet_write_string(ws, r, k, EscapedText(c.text).c_str(), fmt);
        }
        case CellKind::Text:
        case CellKind::FormulaText:
            return worksheet_write_string(ws, r, k, EscapedText(c.text).c_str(), fmt);
        case CellKind::Empty:
            // A blank cell is written only to carry a format; with none there is nothing to store.
            return fmt ? worksheet_write_blank(ws, r, k, fmt) : LXW_NO_ERROR;
    }
    return LXW_NO_ERROR;
}

bool WriteCell(lxw_worksheet* ws, FormatCache& formats, std::int32_t col, std::int32_t row, const SheetCell& c) {
    // The model counts from 1 and the library from 0: column 3, row 2 becomes r = 1, k = 2.
    const auto r = static_cast<lxw_row_t>(row - 1);
    const auto k = static_cast<lxw_col_t>(col - 1);
    lxw_format* fmt = formats.Get(c.format ? &*c.format : nullptr, c.kind == CellKind::Number && c.date);
    lxw_error e = WriteValue(ws, fmt, r, k, c);
    // Tested apart from the value, so a cell holding nothing but a comment still gets it.
    if (e == LXW_NO_ERROR && c.comment) {
        const std::string text = EscapedText(*c.comment), author = TextAsUtf8(c.commentAuthor);
        lxw_comment_options opts{};
        opts.author = author.empty() ? nullptr : author.c_str();
        e = worksheet_write_comment_opt(ws, r, k, text.c_str(), &opts);
    }
    return e == LXW_NO_ERROR;
}

// Stops and returns false at the first row, column or cell the library refuses, which fails the
// whole save; a refused merge is passed over.
bool WriteSheet(lxw_worksheet* ws, FormatCache& formats, const Worksheet& sheet) {
    for (const auto& [row, props] : sheet.Rows()) {
        lxw_row_col_options opts{};
        opts.hidden = props.hidden ? 1 : 0;
        // A row may be listed only because it is hidden, so a missing height falls back to the
        // library's default.
        if (worksheet_set_row_opt(ws, static_cast<lxw_row_t>(row - 1), props.height.value_or(LXW_DEF_ROW_HEIGHT),
                                  nullptr, &opts) != LXW_NO_ERROR) {
            return false;
        }
    }
    for (const auto& [col, props] : sheet.Columns()) {
        lxw_row_col_options opts{};
        opts.hidden = props.hidden ? 1 : 0;
        const auto c = static_cast<lxw_col_t>(col - 1);
        // RowProps serves columns too, with the width kept in its height field. Each call covers a
        // single column, hence c as both first and last.
        if (worksheet_set_column_opt(ws, c, c, props.height.value_or(LXW_DEF_COL_WIDTH), nullptr, &opts) !=
            LXW_NO_ERROR) {
            return false;
        }
    }
    if (sheet.defaultRowHeight && *sheet.defaultRowHeight > 0 && *sheet.defaultRowHeight <= 409) {
        worksheet_set_default_row(ws, *sheet.defaultRowHeight, LXW_FALSE);
    }
    // Merges first: the library writes an empty text into the first cell,
    // which the cell's own value then replaces. Ranges it refuses (one
    // cell, overlaps) are left unmerged.
    for (const CellRange& m : sheet.Merges()) {
        worksheet_merge_range(ws, static_cast<lxw_row_t>(m.r1 - 1), static_cast<lxw_col_t>(m.c1 - 1),
                              static_cast<lxw_row_t>(m.r2 - 1), static_cast<lxw_col_t>(m.c2 - 1), "", nullptr);
    }
    for (const auto& [key, cell] : sheet.Cells()) {
        if (!WriteCell(ws, formats, Worksheet::ColumnOf(key), Worksheet::RowOf(key), cell)) return false;
    }
    if (sheet.freeze) {
        // The pair is (column, row) while the library wants the row first. Subtracting 1 turns the
        // first free cell into the number of frozen rows and columns: (2, 3) freezes two rows and
        // one column.
        worksheet_freeze_panes(ws, static_cast<lxw_row_t>(sheet.freeze->second - 1),
                               static_cast<lxw_col_t>(sheet.freeze->first - 1));
    }
    return true;
}

}  // namespace

bool WorkbookModel::SaveXlsx(const std::string& path) const {
    if (path.empty()) return false;
    // The library writes one fresh file, never committed; the copy that adds
    // what the library cannot write goes to the other.
    ReplacementFile written(path), file(path);
    if (!written.Create() || !file.Create()) return false;
    bool ok = false;
    // Has to outlast workbook_close, since the library formats most of its numbers while writing
    // the XML on closing.
    const CLocaleScope cLocale;
    lxw_workbook* book = workbook_new(written.Path().c_str());
    if (book) {
        ok = true;
        FormatCache formats(book);
        for (std::size_t i = 0; ok && i < sheets_->size(); ++i) {
            const Worksheet& sheet = *(*sheets_)[i];
            const std::string title = TextAsUtf8(sheet.Title());
            lxw_worksheet* ws = workbook_add_worksheet(book, title.c_str());
            ok = ws && WriteSheet(ws, formats, sheet);
            if (ok && i == active_) worksheet_activate(ws);
        }
        // The workbook is written (and freed) on close, even after a failure.
        ok = workbook_close(book) == LXW_NO_ERROR && ok;
    }
    std::map<std::string, std::vector<ElementEdit>> edits = XlsxPropertyEdits(*this);
    for (std::size_t i = 0; i < sheets_->size(); ++i) {
        const Worksheet& sheet = *(*sheets_)[i];
        if (XlsxNumberCellsNeedEdit(sheet)) {
            // The library names sheet parts by the order they were added, so sheet i is sheet(i +
            // 1).xml. The edit is appended, which keeps any property edits already listed for the
            // same part.
            edits["xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"].push_back(XlsxNumberCellsEdit(sheet));
        }
    }
    // Each step runs only if the ones before it succeeded, so the commit is reached only with a
    // complete copy.
    ok = ok && CopyZipEditingElements(written.Path(), file.Path(), edits);
    return ok && file.Commit();
}

}  // namespace vrq_documents
