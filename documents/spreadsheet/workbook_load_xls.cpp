// Loading an Excel 97-2003 workbook (BIFF8) into the workbook model: the
// sheets with the active one, and of each worksheet its cell values (dates by
// their number format; formulas by their cached values), cell formats from
// the XF, FONT, FORMAT and PALETTE records, row heights, column widths,
// hidden rows and columns, merges, frozen panes and links (web addresses and
// places in the workbook), with each sheet's default column width, the
// workbook's calculation id and the version of its document summary.
//
// Input is hostile (biff8_in.h): every length and index is checked, and the
// cells of all sheets stay under GetMaxSheetCells().
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "documents/spreadsheet/biff8_in.h"
#include "documents/spreadsheet/biff8_reader.h"
#include "documents/spreadsheet/biff8_strings.h"
#include "documents/spreadsheet/document_properties.h"
#include "documents/spreadsheet/workbook_model.h"
#include "documents/spreadsheet/workbook_styles.h"
#include "documents/spreadsheet/workbook_xls_records.h"

namespace vrq_documents {

namespace {

using namespace biff8;

// A FONT record as read. colour is still a palette index, which ShapeFormats resolves through
// ColourAt once the whole globals part has been read.
struct Font {
    std::string name;
    double size = 11.0;
    int style = 0, script = 0, underline = 0, family = 0;
    std::uint16_t colour = kAutoFont;
};

// An XF record with its packed fields mostly left as stored; ShapeFormats takes them apart.
// border1 holds four line styles, the left and right colours and the diagonal switches, while
// border2 holds the other colours, the diagonal's style and the fill pattern.
struct Xf {
    bool style = false;
    std::uint16_t font = 0, format = 0;
    std::uint16_t flags = 0;
    std::uint8_t align = 0, rotation = 0, indent = 0;
    std::uint32_t border1 = 0, border2 = 0;
    std::uint16_t fill = 0;
};

// What the sheets share. ReadGlobals fills it, ShapeFormats adds cellFormats and dates, and each
// SheetLoader then only reads it. Those two vectors run parallel to xfs, so the XF number stored
// in a cell record indexes all three.
struct Globals {
    struct Sheet {
        std::string name;
        // Where the sheet's own records start in the stream; LoadXls hands it to
        // SheetLoader::Load.
        std::uint32_t offset;
        bool worksheet;
    };
    std::vector<Sheet> sheets;
    std::size_t active = 0;
    std::vector<std::string> sst;  // UTF-8
    std::vector<Font> fonts;       // by font number (4 absent)
    std::map<std::uint16_t, std::string> formats;
    std::vector<Xf> xfs;
    std::optional<Colour> palette[kPaletteSize];
    std::vector<std::optional<CellFormat>> cellFormats;  // by XF number; none for the default
    std::vector<bool> dates;                             // the XF's number format shows dates
    std::optional<std::int32_t> calcId;
};

// Sheet and font names stand behind a one-byte character count in BIFF8, unlike the two-byte
// counts of number formats, labels and shared strings, hence the different first argument to
// String.
std::u16string ReadShortText(ContinuedReader& rd) {
    std::u16string out;
    rd.String(true, false, out);
    return out;
}

// Walks the records from BOF to EOF and throws PackageError on a broken one. Repeats are treated
// by kind: the first WINDOW1 and SST count, a later FORMAT with the same number replaces the
// earlier one, and fonts and XFs are appended because cells and XFs refer to them by position.
void ReadGlobals(std::string_view s, Globals& g) {
    Record r;
    if (!RecordAt(s, 0, r) || r.id != kBof || r.body.size() < 4) throw PackageError("the stream does not start with a BOF record");
    if (Le16(r.body, 0) != kBiff8Version || Le16(r.body, 2) != kGlobals) throw PackageError("not an Excel 97-2003 (BIFF8) workbook");
    // The default colours go in first, so that a PALETTE record need only replace the entries it
    // lists.
    for (int i = 0; i < kPaletteSize; ++i) g.palette[i] = PaletteColour(i);
    bool window = false, sst = false;
    std::u16string text;
    std::uint64_t pos = r.next;
    for (;;) {
        // Only an EOF record ends the loop normally; a stream that stops earlier is refused rather
        // than loaded in part.
        if (!RecordAt(s, pos, r)) throw PackageError("the workbook globals have no EOF record");
        pos = r.next;
        if (r.id == kEof) break;
        switch (r.id) {
            case kBoundSheet: {
                NeedBody(r, 8);
                if (g.sheets.size() >= kMaxLoadedSheets) throw PackageError("more sheets than the limit");
                // The name follows four bytes of offset and two of state and type. A type byte of
                // 0 marks a worksheet; sheets of other types are listed as well, so that sheet
                // numbers stay right.
                ContinuedReader rd(r.body.substr(6));
                g.sheets.push_back({Utf16ToUtf8(ReadShortText(rd)), Le32(r.body, 0), r.body[5] == 0});
                break;
            }
            case kWindow1:
                // The index is taken unchecked here, since sheets may still follow; LoadXls
                // compares it with the final count. A first record that is too short still uses up
                // the turn.
                if (!window && r.body.size() >= 12) g.active = Le16(r.body, 10);
                window = true;
                break;
            case kRecalcId:
                // A record that does not repeat its own id is none.
                if (r.body.size() >= 8 && Le16(r.body, 0) == kRecalcId) {
                    g.calcId = static_cast<std::int32_t>(Le32(r.body, 4));
                }
                break;
            case kFont: {
                NeedBody(r, 16);
                if (g.fonts.size() >= kMaxLoadedFormats) throw PackageError("more fonts than the limit");
                ContinuedReader rd(r.body.substr(14));
                Font f;
                // Heights are in twentieths of a point: 220 gives 11.0.
                f.size = Le16(r.body, 0) / 20.0;
                const std::uint16_t bits = Le16(r.body, 2);
                f.colour = Le16(r.body, 4);
                // Bold comes from the weight, 700 and above, and not from a flag bit like the
                // other styles.
                f.style = (Le16(r.body, 6) >= 700 ? kFontBold : 0) | ((bits & 0x02) ? kFontItalic : 0) |
                          ((bits & 0x08) ? kFontStrike : 0) | ((bits & 0x10) ? kFontOutline : 0) |
                          ((bits & 0x20) ? kFontShadow : 0);
                const std::uint16_t sss = Le16(r.body, 8);
                // The file has 1 for superscript and 2 for subscript; the model has them the other
                // way round.
                f.script = sss == 2 ? 1 : sss == 1 ? 2 : 0;
                const auto u = static_cast<std::uint8_t>(r.body[10]);
                // 0x21 and 0x22 are the single and double accounting underlines; an unknown value
                // means no underline.
                f.underline = u == 1 ? 1 : u == 2 ? 2 : u == 0x21 ? 3 : u == 0x22 ? 4 : 0;
                f.family = static_cast<std::uint8_t>(r.body[11]);
                f.name = Utf16ToUtf8(ReadShortText(rd));
                // The fifth FONT record finds four fonts, so a blank one is put at 4 and the
                // record lands at 5. This lets the font number of an XF index the vector directly.
                if (g.fonts.size() == 4) g.fonts.emplace_back();  // number 4 is never used
                g.fonts.push_back(std::move(f));
                break;
            }
            case kFormatRecord: {
                NeedBody(r, 5);
                if (g.formats.size() >= kMaxLoadedFormats) throw PackageError("more number formats than the limit");
                ContinuedReader rd(r.body.substr(2));
                text.clear();
                rd.String(false, false, text);
                g.formats[Le16(r.body, 0)] = Utf16ToUtf8(text);
                break;
            }
            case kXf: {
                NeedBody(r, 20);
                if (g.xfs.size() >= kMaxLoadedFormats) throw PackageError("more cell formats than the limit");
                const std::string_view b = r.body;
                Xf x;
                x.font = Le16(b, 0);
                x.format = Le16(b, 2);
                x.flags = Le16(b, 4);
                // Style XFs are stored too, although no cell uses them: leaving one out would
                // shift the number of every XF after it.
                x.style = (x.flags & 0x04) != 0;
                x.align = static_cast<std::uint8_t>(b[6]);
                x.rotation = static_cast<std::uint8_t>(b[7]);
                x.indent = static_cast<std::uint8_t>(b[8]) & 0x0F;
                x.border1 = Le32(b, 10);
                x.border2 = Le32(b, 14);
                x.fill = Le16(b, 18);
                g.xfs.push_back(x);
                break;
            }
            case kPalette: {
                NeedBody(r, 2);
                // The count is capped at the 56 colours a BIFF8 palette can change before it is
                // used, so a larger one can neither write past the array nor demand more bytes
                // than are needed.
                const std::size_t n = std::min<std::size_t>(Le16(r.body, 0), 56);
                NeedBody(r, 2 + n * 4);
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint32_t rgb = Le32(r.body, 2 + i * 4);  // red, green, blue: 0x00BBGGRR read as is
                    // The mask drops the unused fourth byte: the bytes FF 80 00 00 read as
                    // 0x000080FF, which is red 255, green 128, blue 0.
                    g.palette[kPaletteFirstEditable + i] = rgb & 0xFFFFFF;
                }
                break;
            }
            case kSst: {
                if (sst) break;
                sst = true;
                // The table usually runs on into CONTINUE records. WithContinues takes r by
                // reference and moves r.next, so pos has to be set again afterwards.
                ContinuedReader rd(WithContinues(s, r));
                pos = r.next;
                // Skips the number of uses in the workbook; the number of distinct strings comes
                // next.
                rd.U32();
                const std::uint32_t unique = rd.U32();
                // A string takes at least three bytes, two of count and one of flags, so the bytes
                // left bound the reservation. A claim of 1000000 strings with 300 bytes left
                // reserves 100.
                g.sst.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(unique, rd.Remaining() / 3)));
                // A table that ends early just gives fewer strings; a cell naming one beyond them
                // is refused in Take.
                for (std::uint32_t k = 0; k < unique && !rd.AtEnd(); ++k) {
                    text.clear();
                    rd.String(false, true, text);
                    g.sst.push_back(Utf16ToUtf8(text));
                }
                break;
            }
            default:
                break;
        }
    }
}

// Gives none for an index outside the editable entries, such as an automatic colour, and the
// format then carries no colour of its own there.
std::optional<Colour> ColourAt(const Globals& g, std::uint32_t index) {
    return index >= kPaletteFirstEditable && index < kPaletteSize ? g.palette[index] : std::nullopt;
}

// The model's formats of the XF records: the first cell XF is the
// workbook's default, and style XFs are no cell's.
void ShapeFormats(Globals& g) {
    bool firstCell = true;
    for (const Xf& x : g.xfs) {
        // The slot is added before anything can skip this XF, which keeps cellFormats in step with
        // xfs; it stays empty for style XFs and the default.
        auto& slot = g.cellFormats.emplace_back();
        std::string code = "General";
        // A FORMAT record of the file wins over the built-in code of the same number; a number
        // known to neither counts as General.
        if (const auto it = g.formats.find(x.format); it != g.formats.end()) {
            code = it->second;
        } else if (const char* builtin = BuiltinNumberFormat(x.format)) {
            code = builtin;
        }
        // Recorded for the default XF too, since its cells can show dates although they carry no
        // format. It must also come before code is moved away below.
        g.dates.push_back(IsDateFormat(code));
        // With the XFs style, style, cell, cell, the two styles leave firstCell true, the third
        // clears it and is skipped as the default, and the fourth is the first to get a format.
        if (x.style || firstCell) {
            firstCell = firstCell && x.style;
            continue;
        }
        CellFormat& f = slot.emplace();
        f.numberFormat = std::move(code);
        // A font number out of range leaves the model's default font in place, as do an empty name
        // and a size outside 1 to 409 points for their own fields.
        if (x.font < g.fonts.size()) {
            const Font& font = g.fonts[x.font];
            if (!font.name.empty()) f.fontName = font.name;
            if (font.size >= 1.0 && font.size <= 409.0) f.fontSize = font.size;
            f.fontFamily = font.family;
            f.fontStyle = font.style;
            f.script = font.script;
            f.underline = font.underline;
            f.fontColour = ColourAt(g, font.colour);
        }
        f.protection = ((x.flags & 0x01) ? 1 : 0) | ((x.flags & 0x02) ? 2 : 0);
        // 0 is the general alignment, which is left unset.
        if (const int h = x.align & 0x07) f.horizontal = h;
        f.wrap = (x.align & 0x08) != 0;
        // 2 is bottom, the default, so it is left unset like the undefined values above 4.
        if (const int v = (x.align >> 4) & 0x07; v != 2 && v <= 4) f.vertical = v;
        if (x.rotation > 0 && x.rotation <= 90) f.rotation = x.rotation;
        // Values from 91 to 180 turn the text downwards: 135 becomes -45. 255 stands for stacked
        // letters and is kept as it is; 181 to 254 have no meaning and are ignored.
        if (x.rotation > 90 && x.rotation <= 180) f.rotation = 90 - x.rotation;
        if (x.rotation == 255) f.rotation = 255;
        if (x.indent) f.indent = x.indent;
        // Style 0 is no line and leaves the side unset. Four bits can hold 15, but 13 is the
        // highest line style, hence the cap.
        const auto side = [&](int s, std::uint32_t style, std::uint32_t colour) {
            if (style) f.borders[s] = BorderSide{static_cast<int>(std::min<std::uint32_t>(style, 13)), ColourAt(g, colour)};
        };
        // The low 16 bits of border1 are four styles of four bits each, followed by colours of
        // seven bits. 0x00081021 gives left style 1 in colour 8, right style 2, no top and bottom
        // style 1.
        side(kBorderLeft, x.border1 & 0x0F, (x.border1 >> 16) & 0x7F);
        side(kBorderRight, (x.border1 >> 4) & 0x0F, (x.border1 >> 23) & 0x7F);
        side(kBorderTop, (x.border1 >> 8) & 0x0F, x.border2 & 0x7F);
        side(kBorderBottom, (x.border1 >> 12) & 0x0F, (x.border2 >> 7) & 0x7F);
        // The top two bits switch the two diagonals on; with neither set, the stored diagonal
        // style does not count.
        if (x.border1 >> 30) side(kBorderDiagonal, (x.border2 >> 21) & 0x0F, (x.border2 >> 14) & 0x7F);
        f.pattern = static_cast<int>(std::min<std::uint32_t>(x.border2 >> 26, 18));
        // Pattern 0 is no fill, so its colour fields are not taken over.
        if (f.pattern) {
            f.foreground = ColourAt(g, x.fill & 0x7F);
            f.background = ColourAt(g, (x.fill >> 7) & 0x7F);
        }
    }
}

// Reads the records of one worksheet into ws. The stream, globals, sheet and counter are held by
// reference or view and must outlive the loader; stored is shared by the loaders of all sheets,
// which makes the cell limit one for the whole workbook.
class SheetLoader {
public:
    SheetLoader(std::string_view stream, const Globals& g, Worksheet& ws, std::uint64_t& stored)
        : s_(stream), g_(g), ws_(ws), stored_(stored) {}

    void Load(std::uint64_t offset) {
        // Take stores cells, rows and columns at once but only collects what depends on several
        // records. The steps after the walk settle those: the default width has two sources, and a
        // pane counts only if WINDOW2 says it is frozen.
        ForEachSheetRecord(s_, offset, [this](Record& r) { Take(r); });
        ws_.defaultColumnWidth = DefaultColumnWidth();
        if (frozen_ && pane_) ws_.freeze = *pane_;
        ws_.MergeAll(merges_);
    }

private:
    // Makes the cell at a zero-based position ready for a value; the model counts from 1. It also
    // sets date_ for this XF, which callers storing a number must read before the next call.
    SheetCell& Cell(std::uint32_t row, std::uint32_t col, std::uint16_t xf) {
        const auto r = static_cast<std::int32_t>(row + 1), c = static_cast<std::int32_t>(col + 1);
        // Only a new position counts towards the limit, and it is checked before At creates the
        // cell.
        if (!ws_.Find(c, r) && ++stored_ > GetMaxSheetCells()) throw PackageError("the workbook holds more cells than the limit");
        SheetCell& cell = ws_.At(c, r);
        // A later record for the same position replaces the earlier cell entirely, format
        // included.
        cell = SheetCell{};
        if (xf < g_.cellFormats.size() && g_.cellFormats[xf]) cell.format = g_.cellFormats[xf];
        date_ = xf < g_.dates.size() && g_.dates[xf];
        return cell;
    }
    void Number(std::uint32_t row, std::uint32_t col, std::uint16_t xf, double v) {
        SheetCell& c = Cell(row, col, xf);
        c.kind = CellKind::Number;
        c.number = v;
        c.date = date_;
    }
    void Text(SheetCell& c, std::string text, CellKind kind = CellKind::Text) {
        c.kind = kind;
        c.text = std::move(text);
        ClipCellText(c.text);
    }
    void Error(SheetCell& c, std::uint8_t code) {
        c.kind = CellKind::Error;
        c.text = xlsErrString[ErrorOfByte(code)];
    }
    void Take(Record& r);
    void Link(std::string_view b);
    // The STANDARDWIDTH record's width, else DEFCOLWIDTH's whole characters
    // unless they are the standard 8 that every sheet must state; none when
    // neither gives a width within 0 to 255 characters.
    std::optional<double> DefaultColumnWidth() const {
        // In 256ths of a character: 2560 is 10 characters before conversion to the model's width.
        // A result that is too wide falls through to the other record.
        if (standardWidth_) {
            const double width = ModelColumnWidth(*standardWidth_ / 256.0);
            if (width <= kMaxDefaultColumnWidth) return width;
        }
        if (defColWidth_ && *defColWidth_ != kStandardColumnChars && *defColWidth_ <= kMaxDefaultColumnWidth) {
            return static_cast<double>(*defColWidth_);
        }
        return std::nullopt;
    }

    std::string_view s_;
    const Globals& g_;
    Worksheet& ws_;
    std::uint64_t& stored_;
    bool date_ = false;
    bool frozen_ = false;
    std::optional<std::pair<std::int32_t, std::int32_t>> pane_;
    std::vector<CellRange> merges_;
    std::optional<std::uint16_t> defColWidth_, standardWidth_;
    // Columns touched by all COLINFO records together, counting overlaps each time, so that many
    // wide ranges cannot cost unbounded work.
    std::int64_t columnEntries_ = 0;
    // Points into ws_, so it may live only until the next record that could change the sheet; Take
    // clears it on each record but CONTINUE.
    SheetCell* pendingString_ = nullptr;  // a formula cell waiting for its STRING record
    std::u16string text_;
};

void SheetLoader::Take(Record& r) {
    const std::string_view b = r.body;
    // Taken out and cleared first, so that any other record between a formula and its text ends
    // the wait and a stray STRING cannot overwrite an older cell.
    SheetCell* pending = pendingString_;
    pendingString_ = nullptr;
    switch (r.id) {
        case kString: {
            // Gathered before the check, so that r moves past the CONTINUE records even when no
            // formula is waiting.
            std::vector<std::string_view> pieces = WithContinues(s_, r);
            if (!pending) return;
            ContinuedReader rd(std::move(pieces));
            text_.clear();
            rd.String(false, false, text_);
            Text(*pending, Utf16ToUtf8(text_), CellKind::FormulaText);
            return;
        }
        case kNumber:
            NeedBody(r, 14);
            Number(Le16(b, 0), Le16(b, 2), Le16(b, 4), LeDouble(b, 6));
            return;
        case kRk:
            NeedBody(r, 10);
            Number(Le16(b, 0), Le16(b, 2), Le16(b, 4), RkValue(Le32(b, 6)));
            return;
        case kMulRk: {
            // Four bytes of row and first column, six for each cell (XF and RK value), then two
            // for the last column. The number of cells comes from the length: 18 bytes hold two.
            if (b.size() < 12 || (b.size() - 6) % 6 != 0) throw PackageError("a MULRK record has a bad length");
            const std::uint32_t row = Le16(b, 0), first = Le16(b, 2);
            for (std::size_t k = 0; k < (b.size() - 6) / 6; ++k) {
                Number(row, first + static_cast<std::uint32_t>(k), Le16(b, 4 + k * 6), RkValue(Le32(b, 4 + k * 6 + 2)));
            }
            return;
        }
        case kBlank:
            NeedBody(r, 6);
            // An empty cell is worth storing only for a format of its own; others would merely use
            // up the cell limit.
            if (Le16(b, 4) < g_.cellFormats.size() && g_.cellFormats[Le16(b, 4)]) Cell(Le16(b, 0), Le16(b, 2), Le16(b, 4));
            return;
        case kMulBlank: {
            // Laid out like MULRK with two bytes per cell, so 12 bytes hold three.
            if (b.size() < 8 || b.size() % 2 != 0) throw PackageError("a MULBLANK record has a bad length");
            const std::uint32_t row = Le16(b, 0), first = Le16(b, 2);
            for (std::size_t k = 0; k < (b.size() - 6) / 2; ++k) {
                const std::uint16_t xf = Le16(b, 4 + k * 2);
                if (xf < g_.cellFormats.size() && g_.cellFormats[xf]) Cell(row, first + static_cast<std::uint32_t>(k), xf);
            }
            return;
        }
        case kLabel:
        case kRString: {
            NeedBody(r, 6);
            const std::uint32_t row = Le16(b, 0), col = Le16(b, 2);
            const std::uint16_t xf = Le16(b, 4);
            std::vector<std::string_view> pieces = WithContinues(s_, r);
            // Cuts off row, column and XF, so that the reader starts at the character count;
            // NeedBody has made sure of these six bytes.
            pieces[0] = pieces[0].substr(6);
            ContinuedReader rd(std::move(pieces));
            text_.clear();
            rd.String(false, false, text_);
            Text(Cell(row, col, xf), Utf16ToUtf8(text_));
            return;
        }
        case kLabelSst: {
            NeedBody(r, 10);
            const std::uint32_t index = Le32(b, 6);
            if (index >= g_.sst.size()) throw PackageError("a cell names a shared string that is not there");
            Text(Cell(Le16(b, 0), Le16(b, 2), Le16(b, 4)), g_.sst[index]);
            return;
        }
        case kBoolErr: {
            NeedBody(r, 8);
            SheetCell& c = Cell(Le16(b, 0), Le16(b, 2), Le16(b, 4));
            // Byte 7 tells whether byte 6 is a truth value (0) or an error code.
            if (b[7] == 0) {
                c.kind = CellKind::Boolean;
                c.number = b[6] ? 1.0 : 0.0;
            } else {
                Error(c, static_cast<std::uint8_t>(b[6]));
            }
            return;
        }
        case kFormula:
        case kFormulaOld: {
            NeedBody(r, 14);
            SheetCell& c = Cell(Le16(b, 0), Le16(b, 2), Le16(b, 4));
            // The eight result bytes are a double unless the last two are 0xFFFF. A double ending
            // so would be a NaN, so no ordinary number is mistaken for a special result.
            const bool special = Le16(b, 12) == 0xFFFF;
            const auto kind = static_cast<std::uint8_t>(b[6]);
            if (!special) {
                c.kind = CellKind::Number;
                c.number = LeDouble(b, 6);
                c.date = date_;
            } else if (kind == kResultBool) {
                c.kind = CellKind::Boolean;
                c.number = b[8] ? 1.0 : 0.0;
            } else if (kind == kResultError) {
                Error(c, static_cast<std::uint8_t>(b[8]));
            } else {
                // The text itself comes in a later STRING record. Until then, and for an
                // empty-string result, the cell holds an empty formula text.
                Text(c, std::string(), CellKind::FormulaText);
                if (kind == kResultString) pendingString_ = &c;
            }
            return;
        }
        case kRow: {
            NeedBody(r, 16);
            const std::uint16_t flags = Le16(b, 12);
            // 0x20 is hidden and 0x40 a height set by hand; a row with neither needs no entry.
            if (!(flags & 0x60)) return;
            RowProps& p = ws_.Row(static_cast<std::int32_t>(Le16(b, 0)) + 1);
            // Twentieths of a point in the low 15 bits: 300 gives 15.
            if (flags & 0x40) p.height = (Le16(b, 6) & 0x7FFF) / 20.0;
            p.hidden = (flags & 0x20) != 0;
            return;
        }
        case kColInfo: {
            NeedBody(r, 10);
            const std::uint16_t first = Le16(b, 0), flags = Le16(b, 8);
            // Clamped, because a range may name a column past the last one; a range starting
            // beyond it then has first > last and is dropped below.
            const std::uint16_t last = std::min<std::uint16_t>(Le16(b, 2), kBiff8MaxColumns - 1);
            // A width is taken when marked as set by hand, or when it is not
            // the standard one (some writers leave the mark out).
            const double width = Le16(b, 4) / 256.0;
            const bool sized = (flags & 0x02) || std::abs(width - FileColumnWidth(kStandardWidth)) > 1e-9;
            if ((!sized && !(flags & 0x01)) || first > last) return;
            columnEntries_ += last - first + 1;
            if (columnEntries_ > kMaxColumnEntries) throw PackageError("too many column ranges");
            for (std::uint32_t k = first; k <= last; ++k) {
                RowProps& p = ws_.Column(static_cast<std::int32_t>(k) + 1);
                // Columns share the RowProps type with rows, so height holds the column's width
                // here.
                if (sized) p.height = ModelColumnWidth(width);
                p.hidden = (flags & 0x01) != 0;
            }
            return;
        }
        case kDefaultRowHeight:
            NeedBody(r, 4);
            if ((Le16(b, 0) & 0x01) && Le16(b, 2) > 0) ws_.defaultRowHeight = Le16(b, 2) / 20.0;
            return;
        case kDefColWidth:
            if (b.size() >= 2) defColWidth_ = Le16(b, 0);
            return;
        case kStandardColWidth:
            if (b.size() >= 2) standardWidth_ = Le16(b, 0);
            return;
        case kWindow2:
            NeedBody(r, 2);
            // A split that is not frozen has a PANE record too, but its position is no count of
            // rows and columns, so Load uses the pane only with this flag.
            frozen_ = (Le16(b, 0) & 0x0008) != 0;
            return;
        case kPane:
            NeedBody(r, 4);
            // The frozen columns and rows plus one, which is the first cell that scrolls: one
            // frozen row and no column give column 1, row 2.
            if (Le16(b, 0) || Le16(b, 2)) pane_ = std::make_pair(Le16(b, 0) + 1, Le16(b, 2) + 1);
            return;
        case kMergedCells: {
            NeedBody(r, 2);
            const std::size_t n = Le16(b, 0);
            NeedBody(r, 2 + n * 8);
            for (std::size_t k = 0; k < n; ++k) {
                const std::size_t at = 2 + k * 8;
                // The file has first row, last row, first column, last column, from 0: 0, 1, 0, 2
                // becomes columns 1 to 3 of rows 1 to 2. Reversed ranges are dropped.
                const std::int32_t r1 = Le16(b, at) + 1, r2 = Le16(b, at + 2) + 1, c1 = Le16(b, at + 4) + 1,
                                   c2 = Le16(b, at + 6) + 1;
                if (r1 <= r2 && c1 <= c2) merges_.push_back({c1, r1, c2, r2});
            }
            return;
        }
        case kHlink:
            Link(b);
            return;
        case kContinue:
            pendingString_ = pending;  // may stand between a formula and its STRING
            return;
        default:
            return;
    }
}

// The parts of a link follow each other without offsets, so each one flagged must be read in this
// order, even if unused, to reach the next. The link goes to the first cell of its range only.
void SheetLoader::Link(std::string_view b) {
    // Eight bytes of range, a 16-byte class id, four of version and four of flags.
    if (b.size() < 32) return;
    const std::int32_t row = Le16(b, 0) + 1, col = Le16(b, 4) + 1;
    ContinuedReader rd(b.substr(28));
    const std::uint32_t flags = rd.U32();
    const auto counted = [&rd](std::u16string& out) {
        // The count is in characters of two bytes and includes the closing NUL. Comparing with
        // half the remaining bytes avoids an overflow that doubling the count could bring.
        const std::uint32_t n = rd.U32();
        if (n > rd.Remaining() / 2) throw PackageError("a link's text runs past its record");
        out.clear();
        rd.Chars(n, true, out);
        while (!out.empty() && out.back() == u'\0') out.pop_back();
    };
    std::u16string text, url, location;
    if ((flags & kLinkDisplay) == kLinkDisplay) counted(text);
    if (flags & kLinkFrame) counted(text);
    if (flags & kLinkMoniker) {
        if (flags & kLinkMonikerString) {
            counted(url);
        } else {
            // A class id of 16 bytes and a length of four.
            if (rd.Remaining() < 20) return;
            unsigned char clsid[16];
            for (unsigned char& c : clsid) c = rd.U8();
            if (std::memcmp(clsid, kUrlMoniker, 16) != 0) return;  // file and other monikers are not kept
            const std::uint32_t bytes = rd.U32();
            if (bytes > rd.Remaining()) throw PackageError("a link's address runs past its record");
            std::u16string raw;
            rd.Chars(bytes / 2, true, raw);
            url.assign(raw.c_str());  // up to its terminating NUL
        }
    }
    if (flags & kLinkLocation) counted(location);
    std::string link;
    if (!url.empty()) {
        link = Utf16ToUtf8(url);
        // The place becomes the fragment of the address; without an address it is a link within
        // the workbook, marked by kInternal.
        if (!location.empty()) link += "#" + Utf16ToUtf8(location);
    } else if (!location.empty()) {
        link = kInternal + Utf16ToUtf8(location);
    } else {
        return;
    }
    if (row < 1 || col < 1) return;
    // A link may sit on a cell no record has stored, which then counts towards the limit. An
    // existing cell keeps its value and format.
    if (!ws_.Find(col, row) && ++stored_ > GetMaxSheetCells()) throw PackageError("the workbook holds more cells than the limit");
    ws_.At(col, row).link = std::move(link);
}

// The version in the file's DocumentSummaryInformation stream; none when
// the file has no such stream, or one past the limit (a document property
// does not keep the workbook from loading).
std::optional<std::int32_t> ReadDocumentVersion(const std::string& path) {
    try {
        return DocumentVersionOf(ReadCompoundStream(path.c_str(), kDocumentSummaryStream, kMaxDocumentSummaryBytes));
    } catch (const PackageError&) {
        return std::nullopt;
    }
}

}  // namespace

// Everything is parsed into local objects first, so a file that fails to parse returns false with
// the model as it was.
bool WorkbookModel::LoadXls(const std::string& path) {
    try {
        const std::string stream = ReadCompoundStream(path.c_str(), "Workbook", GetInflateCaps().perEntry);
        const std::optional<std::int32_t> fileVersion = ReadDocumentVersion(path);
        Globals g;
        ReadGlobals(stream, g);
        // Has to wait for the end of the globals, as an XF refers to fonts, number formats and
        // colours by number.
        ShapeFormats(g);
        std::vector<std::shared_ptr<Worksheet>> sheets;
        std::uint64_t stored = 0;
        for (const Globals::Sheet& s : g.sheets) {
            auto sheet = std::make_shared<Worksheet>(s.name);
            // Sheets that are not worksheets, such as charts, stay as empty ones, so that the
            // active index still points at the right sheet.
            if (s.worksheet) SheetLoader(stream, g, *sheet, stored).Load(s.offset);
            sheets.push_back(std::move(sheet));
        }
        Clear();
        version = fileVersion;
        calcId = g.calcId.value_or(kDefaultCalcId);
        for (auto& sheet : sheets) Adopt(sheets_->size(), std::move(sheet));
        // An index past the last sheet is ignored.
        if (g.active < sheets_->size()) active_ = g.active;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vrq_documents
