/*
 * Translates between the numbers that spreadsheet files use for formats, colours, borders, fills
 * and alignments and the names or values the model works with. Most of it is lookup in constant
 * tables where the position is the number, read one way by NameAt and the other by NumberOf. The
 * rest derives values the writers need: a key to tell cell formats apart, column widths converted
 * between model and file, and error texts matched to codes. The functions keep no state, so they
 * can be called in any order.
 */
#include "documents/spreadsheet/workbook_styles.h"

#include <cctype>
#include <cmath>
#include <iterator>

#include "documents/spreadsheet/cell_item.h"

namespace vrq_documents {

namespace {

constexpr const char* kBuiltinFormats[50] = {
    "General", "0", "0.00", "#,##0", "#,##0.00", "($#,##0_);($#,##0)", "($#,##0_);[Red]($#,##0)",
    "($#,##0.00_);($#,##0.00)", "($#,##0.00_);[Red]($#,##0.00)", "0%", "0.00%", "0.00E+00", "# ?/?", "# ?" "?/?" "?",
    "m/d/yy", "d-mmm-yy", "d-mmm", "mmm-yy", "h:mm AM/PM", "h:mm:ss AM/PM", "h:mm", "h:mm:ss", "m/d/yy h:mm",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, "(#,##0_);(#,##0)", "(#,##0_);[Red](#,##0)", "(#,##0.00_);(#,##0.00)",
    "(#,##0.00_);[Red](#,##0.00)", "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)",
    "_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)", "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)",
    "_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"??_);_(@_)", "mm:ss", "[h]:mm:ss", "mm:ss.0", "##0.0E+0", "@"};

// 0xRRGGBB, the standard palette from number 8.
constexpr std::uint32_t kPaletteColours[56] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000, 0x008000, 0x000080,
    0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080,
    0x0066CC, 0xCCCCFF, 0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF, 0x00CCFF,
    0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99, 0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00,
    0xFF9900, 0xFF6600, 0x666699, 0x969696, 0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399,
    0x333333};

// The order is the BIFF numbering too: FormatTable::PutXf writes the model's style number, 0 to
// 13, straight into the file. The same holds for the patterns, 0 to 18, and the alignments below.
constexpr const char* kBorderStyles[] = {"none",         "thin",          "medium",          "dashed",
                                         "dotted",       "thick",         "double",          "hair",
                                         "mediumDashed", "dashDot",       "mediumDashDot",   "dashDotDot",
                                         "mediumDashDotDot", "slantDashDot"};
constexpr const char* kPatterns[] = {"none",          "solid",          "mediumGray",   "darkGray",
                                     "lightGray",     "darkHorizontal", "darkVertical", "darkDown",
                                     "darkUp",        "darkGrid",       "darkTrellis",  "lightHorizontal",
                                     "lightVertical", "lightDown",      "lightUp",      "lightGrid",
                                     "lightTrellis",  "gray125",        "gray0625"};
constexpr const char* kHorizontal[] = {"general", "left",    "center",           "right",
                                       "fill",    "justify", "centerContinuous", "distributed"};
constexpr const char* kVerticalNames[] = {"top", "center", "bottom", "justify", "distributed"};
constexpr const char* kUnderline[] = {"none", "single", "double", "singleAccounting", "doubleAccounting"};

// Returns null both for a number outside the table and for a gap within it, so callers must test
// the result. The sign is checked before the cast, which would turn -1 into a huge index.
template <std::size_t N>
const char* NameAt(const char* const (&table)[N], int i) {
    return i >= 0 && static_cast<std::size_t>(i) < N ? table[i] : nullptr;
}

// Gives -1 for an unknown name. The table must have no null entries, since each one is compared as
// a string; that is why the built-in formats have a loop of their own.
template <std::size_t N>
int NumberOf(const char* const (&table)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == table[i]) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

const char* BuiltinNumberFormat(int id) { return NameAt(kBuiltinFormats, id); }

int BuiltinNumberFormatId(std::string_view format) {
    for (int i = 0; i < static_cast<int>(std::size(kBuiltinFormats)); ++i) {
        if (kBuiltinFormats[i] && format == kBuiltinFormats[i]) return i;
    }
    return -1;
}

// Looks for a date or time letter outside quoted text, escapes and brackets. "[Red]0.00" is no
// date, as the colour is skipped, while "[h]:mm" is one by its bracket alone. A quote or bracket
// that is never closed gives false.
bool IsDateFormat(std::string_view f) {
    for (std::size_t i = 0; i < f.size(); ++i) {
        const char c = f[i];
        if (c == '"') {  // quoted text
            const std::size_t close = f.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {  // escaped, spacing or fill character
            // Skips the character after the mark too, so the d in "_d" is not taken for a day.
            ++i;
        } else if (c == '[') {  // a colour, a condition or a locale; [h], [m] and [s] are elapsed time
            const std::size_t close = f.find(']', i + 1);
            if (close == std::string_view::npos) return false;
            const std::string_view inner = f.substr(i + 1, close - i - 1);
            if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string_view::npos) return true;
            i = close;
        } else {
            switch (std::tolower(static_cast<unsigned char>(c))) {
                case 'd': case 'm': case 'y': case 'h': case 's':
                    return true;
                default:
                    break;
            }
        }
    }
    return false;
}

std::optional<Colour> PaletteColour(int index) {
    if (index < 0 || index >= kPaletteSize) return std::nullopt;
    // Numbers below kPaletteFirstEditable are fixed copies of the first entries, so both ranges
    // read the same table.
    const std::uint32_t rgb = kPaletteColours[index < kPaletteFirstEditable ? index : index - kPaletteFirstEditable];
    // Swaps red and blue, as Colour has red in the lowest byte: 0xFF6600 becomes 0x0066FF.
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

const char* BorderStyleName(int style) { return NameAt(kBorderStyles, style); }
const char* PatternName(int pattern) { return NameAt(kPatterns, pattern); }
const char* HorizontalName(int align) { return NameAt(kHorizontal, align); }
const char* VerticalName(int align) { return NameAt(kVerticalNames, align); }
const char* UnderlineName(int underline) { return NameAt(kUnderline, underline); }
int BorderStyleOf(std::string_view name) { return NumberOf(kBorderStyles, name); }
int PatternOf(std::string_view name) { return NumberOf(kPatterns, name); }
int HorizontalOf(std::string_view name) { return NumberOf(kHorizontal, name); }
int VerticalOf(std::string_view name) { return NumberOf(kVerticalNames, name); }
int UnderlineOf(std::string_view name) { return NumberOf(kUnderline, name); }

// Two formats share an XF in FormatTable::Add exactly when their keys are equal, so a field added
// to CellFormat must be added here too, or cells that differ only in it would take on the first
// one's look.
std::string FormatKey(const CellFormat& f) {
    std::string k;
    auto add = [&k](auto v) { k += std::to_string(v) + ','; };
    // An absent value is "-", which keeps it apart from a real 0; an absent border is likewise
    // "x".
    auto opt = [&](const auto& o) { o ? add(static_cast<std::int64_t>(*o)) : (void)(k += "-,"); };
    opt(f.horizontal), opt(f.vertical), opt(f.indent), opt(f.rotation), add(f.wrap), add(f.pattern);
    opt(f.foreground), opt(f.background);
    for (const auto& b : f.borders) {
        if (b) {
            add(b->style);
            opt(b->colour);
        } else {
            k += "x,";
        }
    }
    add(f.fontFamily), opt(f.fontColour), add(f.fontSize), add(f.fontStyle), add(f.script), add(f.underline);
    add(f.protection);
    // The two free texts come last, with a control character between them, so their contents can't
    // be confused with the numbers before them.
    k += f.numberFormat + '\x01' + f.fontName;
    return k;
}

// Model widths count characters of 7 pixels; the file's width adds 5 pixels of padding and is cut
// to 1/256 of a character. A width of 8 is 56 + 5 = 61 pixels, stored as 8.7109375. Below one
// character the scale is 12 pixels, which meets the other branch at width 1. Zero, negative and
// NaN widths give 0.
double FileColumnWidth(double width) {
    if (!(width > 0.0)) return 0.0;
    const double pixels = width < 1.0 ? std::floor(width * 12.0 + 0.5) : std::floor(width * 7.0 + 0.5) + 5.0;
    return std::floor(pixels / 7.0 * 256.0) / 256.0;
}

double ModelColumnWidth(double stored) {
    if (!(stored > 0.0)) return 0.0;
    const double pixels = std::round(stored * 7.0);
    return pixels >= 12.0 ? (pixels - 5.0) / 7.0 : pixels / 12.0;
}

std::optional<double> SavedDefaultColumnWidth(const Worksheet& sheet) {
    const std::optional<double>& w = sheet.defaultColumnWidth;
    // A width out of range, or NaN, counts as no width at all. DefaultColumnChars asks here too,
    // so both width records agree on whether the sheet has one.
    if (w && *w >= 0.0 && *w <= kMaxDefaultColumnWidth) return w;
    return std::nullopt;
}

int DefaultColumnChars(const Worksheet& sheet) {
    const std::optional<double> w = SavedDefaultColumnWidth(sheet);
    // The fraction is dropped, not rounded: 10.5 gives 10.
    return w ? static_cast<int>(*w) : kStandardColumnChars;
}

std::string ModelErrorText(std::string_view text) {
    // Only this error is spelled differently in the model and in files; other texts pass
    // unchanged.
    if (text == "#N/A") return xlsErrString[kXlsErrNA];
    return std::string(text);
}

XlsErr ErrorCodeOf(std::string_view text) {
    // Accepts the file's spelling of this error; the loop below matches the model's. Text that is
    // no known error gives kXlsErrNone.
    if (text == "#N/A") return kXlsErrNA;
    for (int i = kXlsErrNull; i <= kXlsErrNA; ++i) {
        if (text == xlsErrString[i]) return static_cast<XlsErr>(i);
    }
    return kXlsErrNone;
}

// Empty for text that is no known error, which PutCells takes as the sign to write it as plain
// text. The result never refers to the argument's memory, only to the literal or the error table.
std::string_view FileErrorText(std::string_view text) {
    const XlsErr code = ErrorCodeOf(text);
    if (code == kXlsErrNA) return "#N/A";
    return code == kXlsErrNone ? std::string_view() : xlsErrString[code];
}

}  // namespace vrq_documents
