// Loading an .xlsx workbook into the workbook model: the sheets in workbook
// order with the active one, and of each worksheet its cells (values,
// formulas, error values, dates by their number format), cell formats from
// the style sheet, row heights, column widths, hidden rows and columns,
// merges, frozen panes, links and comments, with each sheet's default column
// width, the workbook's calculation id and the core properties' version.
// Texts come as UTF-8; the format's escapes ("_x0001_", "_x005F_") in
// shared and inline texts, formulas' text values and comments are decoded,
// as the table import decodes them.
//
// Each part is read whole into a document tree (under the package's inflate
// caps); every count and index from the file is checked before use.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "documents/spreadsheet/cell_item.h"
#include "documents/spreadsheet/document_properties.h"
#include "documents/spreadsheet/ooxml_parts.h"
#include "documents/spreadsheet/workbook_model.h"
#include "documents/spreadsheet/workbook_styles.h"

namespace vrq_documents {

namespace {

using namespace ooxml;

// Accepts exactly "1" or "true", case-sensitively. A missing attribute reads as an empty value and
// so counts as false, which is why callers don't test for presence first.
bool Truthy(const pugi::xml_attribute& a) {
    const std::string_view v = a.value();
    return v == "1" || v == "true";
}

// The whole value must be one finite number: "12.5" parses, while "12.5pt", " 12", "nan" and
// "1e999" give none. from_chars ignores the locale, so the decimal point is read the same way on
// each system.
std::optional<double> NumberAttr(const pugi::xml_attribute& a) {
    if (!a) return std::nullopt;
    const std::string_view v = a.value();
    double d = 0.0;
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    if (ec != std::errc() || p != v.data() + v.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

// As strict as NumberAttr: "3" is read, "3.0", "+3" and a value beyond 64 bits give none. The sign
// and range are left for the caller to check before the number serves as an index.
std::optional<std::int64_t> IntAttr(const pugi::xml_attribute& a) {
    if (!a) return std::nullopt;
    const std::string_view v = a.value();
    std::int64_t n = 0;
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return n;
}

// A colour element: rgb ("AARRGGBB" or "RRGGBB") or a palette index; theme
// colours are not resolved.
std::optional<Colour> ColourOf(const pugi::xml_node& n) {
    if (!n) return std::nullopt;
    // An rgb attribute decides the result alone: if its text is malformed the colour is none, and
    // the indexed attribute is not tried.
    if (const pugi::xml_attribute rgb = n.attribute("rgb")) {
        std::string_view v = rgb.value();
        // Drops the two alpha digits, so "FFFF8000" and "FF8000" are read alike.
        if (v.size() == 8) v.remove_prefix(2);
        std::uint32_t x = 0;
        const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x, 16);
        if (v.size() != 6 || ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
        // Swaps red and blue, since the model keeps red in the low byte: "FF8000" is read as
        // 0xFF8000 and returned as 0x0080FF.
        return ((x & 0xFF) << 16) | (x & 0xFF00) | ((x >> 16) & 0xFF);
    }
    if (const auto index = IntAttr(n.attribute("indexed"))) return PaletteColour(static_cast<int>(*index));
    return std::nullopt;
}

// A boolean font property: present and not switched off by val.
bool FontFlag(const pugi::xml_node& font, const char* name) {
    const pugi::xml_node n = Child(font, name);
    if (!n) return false;
    const pugi::xml_attribute val = n.attribute("val");
    // A b element without val means bold, and one with val="0" means not bold, so presence alone
    // does not settle it.
    return !val || Truthy(val);
}

// ---- The style sheet ---------------------------------------------------------------

// The cell formats by their index in cellXfs: none for the default (0) and
// for an index the sheet lacks.
struct Styles {
    // Runs parallel to linkLook: ReadStyles adds one entry to both for each xf, so the same index
    // addresses both. Skipping an xf in either would shift the formats of all cells after it.
    std::vector<std::optional<CellFormat>> xfs;
    // The format is the built-in link style and nothing of its own: the
    // look a link takes when it has no format.
    std::vector<bool> linkLook;

    // The sign is tested before the cast to unsigned, so a negative index never reaches the
    // vector. The pointer leads into xfs and is valid only while this Styles lives and xfs does
    // not grow.
    const CellFormat* Of(std::int64_t s) const {
        return s > 0 && static_cast<std::uint64_t>(s) < xfs.size() && xfs[static_cast<std::size_t>(s)]
                   ? &*xfs[static_cast<std::size_t>(s)]
                   : nullptr;
    }
};

// Fills the font part of a freshly made format. A name, size or family that is missing or out of
// range leaves the format's own default, whereas colour, style bits and script are assigned
// whatever the file holds.
void ApplyFont(CellFormat& f, const pugi::xml_node& font) {
    if (!font) return;
    if (const char* name = Child(font, "name").attribute("val").value(); *name) f.fontName = name;
    if (const auto size = NumberAttr(Child(font, "sz").attribute("val")); size && *size >= 1.0 && *size <= 409.0) {
        f.fontSize = *size;
    }
    if (const auto family = IntAttr(Child(font, "family").attribute("val")); family && *family >= 0 && *family <= 255) {
        f.fontFamily = static_cast<int>(*family);
    }
    f.fontColour = ColourOf(Child(font, "color"));
    f.fontStyle = (FontFlag(font, "b") ? kFontBold : 0) | (FontFlag(font, "i") ? kFontItalic : 0) |
                  (FontFlag(font, "strike") ? kFontStrike : 0) | (FontFlag(font, "outline") ? kFontOutline : 0) |
                  (FontFlag(font, "shadow") ? kFontShadow : 0);
    if (const pugi::xml_node u = Child(font, "u")) {
        const pugi::xml_attribute val = u.attribute("val");
        // A u element without val counts as underline 1. A name for which UnderlineOf gives a
        // negative number becomes 0 rather than being stored as it is.
        f.underline = val ? std::max(0, UnderlineOf(val.value())) : 1;
    }
    const std::string_view script = Child(font, "vertAlign").attribute("val").value();
    f.script = script == "subscript" ? 1 : script == "superscript" ? 2 : 0;
}

void ApplyFill(CellFormat& f, const pugi::xml_node& fill) {
    const pugi::xml_node pattern = Child(fill, "patternFill");
    if (!pattern) return;  // gradient fills are not kept
    const pugi::xml_attribute type = pattern.attribute("patternType");
    // A patternFill without a type, or with one that PatternOf answers with a negative number,
    // gets pattern 0. Its colours are still kept.
    f.pattern = type ? std::max(0, PatternOf(type.value())) : 0;
    f.foreground = ColourOf(Child(pattern, "fgColor"));
    f.background = ColourOf(Child(pattern, "bgColor"));
}

void ApplyBorder(CellFormat& f, const pugi::xml_node& border) {
    // The order of these names is the index into CellFormat::borders, so it must change together
    // with the model's order of sides.
    static constexpr const char* kSides[kBorderSides] = {"top", "left", "right", "bottom", "diagonal"};
    for (int s = 0; s < kBorderSides; ++s) {
        const pugi::xml_node side = Child(border, kSides[s]);
        const pugi::xml_attribute style = side.attribute("style");
        const std::optional<Colour> colour = ColourOf(Child(side, "color"));
        // A side that names neither style nor colour stays unset. One with just a colour is kept
        // with style 0, so the colour is not lost.
        if (!style && !colour) continue;
        f.borders[s] = BorderSide{style ? std::max(0, BorderStyleOf(style.value())) : 0, colour};
    }
}

void ApplyAlignment(CellFormat& f, const pugi::xml_node& a) {
    if (!a) return;
    // A negative answer from HorizontalOf or VerticalOf marks a name without a counterpart in the
    // model, and the format's default then stays.
    if (const pugi::xml_attribute h = a.attribute("horizontal"); h && HorizontalOf(h.value()) >= 0) {
        f.horizontal = HorizontalOf(h.value());
    }
    if (const pugi::xml_attribute v = a.attribute("vertical"); v && VerticalOf(v.value()) >= 0) {
        f.vertical = VerticalOf(v.value());
    }
    if (const auto indent = IntAttr(a.attribute("indent")); indent && *indent > 0 && *indent <= 250) {
        f.indent = static_cast<int>(*indent);
    }
    // The file counts 91 to 180 as -1 to -90; 255 is text set vertically.
    if (const auto r = IntAttr(a.attribute("textRotation")); r && *r != 0) {
        // Examples: 45 stays 45, 135 becomes 90 - 135 = -45, and 180 becomes -90. Values such as
        // 200 or -10 match none of the three cases and leave the rotation as it was.
        if (*r > 0 && *r <= 90) f.rotation = static_cast<int>(*r);
        if (*r > 90 && *r <= 180) f.rotation = static_cast<int>(90 - *r);
        if (*r == 255) f.rotation = 255;
    }
    f.wrap = Truthy(a.attribute("wrapText"));
}

// Visits direct children in document order and skips text nodes. A null parent gives no calls, so
// callers pass the result of Child without testing it. A return inside fn moves on to the next
// element; ending the loop early takes an exception.
template <typename Fn>
void EachElement(const pugi::xml_node& parent, const char* name, Fn fn) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element && Named(n, name)) fn(n);
    }
}

// Collects the number formats, fonts, fills, borders and link style first and then resolves each
// xf of cellXfs against them, so the result does not depend on the order of these lists in the
// part. Without a style part the result is empty, and Styles::Of then gives null for each index.
Styles ReadStyles(ZipEntries& zip, const std::string& part) {
    Styles styles;
    if (part.empty() || !zip.Has(part)) return styles;
    std::string bytes = zip.Read(part);
    pugi::xml_document doc;
    Parse(doc, bytes, part);
    const pugi::xml_node sheet = Child(doc, "styleSheet");
    std::map<std::int64_t, std::string> formats;
    EachElement(Child(sheet, "numFmts"), "numFmt", [&](const pugi::xml_node& n) {
        // Keyed by id, not position, because the ids of custom formats need not be contiguous.
        // When an id occurs twice, the later entry wins.
        if (const auto id = IntAttr(n.attribute("numFmtId"))) formats[*id] = n.attribute("formatCode").value();
    });
    // Kept in file order because an xf refers to them by position. The nodes are handles into doc,
    // so these vectors must not outlive it.
    std::vector<pugi::xml_node> fonts, fills, borders;
    EachElement(Child(sheet, "fonts"), "font", [&](const pugi::xml_node& n) { fonts.push_back(n); });
    EachElement(Child(sheet, "fills"), "fill", [&](const pugi::xml_node& n) { fills.push_back(n); });
    EachElement(Child(sheet, "borders"), "border", [&](const pugi::xml_node& n) { borders.push_back(n); });
    // A missing, negative or too large index gives a null node, which the Apply functions take as
    // nothing to apply. A broken reference thus costs one property and not the load.
    const auto pick = [](const std::vector<pugi::xml_node>& v, const pugi::xml_attribute& a) {
        const auto i = IntAttr(a);
        return i && *i >= 0 && static_cast<std::uint64_t>(*i) < v.size() ? v[static_cast<std::size_t>(*i)]
                                                                          : pugi::xml_node();
    };
    std::string linkStyle;  // the style format of the built-in "Hyperlink" cell style
    EachElement(Child(sheet, "cellStyles"), "cellStyle", [&](const pugi::xml_node& n) {
        // The xfId is kept as text and later compared as text with the xfId of each cell format.
        if (std::string_view(n.attribute("builtinId").value()) == "8") linkStyle = n.attribute("xfId").value();
    });
    EachElement(Child(sheet, "cellXfs"), "xf", [&](const pugi::xml_node& xf) {
        if (styles.xfs.size() >= kMaxLoadedFormats) throw PackageError("more cell formats than the limit");
        // An attribute that is missing or is not an integer counts as 0 here, the same as one
        // written as "0".
        const auto plain = [&xf](const char* attr) { return IntAttr(xf.attribute(attr)).value_or(0) == 0; };
        // Pushed before the early return for the default format, so that index 0 has an entry here
        // too. The test for an empty linkStyle matters: without it, a workbook lacking the link
        // style would match each xf that has no xfId.
        styles.linkLook.push_back(!linkStyle.empty() && linkStyle == xf.attribute("xfId").value() &&
                                  plain("numFmtId") && plain("fillId") && plain("borderId") &&
                                  !Child(xf, "alignment") && !Child(xf, "protection"));
        if (styles.xfs.empty()) {  // the default format: cells that name it have none of their own
            // Adds an empty optional, not a default CellFormat. It holds place 0, so that the xf
            // with index 1 lands at position 1.
            styles.xfs.emplace_back();
            return;
        }
        // The first emplace_back adds an empty optional and emplace builds the format in it. The
        // reference holds because xfs does not grow again during this call.
        CellFormat& f = styles.xfs.emplace_back().emplace();
        ApplyFont(f, pick(fonts, xf.attribute("fontId")));
        ApplyFill(f, pick(fills, xf.attribute("fillId")));
        ApplyBorder(f, pick(borders, xf.attribute("borderId")));
        ApplyAlignment(f, Child(xf, "alignment"));
        if (const auto id = IntAttr(xf.attribute("numFmtId"))) {
            const auto custom = formats.find(*id);
            // A format code from the file takes precedence over the built-in one with the same id.
            // Ids from 50 up have no built-in here: id 164, for example, needs a numFmt entry,
            // else the number format stays at its default.
            const char* builtin = *id >= 0 && *id < 50 ? BuiltinNumberFormat(static_cast<int>(*id)) : nullptr;
            if (custom != formats.end()) {
                f.numberFormat = custom->second;
            } else if (builtin) {
                f.numberFormat = builtin;
            }
        }
        if (const pugi::xml_node p = Child(xf, "protection")) {
            const pugi::xml_attribute locked = p.attribute("locked");
            // Bit 1 is locked and bit 2 is hidden. A missing locked attribute means locked, so an
            // element with just hidden="1" gives 3, and one with just locked="0" gives 0.
            f.protection = ((!locked || Truthy(locked)) ? 1 : 0) | (Truthy(p.attribute("hidden")) ? 2 : 0);
        }
    });
    return styles;
}

// ---- A worksheet -------------------------------------------------------------------

struct SheetParts {
    // The members are references to locals of LoadXlsx, so passing this struct as const still lets
    // the readers raise stored and fill linkLooks. It must not outlive that call.
    const std::vector<std::string>& shared;
    const Styles& styles;
    std::uint64_t& stored;  // cells of every sheet so far
    std::set<std::pair<std::int32_t, std::int32_t>>& linkLooks;  // cells of this sheet in the link style
};

bool ErrorLiteral(std::string_view formula) { return !FileErrorText(formula).empty(); }

// Works in stages: format, then value by the t attribute, then the formula, and last the decision
// whether to store the cell. The format must come first because a number is recognised as a date
// by it.
void ReadCell(Worksheet& ws, const pugi::xml_node& c, std::int32_t col, std::int32_t row, const SheetParts& parts) {
    const std::string_view type = c.attribute("t").value();
    const pugi::xml_node v = Child(c, "v");
    const pugi::xml_node f = Child(c, "f");
    SheetCell cell;
    const std::int64_t style = IntAttr(c.attribute("s")).value_or(0);
    if (const CellFormat* format = parts.styles.Of(style)) cell.format = *format;
    if (style > 0 && static_cast<std::uint64_t>(style) < parts.styles.linkLook.size() &&
        parts.styles.linkLook[static_cast<std::size_t>(style)]) {
        // Noted by position and not in the cell, because whether the format is dropped depends on
        // a link that ReadLinks meets only after all cells are read.
        parts.linkLooks.emplace(col, row);
    }
    // Stays unset when f is missing or has no text; the cell then keeps just its stored value.
    std::optional<std::string> formula;
    if (f && *f.text().get()) formula = f.text().get();  // a shared formula's followers carry no text
    if (type == "s") {
        std::int64_t i = -1;
        const std::string_view digits = v.text().get();
        const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
        if (!v || ec != std::errc() || p != digits.data() + digits.size() || i < 0 ||
            static_cast<std::uint64_t>(i) >= parts.shared.size()) {
            // A bad index fails the whole load, unlike a bad style index, which merely leaves the
            // cell without a format: here the cell's text itself would be missing. With 10 shared
            // strings, "9" is the last index accepted; "10", "-1" and an empty v throw.
            throw PackageError("shared string index out of range");
        }
        cell.kind = CellKind::Text;
        cell.text = parts.shared[static_cast<std::size_t>(i)];
    } else if (type == "inlineStr") {
        cell.kind = CellKind::Text;
        cell.text = ItemText(Child(c, "is"), true);
    } else if (type == "str" || type == "d") {
        // With a formula this is its last text result, without one it is plain text. Type "d"
        // holds a date as text and stays text; escapes are decoded for "str" alone.
        cell.kind = formula ? CellKind::FormulaText : CellKind::Text;
        cell.text = v.text().get();
        if (type == "str") DecodeEscapes(cell.text);
    } else if (type == "b") {
        // Without a v element the kind stays Empty, so that a formula, if there is one, can still
        // turn the cell into FormulaText further down.
        if (v) {
            cell.kind = CellKind::Boolean;
            const std::string_view t = v.text().get();
            cell.number = t == "1" || t == "true" ? 1.0 : 0.0;
        }
    } else if (type == "e") {
        cell.kind = CellKind::Error;
        cell.text = ModelErrorText(v.text().get());
    } else if (v) {
        const std::string_view t = v.text().get();
        double d = 0.0;
        const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        // Text that is not wholly a finite number is kept as text instead of failing the load. An
        // empty v leaves the cell Empty.
        if (ec == std::errc() && p == t.data() + t.size() && std::isfinite(d)) {
            cell.kind = CellKind::Number;
            cell.number = d;
            cell.date = cell.format && IsDateFormat(cell.format->numberFormat);
        } else if (!t.empty()) {
            cell.kind = CellKind::Text;
            cell.text = t;
        }
    }
    // An error value written as a formula of itself is that error value.
    if (formula && ErrorLiteral(*formula) && (cell.kind == CellKind::FormulaText || cell.kind == CellKind::Error ||
                                              cell.kind == CellKind::Empty)) {
        // Cells with a numeric, Boolean or plain text value don't come here and keep the formula.
        // The reset stops the next step from storing the same error as a formula too.
        cell.kind = CellKind::Error;
        cell.text = ModelErrorText(*formula);
        formula.reset();
    }
    if (formula) {
        cell.formula = std::move(formula);
        // A formula saved without a result becomes FormulaText with empty text.
        if (cell.kind == CellKind::Empty) cell.kind = CellKind::FormulaText;
    }
    ClipCellText(cell.text);
    // Blank cells are neither counted nor created, so they use up nothing of the limit.
    if (cell.Blank()) return;
    // Counts before storing: with a limit of 100 the 100th cell is stored and the next one throws.
    // The count runs over all sheets, so many small sheets meet the same limit as one large sheet.
    if (++parts.stored > GetMaxSheetCells()) throw PackageError("the workbook holds more cells than the limit");
    ws.At(col, row) = std::move(cell);
}

// Row numbers only rise, and so do columns within a row. No position is therefore read twice,
// which lets ReadCell add one to the count per stored cell without looking for an existing one.
void ReadSheetData(Worksheet& ws, const pugi::xml_node& data, const SheetParts& parts) {
    std::int64_t lastRow = 0;
    EachElement(data, "row", [&](const pugi::xml_node& r) {
        std::int64_t row = IntAttr(r.attribute("r")).value_or(lastRow + 1);
        // A row that does not move down is placed after the one before it: r="5" followed by r="3"
        // gives rows 5 and 6, and r="0" at the start gives row 1.
        if (row <= lastRow) row = lastRow + 1;
        if (row > kMaxSheetRows) throw PackageError("row number beyond the last row");
        lastRow = row;
        const auto row32 = static_cast<std::int32_t>(row);
        const auto height = NumberAttr(r.attribute("ht"));
        // A height without customHeight is ignored, as it was not set by hand. A custom height of
        // 0 is accepted.
        const bool customHeight = height && Truthy(r.attribute("customHeight")) && *height >= 0.0 && *height <= 409.0;
        const bool hidden = Truthy(r.attribute("hidden"));
        if (customHeight || hidden) {
            RowProps& p = ws.Row(row32);
            if (customHeight) p.height = *height;
            p.hidden = hidden;
        }
        std::int32_t lastCol = 0;
        EachElement(r, "c", [&](const pugi::xml_node& c) {
            // A cell without a reference, or with one that does not move
            // right, comes after the cell before it.
            std::int32_t col = lastCol + 1;
            CellRange at;
            // Only the column of the reference is used; the row comes from the enclosing row
            // element. After a cell in column 3, a reference to "B7" gives max(2, 4) = 4.
            if (ParseRangeText(c.attribute("r").value(), at)) col = std::max(at.c1, lastCol + 1);
            if (col > kMaxSheetColumns) throw PackageError("cell beyond the last column");
            lastCol = col;
            ReadCell(ws, c, col, row32, parts);
        });
    });
}

void ReadColumns(Worksheet& ws, const pugi::xml_node& cols) {
    // Sums the columns covered by all col elements of the sheet, including overlaps, and so bounds
    // the work of the inner loop even if many elements each span the full width.
    std::int64_t entries = 0;
    EachElement(cols, "col", [&](const pugi::xml_node& c) {
        // The bounds are clamped to the sheet before the loop. A missing min means column 1 and a
        // missing max means the single column first; a range that ends up reversed is skipped
        // below.
        const std::int64_t first = std::max<std::int64_t>(1, IntAttr(c.attribute("min")).value_or(1));
        const std::int64_t last = std::min<std::int64_t>(kMaxSheetColumns, IntAttr(c.attribute("max")).value_or(first));
        const auto width = NumberAttr(c.attribute("width"));
        const bool hidden = Truthy(c.attribute("hidden"));
        // A hidden column written with the width 0 keeps the width it had.
        const bool customWidth = width && Truthy(c.attribute("customWidth")) && *width >= 0.0 && *width <= 255.0 &&
                                 !(hidden && *width == 0.0);
        if (first > last || (!customWidth && !hidden)) return;
        entries += last - first + 1;
        if (entries > kMaxColumnEntries) throw PackageError("too many column ranges");
        for (std::int64_t k = first; k <= last; ++k) {
            RowProps& p = ws.Column(static_cast<std::int32_t>(k));
            // Columns share the RowProps type with rows, so the width goes into height, converted
            // from the file's measure to the model's.
            if (customWidth) p.height = ModelColumnWidth(*width);
            // Assigned even when false, so where ranges overlap the later one decides whether the
            // column is hidden. The width changes only if the later range has a custom one.
            p.hidden = hidden;
        }
    });
}

void ReadView(Worksheet& ws, const pugi::xml_node& views) {
    const pugi::xml_node pane = Child(Child(views, "sheetView"), "pane");
    const std::string_view state = pane.attribute("state").value();
    // A pane with another state, such as a plain split, is not a freeze and is dropped.
    if (state != "frozen" && state != "frozenSplit") return;
    const auto x = NumberAttr(pane.attribute("xSplit")).value_or(0.0);
    const auto y = NumberAttr(pane.attribute("ySplit")).value_or(0.0);
    if (x < 0 || y < 0 || x >= kMaxSheetColumns || y >= kMaxSheetRows || (x == 0 && y == 0)) return;
    // The file gives the number of frozen columns and rows; the model keeps the first cell that
    // scrolls, counted from 1. So xSplit 2 and ySplit 1 give (3, 2), and ySplit 1 alone gives (1,
    // 2).
    ws.freeze = std::make_pair(static_cast<std::int32_t>(x) + 1, static_cast<std::int32_t>(y) + 1);
}

// Links on their cells: an external target (with its location after '#'),
// or a place in the workbook as "internal:" and the place.
void ReadLinks(Worksheet& ws, const pugi::xml_node& links, const std::vector<Relation>& rels,
               const SheetParts& parts) {
    // Needs the cells read before it: it looks for existing cells, uses the positions ReadCell put
    // into linkLooks and fills in text only where a cell has none. For a range, the link goes on
    // its top left cell.
    EachElement(links, "hyperlink", [&](const pugi::xml_node& h) {
        CellRange at;
        if (!ParseRangeText(h.attribute("ref").value(), at)) return;
        const std::string location = h.attribute("location").value();
        std::string link;
        if (const pugi::xml_attribute id = Attribute(h, "id")) {
            for (const Relation& r : rels) {
                if (r.id == id.value()) link = r.target;
            }
            // An id without a matching relation drops this link and leaves the rest of the sheet
            // to load.
            if (link.empty()) return;
            // For example, the target "a.xlsx" with the location "S!A1" becomes "a.xlsx#S!A1".
            if (!location.empty()) link += "#" + location;
        } else if (!location.empty()) {
            link = "internal:" + location;
        } else {
            return;
        }
        // The lookup must come before At, which creates the cell: a link on an existing cell is
        // not counted again, one on an empty place counts as a new cell.
        if (!ws.Find(at.c1, at.r1) && ++parts.stored > GetMaxSheetCells()) {
            throw PackageError("the workbook holds more cells than the limit");
        }
        SheetCell& cell = ws.At(at.c1, at.r1);
        cell.link = std::move(link);
        // A link in the plain link style has no format of its own: the
        // writer gives it that style again.
        if (parts.linkLooks.contains({at.c1, at.r1})) {
            cell.format.reset();
        }
        // A link's text is its cell's value; the writer shows the address for none.
        if (cell.kind == CellKind::Empty) {
            cell.kind = CellKind::Text;
            // Without a display attribute the text is empty, but the kind is still Text.
            cell.text = h.attribute("display").value();
        }
    });
}

void ReadComments(Worksheet& ws, ZipEntries& zip, const std::string& part, std::uint64_t& stored) {
    std::string bytes = zip.Read(part);
    pugi::xml_document doc;
    Parse(doc, bytes, part);
    const pugi::xml_node root = Child(doc, "comments");
    std::vector<std::string> authors;
    // Authors without text are added too, since authorId is a position in this list.
    EachElement(Child(root, "authors"), "author", [&](const pugi::xml_node& a) { authors.push_back(a.text().get()); });
    EachElement(Child(root, "commentList"), "comment", [&](const pugi::xml_node& c) {
        CellRange at;
        if (!ParseRangeText(c.attribute("ref").value(), at)) return;
        // Counts just the cells that the comment itself creates, by the same rule as ReadLinks.
        if (!ws.Find(at.c1, at.r1) && ++stored > GetMaxSheetCells()) {
            throw PackageError("the workbook holds more cells than the limit");
        }
        SheetCell& cell = ws.At(at.c1, at.r1);
        cell.comment = ItemText(Child(c, "text"), true);
        const auto author = IntAttr(c.attribute("authorId"));
        // A missing or out-of-range authorId gives an empty author name; the comment is kept.
        cell.commentAuthor = author && *author >= 0 && static_cast<std::uint64_t>(*author) < authors.size()
                                 ? authors[static_cast<std::size_t>(*author)]
                                 : std::string();
    });
}

// The sheet's default column width: the one stored with its padding, else
// the whole characters it is based on; none when neither is there, or
// neither lies within 0 to 255 characters.
std::optional<double> DefaultColumnWidth(const pugi::xml_node& format) {
    if (const auto stored = NumberAttr(format.attribute("defaultColWidth")); stored && *stored >= 0.0) {
        const double width = ModelColumnWidth(*stored);
        // The limit applies to the converted width, not to the number in the file. If it is
        // exceeded, the base width below still gets its chance.
        if (width <= kMaxDefaultColumnWidth) return width;
    }
    if (const auto chars = IntAttr(format.attribute("baseColWidth"));
        chars && *chars >= 0 && *chars <= kMaxDefaultColumnWidth) {
        return static_cast<double>(*chars);
    }
    return std::nullopt;
}

// The order matters: ReadSheetData assigns whole cells, so links and comments set before it would
// be overwritten. They also depend on finding the stored cells for their counting.
void ReadWorksheet(Worksheet& ws, ZipEntries& zip, const std::string& part, const SheetParts& parts) {
    // The set is shared by all sheets; positions left from the previous sheet would strip formats
    // from linked cells in this one.
    parts.linkLooks.clear();
    std::string bytes = zip.Read(part);
    pugi::xml_document doc;
    Parse(doc, bytes, part);
    const pugi::xml_node root = Child(doc, "worksheet");
    const pugi::xml_node format = Child(root, "sheetFormatPr");
    if (const auto h = NumberAttr(format.attribute("defaultRowHeight"));
        h && Truthy(format.attribute("customHeight")) && *h > 0.0 && *h <= 409.0) {
        ws.defaultRowHeight = *h;
    }
    ws.defaultColumnWidth = DefaultColumnWidth(format);
    ReadView(ws, Child(root, "sheetViews"));
    ReadColumns(ws, Child(root, "cols"));
    ReadSheetData(ws, Child(root, "sheetData"), parts);
    // Gathered first and handed over in one call. A reference that does not parse is left out.
    std::vector<CellRange> merges;
    EachElement(Child(root, "mergeCells"), "mergeCell", [&](const pugi::xml_node& m) {
        CellRange r;
        if (ParseRangeText(m.attribute("ref").value(), r)) merges.push_back(r);
    });
    ws.MergeAll(merges);
    const std::vector<Relation> rels = ReadRelations(zip, part, true);
    ReadLinks(ws, Child(root, "hyperlinks"), rels, parts);
    for (const Relation& r : rels) {
        // Matches the end of the relation type because its beginning differs between the
        // transitional and strict forms of the format.
        if (!r.external && EndsWith(r.type, "/comments") && zip.Has(r.target)) {
            ReadComments(ws, zip, r.target, parts.stored);
        }
    }
}

// The position in the result is the index that cells of type "s" use, so an empty item must be
// added too. Without the part the list is empty, and a cell that refers to it makes the load fail.
std::vector<std::string> ReadSharedStrings(ZipEntries& zip, const std::string& part) {
    std::vector<std::string> out;
    if (part.empty() || !zip.Has(part)) return out;
    std::string bytes = zip.Read(part);
    pugi::xml_document doc;
    Parse(doc, bytes, part);
    EachElement(Child(doc, "sst"), "si", [&](const pugi::xml_node& si) { out.push_back(ItemText(si, true)); });
    return out;
}

// The version in the package's core properties; none when the package has
// no such part, or one that does not parse (a document property does not
// keep the workbook from loading).
std::optional<std::int32_t> ReadVersion(ZipEntries& zip) {
    // Looks through the relations of the package itself, not of the workbook part. The first
    // usable core properties part decides, even if it has no version. Only PackageError is
    // absorbed; other exceptions go on to LoadXlsx and fail the load.
    try {
        for (const Relation& r : ReadRelations(zip, "", true)) {
            if (r.external || !EndsWith(r.type, "/metadata/core-properties") || !zip.Has(r.target)) continue;
            std::string bytes = zip.Read(r.target);
            pugi::xml_document doc;
            Parse(doc, bytes, r.target);
            const pugi::xml_node version = Child(Child(doc, "coreProperties"), "version");
            return version ? VersionFromText(version.text().get()) : std::nullopt;
        }
    } catch (const PackageError&) {
    }
    return std::nullopt;
}

}  // namespace

// Reads everything into locals and touches the model only from Clear onwards. If reading fails,
// the result is false and the workbook held before is unchanged.
bool WorkbookModel::LoadXlsx(const std::string& path) {
    try {
        ZipEntries zip(path.c_str());
        const std::string workbookPart = WorkbookPart(zip);
        const std::vector<Relation> rels = ReadRelations(zip, workbookPart, false);
        std::string sharedPart, stylesPart;
        for (const Relation& r : rels) {
            if (EndsWith(r.type, "/sharedStrings")) sharedPart = r.target;
            if (EndsWith(r.type, "/styles")) stylesPart = r.target;
        }
        // Shared strings and styles must be ready before the first worksheet, because ReadCell
        // resolves its indexes against them at once.
        const std::vector<std::string> shared = ReadSharedStrings(zip, sharedPart);
        const Styles styles = ReadStyles(zip, stylesPart);

        std::string bytes = zip.Read(workbookPart);
        pugi::xml_document doc;
        Parse(doc, bytes, workbookPart);
        const pugi::xml_node book = Child(doc, "workbook");
        std::vector<std::shared_ptr<Worksheet>> sheets;
        std::uint64_t stored = 0;
        std::set<std::pair<std::int32_t, std::int32_t>> linkLooks;
        const SheetParts parts{shared, styles, stored, linkLooks};
        EachElement(Child(book, "sheets"), "sheet", [&](const pugi::xml_node& s) {
            if (sheets.size() >= kMaxLoadedSheets) throw PackageError("more sheets than the limit");
            auto sheet = std::make_shared<Worksheet>(s.attribute("name").value());
            const std::string id = Attribute(s, "id").value();
            // A sheet whose relation is not a worksheet, such as a chart sheet, is still added,
            // but empty. This keeps the positions of the sheets in line with activeTab.
            for (const Relation& r : rels) {
                if (r.id == id && EndsWith(r.type, "/worksheet")) ReadWorksheet(*sheet, zip, r.target, parts);
            }
            sheets.push_back(std::move(sheet));
        });
        const auto active = IntAttr(Child(Child(book, "bookViews"), "workbookView").attribute("activeTab"));
        const std::optional<std::int32_t> fileCalcId =
            CalcIdFromText(Child(book, "calcPr").attribute("calcId").value());
        // Read before Clear, so that an exception from here also leaves the model as it was.
        const std::optional<std::int32_t> fileVersion = ReadVersion(zip);
        Clear();
        version = fileVersion;
        calcId = fileCalcId.value_or(kDefaultCalcId);
        // Each sheet is adopted at the current end, which keeps the order of the workbook.
        for (auto& sheet : sheets) Adopt(sheets_->size(), std::move(sheet));
        // Checked after adopting, when the size is final. An index outside the sheets is ignored
        // and does not fail the load.
        if (active && *active >= 0 && static_cast<std::uint64_t>(*active) < sheets_->size()) {
            active_ = static_cast<std::size_t>(*active);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vrq_documents
