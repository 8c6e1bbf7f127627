// Saving the workbook model as an Excel 97-2003 workbook (BIFF8): every sheet
// with its cell values, cell formats (fonts, fills, borders, number formats,
// alignment, protection; colours through the file's palette), row heights,
// column widths, hidden rows and columns, merges, frozen panes and links.
// The workbook's calculation id goes in a RECALCID record and its version in
// the compound file's DocumentSummaryInformation stream. Every sheet has the
// DEFCOLWIDTH record the format requires: the whole characters of the
// sheet's default column width, or the standard 8 for a sheet without one.
// A sheet's own width is also written as its STANDARDWIDTH record, which
// other readers take over DEFCOLWIDTH; a sheet without one has none, so
// the loader reads it back without one.
// Formulas are written as their values only, and comments not at all: the
// format keeps formulas as compiled tokens and comments as drawing objects,
// neither of which this writer builds.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "documents/files/replacement_file.h"
#include "documents/spreadsheet/biff8_out.h"
#include "documents/spreadsheet/biff8_writer.h"
#include "documents/spreadsheet/document_properties.h"
#include "documents/spreadsheet/workbook_model.h"
#include "documents/spreadsheet/workbook_styles.h"
#include "documents/spreadsheet/workbook_xls_records.h"
#include "runtime/vrqv2g.h"

namespace vrq_documents {

namespace {

using namespace biff8;

// Past this many distinct cell formats FormatTable::Add returns false and the whole save fails; no
// format is dropped or merged with a near one.
constexpr std::size_t kMaxXfs = 4000;
constexpr std::uint16_t kFirstCustomFormat = 164;
// One MERGEDCELLS record holds a 2-byte count and 8 bytes a range, so 1026 ranges make 8210 bytes,
// within the 8224 that a BIFF8 record may carry.
constexpr std::size_t kMergesPerRecord = 1026;

// Turns model text into UTF-16. One instance serves a whole save, so the converter is opened at
// most once, and not at all when every text is ASCII.
class Utf16 {
public:
    std::u16string operator()(const std::string& text) {
        const std::string u = TextAsUtf8(text);
        // ASCII bytes equal their UTF-16 units, so such text is widened byte by byte without the
        // converter.
        if (std::all_of(u.begin(), u.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            return std::u16string(u.begin(), u.end());
        }
        if (!cv_.IsOpen()) cv_.Open(vrqv2g::kUtf8ToU16);
        return vrqv2g::UTF8ToU16(cv_, u.data(), u.size());
    }

private:
    vrqv2g::IconvConverter cv_;
};

void PutUnicode16(std::string& out, const std::u16string& text) {  // 16-bit count, option byte, units
    // When every unit fits one byte the text is stored at one byte a unit, and the option byte
    // tells the reader which form follows: "0.00" takes 2 + 1 + 4 = 7 bytes.
    const bool narrow = FitsOneByte(text);
    Put16(out, static_cast<unsigned>(text.size()));
    Put8(out, narrow ? 0 : 1);
    for (char16_t u : text) narrow ? Put8(out, u) : Put16(out, u);
}

// The palette the file carries: the standard one, with the entries no used
// colour matches given to used colours it lacks; past 56 colours the
// nearest entry stands in.
class PaletteBuilder {
public:
    // The calls have a fixed order: Use for every colour, then Settle once, then Index and Put.
    // Before Settle the indexes are still 0 and the entries are still the standard ones.
    PaletteBuilder() {
        for (int i = 0; i < 56; ++i) entries_[i] = *PaletteColour(i + kPaletteFirstEditable);
    }
    void Use(const std::optional<Colour>& c) {
        // The 0 means "no index yet". It can't clash with a real index, as those start at
        // kPaletteFirstEditable. A colour used twice keeps its one map entry.
        if (c) used_.emplace(*c, 0);
    }
    void Settle() {
        std::vector<bool> taken(56, false);
        std::vector<Colour> missing;
        for (auto& [colour, index] : used_) {
            // All exact matches are marked before any entry is overwritten, so a standard colour
            // in use is not given away. The standard palette repeats some colours; only the first
            // copy is marked, which leaves the later copies free.
            const auto at = std::find(entries_, entries_ + 56, colour);
            if (at != entries_ + 56) {
                index = static_cast<std::uint16_t>(kPaletteFirstEditable + (at - entries_));
                taken[static_cast<std::size_t>(at - entries_)] = true;
            } else {
                missing.push_back(colour);
            }
        }
        // Free entries are handed out from the end backwards, so the first missing colour gets
        // entry 55 unless that is taken. The missing colours come in the map's order, by ascending
        // value, and that decides which ones go without when entries run out.
        int free = 55;
        for (const Colour c : missing) {
            while (free >= 0 && taken[static_cast<std::size_t>(free)]) --free;
            if (free < 0) break;
            entries_[free] = c;
            taken[static_cast<std::size_t>(free)] = true;
            used_[c] = static_cast<std::uint16_t>(kPaletteFirstEditable + free);
        }
        // Colours still at 0 found no free entry. They are matched last, against the final
        // palette, so they can land on a colour that was itself just added.
        for (auto& [colour, index] : used_) {
            if (index == 0) index = Nearest(colour);
        }
    }
    std::uint16_t Index(const std::optional<Colour>& c, std::uint16_t none) const {
        // Throws std::out_of_range for a colour that Use was never given, which SaveXls turns into
        // a failed save. Any new colour field that is written must therefore also be gathered in
        // FormatTable::Add.
        return c ? used_.at(*c) : none;
    }
    void Put(std::string& out) const {
        Records r(out);
        r.Begin(kPalette);
        Put16(out, 56);
        for (const Colour c : entries_) Put32(out, c & 0xFFFFFF);  // red, green, blue, 0
        r.End();
    }

private:
    // The nearest entry has the smallest sum of squared differences of the three colour bytes; on
    // a tie the lower entry wins.
    std::uint16_t Nearest(Colour c) const {
        const auto part = [](Colour x, int shift) { return static_cast<int>((x >> shift) & 0xFF); };
        int best = 0;
        long bestDistance = -1;
        for (int i = 0; i < 56; ++i) {
            long d = 0;
            for (int shift : {0, 8, 16}) {
                const long x = part(c, shift) - part(entries_[i], shift);
                d += x * x;
            }
            if (bestDistance < 0 || d < bestDistance) bestDistance = d, best = i;
        }
        return static_cast<std::uint16_t>(kPaletteFirstEditable + best);
    }

    Colour entries_[56];
    std::map<Colour, std::uint16_t> used_;
};

// What makes two fonts the same FONT record. The size is in twentieths of a point, as the file
// stores it, so 10.5 points is 210, and sizes that round to the same twentieth share a record.
struct FontKey {
    std::string name;
    int size20, style, script, underline, family;
    std::optional<Colour> colour;
    auto operator<=>(const FontKey&) const = default;
};

FontKey FontOf(const CellFormat& f) {
    return {f.fontName, static_cast<int>(std::lround(f.fontSize * 20)), f.fontStyle, f.script, f.underline,
            f.fontFamily, f.fontColour};
}

// The fonts, number formats and cell formats of the workbook, gathered
// from its cells before anything is written.
class FormatTable {
public:
    // The default font must come first: FontIndex gives fonts_[0] the number 0, which the default
    // XF uses.
    explicit FormatTable(PaletteBuilder& palette) : palette_(palette) { fonts_.push_back(FontOf(CellFormat{})); }

    // The XF number of a cell's format; false past the format's limit.
    bool Add(const CellFormat* f, bool date, std::uint16_t& xf) {
        // A cell with neither a format nor a date uses the default XF and takes no place in the
        // table.
        if (!f && !date) {
            xf = kDefaultXf;
            return true;
        }
        CellFormat plain;
        CellFormat fmt = f ? *f : plain;
        // A date is stored as a plain number, so under "General" it would show as a serial number.
        // Only that format is replaced; a date with its own number format keeps it.
        if (date && fmt.numberFormat == "General") fmt.numberFormat = "yyyy-mm-dd hh:mm:ss";
        // The key is made after the date change, so a date cell and an ordinary cell of the same
        // source format get separate XFs.
        std::string key = FormatKey(fmt);
        const auto found = index_.find(key);
        if (found != index_.end()) {
            xf = found->second;
            return true;
        }
        if (xfs_.size() >= kMaxXfs) return false;
        // XF numbers are positions in the file: the style XFs, the default cell XF, then xfs_ in
        // order. The first format added is therefore kDefaultXf + 1, and PutGlobals must write
        // them in just that order.
        xf = static_cast<std::uint16_t>(kDefaultXf + 1 + xfs_.size());
        index_.emplace(std::move(key), xf);
        palette_.Use(fmt.fontColour);
        palette_.Use(fmt.foreground);
        palette_.Use(fmt.background);
        for (const auto& b : fmt.borders) {
            if (b) palette_.Use(b->colour);
        }
        // Called for their effect: they enter the font and the number format in the tables, so
        // that PutGlobals can write both before the XFs that refer to them. The results are not
        // needed yet.
        FontIndex(FontOf(fmt));
        NumberFormatIndex(fmt.numberFormat);
        xfs_.push_back(std::move(fmt));
        return true;
    }

    // Run after PaletteBuilder::Settle, since fonts and XFs carry palette indexes. Fonts and
    // number formats are complete by now, so the FontIndex and NumberFormatIndex calls made for
    // the XFs only find existing entries.
    void PutGlobals(std::string& out, Utf16& u16) {
        for (std::size_t i = 0; i < fonts_.size(); ++i) {
            PutFont(out, fonts_[i], u16);
            if (i == 0) {  // the four standard fonts: number 4 is never used
                for (int k = 0; k < 3; ++k) PutFont(out, fonts_[0], u16);
            }
        }
        // The map yields codes in text order, not id order, which does no harm because each record
        // carries its own id.
        for (const auto& [code, id] : formats_) {
            Records r(out);
            r.Begin(kFormatRecord);
            Put16(out, id);
            PutUnicode16(out, u16(code));
            r.End();
        }
        AppendStyleXfs(out);
        PutXf(out, CellFormat{}, 0, 0);
        for (const CellFormat& f : xfs_) PutXf(out, f, FontIndex(FontOf(f)), NumberFormatIndex(f.numberFormat));
        AppendNormalStyle(out);
    }

private:
    std::uint16_t FontIndex(const FontKey& k) {
        auto it = std::find(fonts_.begin(), fonts_.end(), k);
        if (it == fonts_.end()) it = fonts_.insert(fonts_.end(), k);
        const auto i = static_cast<std::uint16_t>(it - fonts_.begin());
        // The default font is written four times, as records 0 to 3. fonts_[1] is then the fifth
        // record, but numbering skips 4, so it is number 5, that is 1 + 4.
        return i == 0 ? 0 : static_cast<std::uint16_t>(i + 4);  // after the standard 0 to 3 and the missing 4
    }

    std::uint16_t NumberFormatIndex(const std::string& code) {
        // Id 0 is "General", which needs no FORMAT record. Every other code gets a record of its
        // own, even one that has a built-in id: the first is 164, the second 165.
        if (code.empty() || code == "General") return 0;
        const auto it = formats_.find(code);
        if (it != formats_.end()) return it->second;
        const auto id = static_cast<std::uint16_t>(kFirstCustomFormat + formats_.size());
        formats_.emplace(code, id);
        return id;
    }

    void PutFont(std::string& out, const FontKey& k, Utf16& u16) const {
        Records r(out);
        r.Begin(kFont);
        // In twentieths of a point: 1 to 409 points.
        Put16(out, static_cast<unsigned>(std::clamp(k.size20, 20, 8180)));
        Put16(out, ((k.style & kFontBold) ? 0x01 : 0) | ((k.style & kFontItalic) ? 0x02 : 0) | ((k.style & kFontStrike) ? 0x08 : 0) |
                       ((k.style & kFontOutline) ? 0x10 : 0) | ((k.style & kFontShadow) ? 0x20 : 0));
        Put16(out, palette_.Index(k.colour, kAutoFont));
        Put16(out, (k.style & kFontBold) ? 700 : 400);
        // The file numbers superscript 1 and subscript 2, the reverse of the model's numbers, so
        // the two are swapped.
        Put16(out, k.script == 1 ? 2 : k.script == 2 ? 1 : 0);
        // Indexed by the model's underline number, in the order of the names in
        // workbook_styles.cpp: none, single, double, then the two accounting forms. Any other
        // number is written as no underline.
        static constexpr std::uint8_t kUnderline[] = {0x00, 0x01, 0x02, 0x21, 0x22};
        Put8(out, k.underline >= 0 && k.underline <= 4 ? kUnderline[k.underline] : 0);
        Put8(out, static_cast<unsigned>(std::clamp(k.family, 0, 255)));
        Put8(out, 0);  // character set
        Put8(out, 0);
        std::u16string name = u16(k.name);
        // The record counts the name's units in one byte, so a name over 255 units can't be stored
        // and is replaced, as is an empty one.
        if (name.empty() || name.size() > 255) name = u"Calibri";
        PutShortText(out, name);
        r.End();
    }

    void PutXf(std::string& out, const CellFormat& f, std::uint16_t font, std::uint16_t format) const {
        Records r(out);
        r.Begin(kXf);
        Put16(out, font);
        Put16(out, format);
        Put16(out, ((f.protection & 1) ? 0x01 : 0) | ((f.protection & 2) ? 0x02 : 0));  // parent: style 0
        // Alignment numbers outside the file's range fall back to the defaults: general (0) across
        // and bottom (2) down.
        const int h = f.horizontal && *f.horizontal >= 0 && *f.horizontal <= 7 ? *f.horizontal : 0;
        const int v = f.vertical && *f.vertical >= 0 && *f.vertical <= 4 ? *f.vertical : 2;
        // Horizontal in bits 0 to 2, wrap in bit 3, vertical from bit 4. Centred, wrapped and at
        // the bottom is 2 + 8 + 32 = 42.
        Put8(out, static_cast<unsigned>(h | (f.wrap ? 0x08 : 0) | (v << 4)));
        int rotation = 0;
        if (f.rotation && *f.rotation >= 0 && *f.rotation <= 90) rotation = *f.rotation;
        // The file has no negative angles: clockwise turns are 91 to 180, so -45 becomes 135 and
        // -90 becomes 180. The value 255, for stacked letters, passes unchanged, and anything else
        // out of range becomes 0.
        if (f.rotation && *f.rotation < 0 && *f.rotation >= -90) rotation = 90 - *f.rotation;
        if (f.rotation && *f.rotation == 255) rotation = 255;
        Put8(out, static_cast<unsigned>(rotation));
        Put8(out, static_cast<unsigned>(f.indent ? std::clamp(*f.indent, 0, 15) : 0));
        Put8(out, 0xFC);  // every attribute its own
        // A side without a border gets style 0 and the system text colour. The clamp keeps the
        // style inside its 4 bits, so that it can't spill into the next side's field.
        const auto style = [&](int side) { return f.borders[side] ? std::clamp(f.borders[side]->style, 0, 13) : 0; };
        const auto colour = [&](int side) {
            return f.borders[side] ? palette_.Index(f.borders[side]->colour, kSystemText) : kSystemText;
        };
        const std::uint32_t diagonal = style(kBorderDiagonal) ? 3u : 0u;  // both ways, as the .xlsx writer has it
        // Four 4-bit styles, then two 7-bit colours from bits 16 and 23, then the diagonal
        // directions in bits 30 and 31. Thin borders (1) on all four sides give 0x1111 in the low
        // half.
        Put32(out, static_cast<std::uint32_t>(style(kBorderLeft)) | (style(kBorderRight) << 4) |
                       (style(kBorderTop) << 8) | (style(kBorderBottom) << 12) |
                       ((colour(kBorderLeft) & 0x7Fu) << 16) | ((colour(kBorderRight) & 0x7Fu) << 23) |
                       (diagonal << 30));
        // Top, bottom and diagonal colours of 7 bits each, the diagonal's style from bit 21 and
        // the fill pattern from bit 26.
        Put32(out, (colour(kBorderTop) & 0x7Fu) | ((colour(kBorderBottom) & 0x7Fu) << 7) |
                       ((colour(kBorderDiagonal) & 0x7Fu) << 14) |
                       (static_cast<std::uint32_t>(style(kBorderDiagonal)) << 21) |
                       (static_cast<std::uint32_t>(std::clamp(f.pattern, 0, 18)) << 26));
        Put16(out, (palette_.Index(f.foreground, kSystemText) & 0x7Fu) |
                       ((palette_.Index(f.background, kSystemBack) & 0x7Fu) << 7));
        r.End();
    }

    PaletteBuilder& palette_;
    // Only ever added to at the end: a font's number comes from its position, so reordering would
    // change numbers already given out.
    std::vector<FontKey> fonts_;  // fonts_[0] the default
    std::map<std::string, std::uint16_t> formats_;
    std::vector<CellFormat> xfs_;  // from kDefaultXf + 1
    std::unordered_map<std::string, std::uint16_t> index_;
};

// Writes a link for one cell, given by its 1-based column and row. A link that starts with
// kInternal loses that prefix and is written as a location in the workbook; any other is written
// as a URL moniker.
void PutHlink(std::string& out, std::int32_t col, std::int32_t row, const std::string& link, Utf16& u16) {
    const bool internal = link.rfind(kInternal, 0) == 0;
    std::u16string text = u16(internal ? link.substr(std::strlen(kInternal)) : link);
    // A link that is empty or too long is left out without failing the save; the cell itself is
    // already written.
    if (text.empty() || text.size() > 2079) return;
    // The closing zero is part of the stored text and must be added before the length is taken.
    // For 20 units a location counts 21 characters, while a URL counts 42 bytes.
    text.push_back(u'\0');
    Records r(out);
    r.Begin(kHlink);
    Put16(out, static_cast<unsigned>(row - 1));
    Put16(out, static_cast<unsigned>(row - 1));
    Put16(out, static_cast<unsigned>(col - 1));
    Put16(out, static_cast<unsigned>(col - 1));
    out.append(reinterpret_cast<const char*>(kStdLink), 16);
    Put32(out, 2);
    if (internal) {
        Put32(out, kLinkLocation);
        Put32(out, static_cast<std::uint32_t>(text.size()));
    } else {
        Put32(out, kLinkMoniker | kLinkAbsolute);
        out.append(reinterpret_cast<const char*>(kUrlMoniker), 16);
        Put32(out, static_cast<std::uint32_t>(text.size() * 2));
    }
    for (char16_t c : text) Put16(out, c);
    r.End();
}

// What the first pass keeps of a sheet. The cell records hold XF and string numbers but no stream
// positions, so they can be built before the globals and appended later. The links point into the
// sheet's own cells, so the sheet must not change until it is written.
struct SheetOut {
    std::string records;
    // The cells with links, and where they are (column, row).
    std::vector<std::pair<const SheetCell*, std::pair<std::int32_t, std::int32_t>>> links;
};

// The cell records of one sheet, with their formats gathered.
bool PutCells(const Worksheet& sheet, FormatTable& formats, SharedStrings& sst, Utf16& u16, SheetOut& out,
              std::int32_t& lastRow, std::int32_t& lastCol) {
    std::string& o = out.records;
    Records rec(o);
    for (const auto& [key, c] : sheet.Cells()) {
        const std::int32_t row = Worksheet::RowOf(key), col = Worksheet::ColumnOf(key);
        // A cell outside the BIFF8 grid fails the save, so no data is cut off silently.
        if (row > static_cast<std::int32_t>(kBiff8MaxRows) || col > static_cast<std::int32_t>(kBiff8MaxColumns)) {
            return false;
        }
        std::uint16_t xf;
        if (!formats.Add(c.format ? &*c.format : nullptr, c.kind == CellKind::Number && c.date, xf)) return false;
        const auto head = [&](std::uint16_t id) {
            rec.Begin(id);
            Put16(o, static_cast<unsigned>(row - 1));
            Put16(o, static_cast<unsigned>(col - 1));
            Put16(o, xf);
        };
        std::string_view error = c.kind == CellKind::Error ? FileErrorText(c.text) : std::string_view();
        switch (c.kind) {
            case CellKind::Number:
                head(kNumber);
                PutDouble(o, c.number);
                break;
            case CellKind::Boolean:
                head(kBoolErr);
                // BOOLERR holds both kinds: the second byte is 0 for a boolean and 1 for an error
                // code.
                Put8(o, c.number != 0.0 ? 1 : 0);
                Put8(o, 0);
                break;
            case CellKind::Error:
                // An error text with no BIFF code falls through and is kept as ordinary text.
                if (!error.empty()) {
                    head(kBoolErr);
                    Put8(o, ByteOfError(ErrorCodeOf(c.text)));
                    Put8(o, 1);
                    break;
                }
                [[fallthrough]];
            case CellKind::Text:
            case CellKind::FormulaText: {
                std::u16string text = u16(c.text);
                if (text.size() > kBiff8MaxTextUnits) return false;
                head(kLabelSst);
                Put32(o, sst.Add(std::move(text)));
                break;
            }
            case CellKind::Empty:
                // An empty cell matters only for its format or link. This leaves before any record
                // is begun, so no End is due, and the cell does not extend the sheet's used area.
                if (xf == kDefaultXf && !c.link) continue;
                head(kBlank);
                break;
        }
        rec.End();
        lastRow = std::max(lastRow, row);
        lastCol = std::max(lastCol, col);
        if (c.link) out.links.push_back({&c, {col, row}});
    }
    return true;
}

// Second pass for one sheet, from its BOF to its EOF, with the cell records that PutCells built
// placed after the ROW records. Returns false if a row, a column or the end of a merge lies
// outside the BIFF8 grid.
bool PutSheet(std::string& out, const Worksheet& sheet, const SheetOut& cells, std::int32_t lastRow,
              std::int32_t lastCol, bool active, Utf16& u16) {
    for (const auto& [row, p] : sheet.Rows()) {
        if (row > static_cast<std::int32_t>(kBiff8MaxRows)) return false;
    }
    for (const auto& [col, p] : sheet.Columns()) {
        if (col > static_cast<std::int32_t>(kBiff8MaxColumns)) return false;
    }
    for (const CellRange& m : sheet.Merges()) {
        if (m.r2 > static_cast<std::int32_t>(kBiff8MaxRows) || m.c2 > static_cast<std::int32_t>(kBiff8MaxColumns)) return false;
    }
    PutBof(out, kWorksheet);
    if (sheet.defaultRowHeight) {
        PutSimple(out, kDefaultRowHeight, {1, static_cast<std::uint16_t>(std::lround(*sheet.defaultRowHeight * 20))});
    }
    PutSimple(out, kDefColWidth, {static_cast<std::uint16_t>(DefaultColumnChars(sheet))});
    for (const auto& [col, p] : sheet.Columns()) {
        // For a column, the height field holds its width. A column listed only because it is
        // hidden gets the standard width, without the 0x02 flag that marks a width as set.
        const double stored = FileColumnWidth(p.height.value_or(kStandardWidth));
        PutSimple(out, kColInfo,
                  {static_cast<std::uint16_t>(col - 1), static_cast<std::uint16_t>(col - 1),
                   static_cast<std::uint16_t>(std::clamp(std::lround(stored * 256), 0L, 65535L)), kDefaultXf,
                   static_cast<std::uint16_t>((p.hidden ? 0x01 : 0) | (p.height ? 0x02 : 0)), 0});
    }
    const bool any = lastRow > 0;
    {
        Records r(out);
        r.Begin(kDimensions);
        Put32(out, 0);
        // DIMENSIONS wants 0-based ends, one past the last cell. That equals the 1-based last row
        // and column, so they are written as they are; a sheet without cell records gets zeros.
        Put32(out, any ? static_cast<std::uint32_t>(lastRow) : 0);
        Put16(out, 0);
        Put16(out, any ? static_cast<unsigned>(lastCol) : 0);
        Put16(out, 0);
        r.End();
    }
    const double defaultHeight = sheet.defaultRowHeight.value_or(15.0);
    for (const auto& [row, p] : sheet.Rows()) {
        // Twentieths of a point, so 15 points is 300. A row without its own height gets the
        // sheet's default, and flag 0x40 stays off to show that the height was not set.
        const auto height = static_cast<std::uint16_t>(std::clamp(std::lround(p.height.value_or(defaultHeight) * 20), 0L, 0x7FFFL));
        PutSimple(out, kRow, {static_cast<std::uint16_t>(row - 1), 0, 0, height, 0, 0,
                              static_cast<std::uint16_t>(0x0100 | (p.hidden ? 0x20 : 0) | (p.height ? 0x40 : 0)),
                              kDefaultXf});
    }
    out += cells.records;
    const std::uint16_t frozen = sheet.freeze ? kWindowFrozen : 0;
    PutSimple(out, kWindow2, {static_cast<std::uint16_t>(kWindowShow | (active ? kWindowActive : 0) | frozen), 0, 0,
                              64, 0, 0, 0, 0, 0});
    if (sheet.freeze) {
        // The freeze names the first cell that scrolls, column first. Freezing at column 2, row 3
        // gives x = 1 and y = 2: one column and two rows stay put, and the scrolling pane starts
        // right after them.
        const auto x = static_cast<std::uint16_t>(std::clamp(sheet.freeze->first - 1, 0, 255));
        const auto y = static_cast<std::uint16_t>(std::clamp(sheet.freeze->second - 1, 0, 65535));
        Records r(out);
        r.Begin(kPane);
        Put16(out, x);
        Put16(out, y);
        Put16(out, y);
        Put16(out, x);
        // The active pane is the scrolling one: 0 is bottom right, 1 top right when only columns
        // are frozen, 2 bottom left when only rows are.
        Put8(out, x && y ? 0 : x ? 1 : 2);
        Put8(out, 0);
        r.End();
    }
    if (const std::optional<double> width = SavedDefaultColumnWidth(sheet)) {
        const double stored = FileColumnWidth(*width);
        // Keeps the fraction that DEFCOLWIDTH drops: a default of 10.5 is 10 there and 2889 here,
        // in 1/256 of a character.
        PutSimple(out, kStandardColWidth, {static_cast<std::uint16_t>(std::clamp(std::lround(stored * 256), 0L, 65535L))});
    }
    const auto& merges = sheet.Merges();
    // 2000 merges make two records, of 1026 and 974 ranges; a sheet without merges writes none.
    for (std::size_t at = 0; at < merges.size(); at += kMergesPerRecord) {
        const std::size_t n = std::min(kMergesPerRecord, merges.size() - at);
        Records r(out);
        r.Begin(kMergedCells);
        Put16(out, static_cast<unsigned>(n));
        for (std::size_t k = at; k < at + n; ++k) {
            Put16(out, static_cast<unsigned>(merges[k].r1 - 1));
            Put16(out, static_cast<unsigned>(merges[k].r2 - 1));
            Put16(out, static_cast<unsigned>(merges[k].c1 - 1));
            Put16(out, static_cast<unsigned>(merges[k].c2 - 1));
        }
        r.End();
    }
    for (const auto& [cell, at] : cells.links) PutHlink(out, at.first, at.second, TextAsUtf8(*cell->link), u16);
    PutSimple(out, kEof, {});
    return true;
}

}  // namespace

// Works in two passes because the globals come first in the stream yet depend on every cell.
// PutCells gathers formats, colours and strings for all sheets; then the globals are written, then
// the sheets. Any limit that is exceeded, and any exception, gives false.
bool WorkbookModel::SaveXls(const std::string& path) const {
    if (path.empty() || sheets_->empty()) return false;
    try {
        Utf16 u16;
        PaletteBuilder palette;
        FormatTable formats(palette);
        SharedStrings sst;
        std::vector<SheetOut> cells(sheets_->size());
        std::vector<std::pair<std::int32_t, std::int32_t>> extents(sheets_->size(), {0, 0});
        for (std::size_t i = 0; i < sheets_->size(); ++i) {
            if (!PutCells(*(*sheets_)[i], formats, sst, u16, cells[i], extents[i].first, extents[i].second)) {
                return false;
            }
        }
        // Must stand after the last PutCells, when every colour is known, and before the palette,
        // fonts and XFs, which write its results.
        palette.Settle();

        std::string out;
        PutBof(out, kGlobals);
        PutSimple(out, kCodePage, {kCodepageUtf16});
        PutSimple(out, kWindow1, {0, 0, 16000, 9000, 0x0038, static_cast<std::uint16_t>(active_), 0, 1, 600});
        PutSimple(out, kDateMode, {0});
        palette.Put(out);
        formats.PutGlobals(out, u16);
        std::vector<std::size_t> positions;
        for (const auto& sheet : *sheets_) {
            std::u16string name = u16(sheet->Title());
            // BIFF8 allows sheet names of 1 to 31 units; a longer one fails the save instead of
            // being cut.
            if (name.empty() || name.size() > 31) return false;
            Records r(out);
            r.Begin(kBoundSheet);
            // Taken after Begin, so it is the offset of the 4-byte position field itself, which
            // Patch32 fills once the sheet's place is known.
            positions.push_back(out.size());
            Put32(out, 0);  // the sheet's stream position, set below
            Put8(out, 0);   // visible
            Put8(out, 0);   // worksheet
            PutShortText(out, name);
            r.End();
        }
        const auto id = static_cast<std::uint32_t>(calcId);
        // The record repeats its own number first, then gives the id with the low half before the
        // high: 0x00012345 is written as 0x2345, 1.
        PutSimple(out, kRecalcId,
                  {kRecalcId, 0, static_cast<std::uint16_t>(id & 0xFFFF), static_cast<std::uint16_t>(id >> 16)});
        // PutCells has already added every string, so the numbers in the LABELSST records match
        // this table.
        AppendSharedStringTable(out, sst);
        PutSimple(out, kEof, {});
        for (std::size_t i = 0; i < sheets_->size(); ++i) {
            if (out.size() > UINT32_MAX) return false;  // positions in the stream are 32 bits
            // The sheet's BOF is the next thing written, so the present size is its position.
            Patch32(out, positions[i], static_cast<std::uint32_t>(out.size()));
            if (!PutSheet(out, *(*sheets_)[i], cells[i], extents[i].first, extents[i].second, i == active_, u16)) {
                return false;
            }
        }
        // Zero bytes go after the last EOF, so the sheet positions set above stay right.
        if (out.size() < kMinStreamSize) out.resize(kMinStreamSize, '\0');
        std::vector<std::pair<std::string, std::string>> streams;
        if (version) streams.emplace_back(kDocumentSummaryStream, DocumentSummaryWithVersion(*version));
        ReplacementFile file(path);
        // Commit is reached only if the file was created and written in full; a failure at either
        // step returns false without it.
        return file.Create() && WriteBiff8File(out, file.Path().c_str(), streams) && file.Commit();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vrq_documents
