/*
 * Rewrites the values of number cells in a worksheet part, one "c" element at a time. NumberCell
 * reads the cell's reference from the start tag, looks that cell up in the model and replaces only
 * the text between the v tags, so a formula and the other attributes stay. XlsxNumberCellsNeedEdit
 * looks at the model alone: it prints each number both ways, as the library does and as the edit
 * does, and compares the texts.
 */
#include "documents/spreadsheet/xlsx_number_cells.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "documents/spreadsheet/sheet_table.h"
#include "documents/spreadsheet/workbook_styles.h"
#include "documents/spreadsheet/xlsx_grid_writer.h"

namespace vrq_documents {

namespace {

// The value of an attribute of a start tag as the library writes it
// (name="value"); none when the tag has no such attribute.
std::optional<std::string_view> AttributeOf(std::string_view tag, std::string_view name) {
    // A hit inside another name or a value is passed over and the search goes on. In <c r="B2">
    // the name "r" is found at 3, the value starts at 6 and ends before the quote at 8.
    for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
        const std::size_t value = at + name.size() + 2;
        if (tag[at - 1] != ' ' || value > tag.size() || tag.compare(at + name.size(), 2, "=\"") != 0) continue;
        const std::size_t end = tag.find('"', value);
        if (end != std::string_view::npos) return tag.substr(value, end - value);
    }
    return std::nullopt;
}

// A cell element as the library wrote it, with its number written anew
// when the model holds one there.
std::string NumberCell(const Worksheet& sheet, std::string_view element) {
    // Without a '>' find gives npos, which plus 1 wraps to 0: the tag is empty, no reference is
    // found and the element is returned unchanged.
    const std::string_view tag = element.substr(0, element.find('>') + 1);
    const std::optional<std::string_view> ref = AttributeOf(tag, "r");
    CellRange at;
    // The order of the tests matters: ref is read only once found, and at only once parsed. A t
    // attribute marks a cell of another type, and a tag closed by "/>" has no value to replace.
    const SheetCell* cell = !tag.ends_with("/>") && !AttributeOf(tag, "t") && ref && ParseRangeText(*ref, at)
                                ? sheet.Find(at.c1, at.r1)
                                : nullptr;
    const std::size_t open = element.find("<v>", tag.size());
    const std::size_t close = element.find("</v>", tag.size());
    if (!cell || cell->kind != CellKind::Number || open == std::string_view::npos || close == std::string_view::npos ||
        close < open) {
        return std::string(element);
    }
    std::string out;
    out.reserve(element.size() + 16);
    char buf[32];
    if (std::isfinite(cell->number)) {
        // The copy runs through "<v>" (3 characters), so a formula before it is kept. The sum 0.1
        // + 0.2, which 16 digits print as 0.3, becomes 0.30000000000000004.
        out.append(element, 0, open + 3).append(XlsxShortestNumberText(cell->number, buf));
    } else {
        // The type goes in right behind "<c", whose 2 characters are skipped in the copy: <c
        // r="B2"><v> becomes <c t="e" r="B2"><v>. The tag had no t, as checked above, so the
        // attribute is not doubled.
        out.append("<c t=\"e\"").append(element, 2, open + 3 - 2);
        out.append(FileErrorText(xlsErrString[NonFiniteToErr(cell->number)]));
    }
    return out.append(element.substr(close));
}

// Whether the library writes the number as the edit does.
bool LibraryWritesAlike(double v) {
    // Infinities and NaN become error cells, so they need the edit whatever the library prints.
    if (!std::isfinite(v)) return false;
    char ours[32], library[32];
    const std::string_view text = XlsxShortestNumberText(v, ours);
    // General format with precision 16 gives the digits of "%.16g" without regard to the locale;
    // the exponent letter is then raised to match "%.16G".
    const auto [end, ec] = std::to_chars(library, library + sizeof library, v, std::chars_format::general, 16);
    if (ec != std::errc()) return false;
    std::replace(library, end, 'e', 'E');
    return text == std::string_view(library, static_cast<std::size_t>(end - library));
}

}  // namespace

// Stops at the first number that would come out differently; a sheet without numbers needs no
// edit.
bool XlsxNumberCellsNeedEdit(const Worksheet& sheet) {
    for (const auto& [key, cell] : sheet.Cells()) {
        if (cell.kind == CellKind::Number && !LibraryWritesAlike(cell.number)) return true;
    }
    return false;
}

ElementEdit XlsxNumberCellsEdit(const Worksheet& sheet) {
    ElementEdit edit;
    edit.element = "c";
    edit.edit = [&sheet](std::string_view element) -> std::optional<std::string> { return NumberCell(sheet, element); };
    // NumberCell looks for the value behind the start tag, so it needs the element up to its end
    // tag.
    edit.whole = true;
    edit.every = true;
    return edit;
}

}  // namespace vrq_documents
