/*
 * Writes a grid as a zip package, one entry after another, and stops at the first that fails. The
 * sheet writer passes over the grid twice: first to find the box of cells that write something,
 * because the sheet states its dimension ahead of the cells, then to write them row by row through
 * a buffer that is emptied in pieces. Both passes ask KindOf, so the stated box and the written
 * cells agree. Texts are brought to UTF-8 and escaped on the way, and numbers get a text that
 * reads back as the same double.
 */
#include "documents/spreadsheet/xlsx_grid_writer.h"

#include <minizip/zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "documents/spreadsheet/ooxml_parts.h"
#include "documents/spreadsheet/workbook_styles.h"
#include "documents/spreadsheet/xlsx_package_parts.h"
#include "runtime/libc_calls.h"
#include "text/charset.h"
#include "text/float_shortest.h"

namespace vrq_documents {

namespace {

constexpr std::size_t kXlsxMaxRows = 1048576;
constexpr std::size_t kXlsxMaxColumns = 16384;
constexpr std::size_t kXlsxMaxTextCharacters = 32767;
// The sheet part goes to the zip entry in pieces of about this size.
constexpr std::size_t kSheetPiece = 256 * 1024;
// Every entry is dated 1980-01-01 00:00, the earliest date zip can hold.
constexpr uLong kEntryDosDate = 0x00210000;

// Four hexadecimal digits with leading zeros: 0x0B becomes _x000B_. The array has no closing NUL,
// so its size is passed along.
void AppendUnitEscape(std::string& out, unsigned unit) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const char escape[7] = {'_', 'x', kDigits[(unit >> 12) & 15], kDigits[(unit >> 8) & 15], kDigits[(unit >> 4) & 15],
                            kDigits[unit & 15], '_'};
    out.append(escape, sizeof escape);
}

// The fewest digits that read back as v, laid out as "%.17G" lays out
// its digits: fixed notation for decimal exponents from -4 to 16, else
// d.dddE+XX.
std::string_view ShortestText(double v, char* buf) {
    TFloatRec rec;
    ShortestToDecimal(v, rec);
    const std::string_view digits(rec.digits);
    // rec.exponent counts the digits before the point; one less is the exponent of the d.ddd form.
    // 1234.5 has 4 there and 3 here.
    const int exponent = rec.exponent - 1;
    char* out = buf;
    if (rec.negative) *out++ = '-';
    // 1e16 is still written out with all its 17 digits, while 1e17 becomes 1E+17.
    if (exponent < -4 || exponent >= 17) {
        *out++ = digits[0];
        if (digits.size() > 1) {
            *out++ = '.';
            for (char c : digits.substr(1)) *out++ = c;
        }
        *out++ = 'E';
        *out++ = exponent < 0 ? '-' : '+';
        // The exponent has at least two digits, as printf writes it: 1E-05.
        if (std::abs(exponent) < 10) *out++ = '0';
        out = std::to_chars(out, buf + 32, std::abs(exponent)).ptr;
    } else if (exponent < 0) {
        *out++ = '0';
        *out++ = '.';
        // For 0.00123 the digits are 123 and the exponent is -3, so two zeros go between the point
        // and the digits.
        for (int i = -1; i > exponent; --i) *out++ = '0';
        for (char c : digits) *out++ = c;
    } else {
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        // Zeros fill the places up to the point when the digits run out: 1200 has the digits 12
        // and four whole places.
        for (std::size_t i = 0; i < whole; ++i) *out++ = i < digits.size() ? digits[i] : '0';
        if (digits.size() > whole) {
            *out++ = '.';
            for (std::size_t i = whole; i < digits.size(); ++i) *out++ = digits[i];
        }
    }
    return {buf, static_cast<std::size_t>(out - buf)};
}

// "A" for column 0, "XFD" for 16383.
std::string ColumnName(std::size_t c) {
    std::string name;
    // The letters have no zero, hence the n - 1 in each round. Column 27 starts with n = 28, which
    // gives B and leaves n = 1, which gives A: "AB".
    for (std::size_t n = c + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    return name;
}

void AppendNumber(std::string& out, std::size_t n) {
    // Room enough for the 20 digits of the largest 64-bit number, so the conversion cannot fail.
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, end);
}

// The zip package being written; entries one at a time.
class Package {
public:
    explicit Package(const char* path) : zip_(zipOpen64(path, APPEND_STATUS_CREATE)) {}
    // Closes a package given up after a failed part; the result is dropped, as the write has
    // already been reported as failed.
    ~Package() {
        if (zip_) zipClose(zip_, nullptr);
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    bool Open() const { return zip_ != nullptr; }

    bool Begin(const char* name) {
        zip_fileinfo info{};
        info.dosDate = kEntryDosDate;
        return zipOpenNewFileInZip64(zip_, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                     Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
    }
    bool Write(std::string_view bytes) {
        // Nothing to write counts as success. The zip call takes an unsigned length, so one piece
        // has to stay below 4 GiB.
        return bytes.empty() ||
               zipWriteInFileInZip(zip_, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
    }
    // Closing an entry fails when its sizes would need zip64 records.
    bool End() { return zipCloseFileInZip(zip_) == ZIP_OK; }
    bool Part(const char* name, std::string_view bytes) { return Begin(name) && Write(bytes) && End(); }

    bool Close() {
        // Closing writes the zip's central directory, so a package is complete only when this
        // succeeds.
        const bool ok = zipClose(zip_, nullptr) == ZIP_OK;
        // Cleared even after a failure, so that the destructor does not close it a second time.
        zip_ = nullptr;
        return ok;
    }

private:
    zipFile zip_;
};

// What a cell of the grid writes: nothing, a number, a text or an error.
enum class Written { kNothing, kNumber, kText, kError };

// Decides whether a cell appears in the file at all. Empty texts, and error cells whose text is no
// known error value, count as nothing and so do not widen the dimension either.
Written KindOf(const SheetGrid& grid, const GridCell& cell) {
    switch (cell.type) {
        case kCellNumber:
            return Written::kNumber;
        case kCellText:
        case kCellSharedText:
        case kCellFormulaText:
            return cell.textLength != 0 ? Written::kText : Written::kNothing;
        case kCellError:
            return FileErrorText(grid.TextOf(cell)).empty() ? Written::kNothing : Written::kError;
        default:
            return Written::kNothing;
    }
}

// Good for one Write: the box, the column names and the buffer are not reset afterwards. The grid
// and the package are held by reference and must outlive it.
class SheetWriter {
public:
    SheetWriter(const SheetGrid& grid, std::size_t rows, std::size_t cols, Package& package)
        : grid_(grid), rows_(rows), cols_(cols), package_(package) {}

    bool Write() {
        // Has to come before the rows, which use the box and the column names it fills in.
        std::string dimension = Dimension();
        if (!package_.Begin("xl/worksheets/sheet1.xml")) return false;
        // The buffer is checked only after a whole row, so it can pass the piece size; the extra
        // room usually saves it from growing.
        out_.reserve(kSheetPiece + 64 * 1024);
        out_.append(xlsx_parts::kSheetStart).append(dimension).append(xlsx_parts::kSheetAfterDimension);
        if (dimension_.empty) {
            out_.append("<sheetData/>");
        } else {
            out_.append("<sheetData>");
            for (std::size_t r = dimension_.firstRow; r <= dimension_.lastRow; ++r) {
                if (!Row(r)) return false;
            }
            out_.append("</sheetData>");
        }
        out_.append(xlsx_parts::kSheetEnd);
        return package_.Write(out_) && package_.End();
    }

private:
    struct Box {
        // Rows and columns count from 0 here, and the last ones are included.
        bool empty = true;
        std::size_t firstRow = 0, lastRow = 0, firstCol = 0, lastCol = 0;
    };

    // The reference of the written cells' bounding box: "A1" when there
    // are none, one cell's name, or "A1:C3".
    std::string Dimension() {
        Box& b = dimension_;
        for (std::size_t r = 0; r < rows_; ++r) {
            for (std::size_t c = 0; c < cols_; ++c) {
                if (KindOf(grid_, grid_.cells[r * cols_ + c]) == Written::kNothing) continue;
                if (b.empty) {
                    b = {false, r, r, c, c};
                } else {
                    // Rows come in rising order, so the first row stays as it was set and the last
                    // is simply the current one; columns can move the box either way. Cells at B1
                    // and A3 give A1:B3.
                    b.lastRow = r;
                    b.firstCol = std::min(b.firstCol, c);
                    b.lastCol = std::max(b.lastCol, c);
                }
            }
        }
        if (b.empty) return "A1";
        // Made once for all columns up to the last, so that Row can take a name by the column's
        // index.
        for (std::size_t c = 0; c <= b.lastCol; ++c) columns_.push_back(ColumnName(c));
        std::string ref = columns_[b.firstCol];
        AppendNumber(ref, b.firstRow + 1);
        if (b.firstRow != b.lastRow || b.firstCol != b.lastCol) {
            ref += ':';
            ref += columns_[b.lastCol];
            AppendNumber(ref, b.lastRow + 1);
        }
        return ref;
    }

    // Opens the row element at the first cell that writes something, so a row without any leaves
    // no trace. False when a text is too long or the package refuses a piece.
    bool Row(std::size_t r) {
        bool opened = false;
        for (std::size_t c = dimension_.firstCol; c <= dimension_.lastCol; ++c) {
            const GridCell& cell = grid_.cells[r * cols_ + c];
            const Written kind = KindOf(grid_, cell);
            if (kind == Written::kNothing) continue;
            if (!opened) {
                out_.append("<row r=\"");
                AppendNumber(out_, r + 1);
                out_.append("\">");
                opened = true;
            }
            // The reference's closing quote is left out here; each kind below begins with it and
            // adds its own type attribute where it has one.
            out_.append("<c r=\"").append(columns_[c]);
            AppendNumber(out_, r + 1);
            if (kind == Written::kNumber) {
                char buf[32];
                out_.append("\"><v>").append(XlsxNumberText(cell.number, buf)).append("</v></c>");
            } else if (kind == Written::kError) {
                out_.append("\" t=\"e\"><v>").append(FileErrorText(grid_.TextOf(cell))).append("</v></c>");
            } else if (!Text(cell)) {
                return false;
            }
        }
        if (opened) out_.append("</row>");
        if (out_.size() < kSheetPiece) return true;
        const bool ok = package_.Write(out_);
        out_.clear();
        return ok;
    }

    bool Text(const GridCell& cell) {
        utf8_ = transcoder_.MultiToUTF8(grid_.TextOf(cell));
        // Bytes that are not GBK go as they are.
        if (utf8_.empty()) utf8_.assign(grid_.TextOf(cell));
        std::size_t characters = 0;
        // Counts the bytes that do not continue a UTF-8 character, so a character of three bytes
        // counts once.
        for (const char ch : utf8_) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
        // A text that is too long fails the whole write; it is not cut.
        if (characters > kXlsxMaxTextCharacters) return false;
        const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n'; };
        // KindOf lets only non-empty texts through, and the fallback above keeps them so, which
        // front and back need. Without the attribute, a reader may drop blanks at either end.
        out_.append(blank(utf8_.front()) || blank(utf8_.back()) ? "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                                                                : "\" t=\"inlineStr\"><is><t>");
        AppendXlsxText(out_, utf8_);
        out_.append("</t></is></c>");
        return true;
    }

    const SheetGrid& grid_;
    const std::size_t rows_, cols_;
    Package& package_;
    Box dimension_;
    std::vector<std::string> columns_;
    CharsetTranscoder transcoder_;
    std::string utf8_;
    std::string out_;
};

// The clock is read once, so both places that take the stamp show the same time.
std::string CoreProperties() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    UtcTime(&now, &utc);
    char stamp[32];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const std::string_view at(stamp, n);
    std::string core;
    core.append(xlsx_parts::kCoreStart).append(at).append(xlsx_parts::kCoreBetween).append(at).append(xlsx_parts::kCoreEnd);
    return core;
}

}  // namespace

std::string_view XlsxNumberText(double value, char* buf) {
    // Compared with 0.0, negative zero is equal, so the sign bit has to tell. This returns a
    // constant and leaves buf untouched: use the returned view, not buf.
    if (value == 0.0 && std::signbit(value)) return "-0.0";
    const auto [end, ec] = std::to_chars(buf, buf + 32, value, std::chars_format::general, 16);
    if (ec != std::errc()) return ShortestText(value, buf);
    for (char* p = buf; p != end; ++p) {
        // to_chars writes a small e, and the layout wants a capital one.
        if (*p == 'e') *p = 'E';
    }
    double back = 0.0;
    const auto parsed = std::from_chars(buf, end, back);
    if (parsed.ec == std::errc() && parsed.ptr == end && back == value) return {buf, static_cast<std::size_t>(end - buf)};
    return ShortestText(value, buf);
}

std::string_view XlsxShortestNumberText(double value, char* buf) {
    if (value == 0.0 && std::signbit(value)) return "-0.0";
    return ShortestText(value, buf);
}

void AppendXlsxText(std::string& out, std::string_view s, bool markup) {
    std::size_t run = 0;  // the start of the bytes not yet appended
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Made unsigned so that the bytes of UTF-8 characters beyond ASCII are not taken for
        // negative values and escaped as control characters.
        const auto ch = static_cast<unsigned char>(s[i]);
        std::string_view replacement;
        if (ch == '&' && markup) {
            replacement = "&amp;";
        } else if (ch == '<' && markup) {
            replacement = "&lt;";
        } else if (ch == '>' && markup) {
            replacement = "&gt;";
        } else if (std::uint32_t unit; ch == '_' && ooxml::UnitEscapeAt(s, i, unit)) {
            // Only the underscore is replaced: the text _x0041_ becomes _x005F_x0041_, which
            // decodes to _x0041_ again and not to A.
            replacement = "_x005F_";
        } else if (ch >= 0x20 || ch == '\t' || ch == '\n') {
            // The byte needs no change and stays in the run, which is appended in one go later.
            continue;
        }
        out.append(s.substr(run, i - run));
        run = i + 1;
        // An empty replacement marks a control character: a carriage return becomes _x000D_.
        if (replacement.empty()) {
            AppendUnitEscape(out, ch);
        } else {
            out.append(replacement);
        }
    }
    out.append(s.substr(run));
}

bool WriteXlsxGrid(const SheetGrid& grid, std::size_t rows, std::size_t cols, const char* path) {
    // A grid with no rows or no columns is within the limits whatever its other size, and is
    // written as an empty sheet.
    if (rows != 0 && cols != 0 && (rows > kXlsxMaxRows || cols > kXlsxMaxColumns)) return false;
    Package package(path);
    if (!package.Open()) return false;
    using namespace xlsx_parts;
    SheetWriter sheet(grid, rows, cols, package);
    // The operands run from left to right, which fixes the order of the entries and lets each end
    // before the next begins. Close comes last, so true means that the finished package was closed
    // without an error.
    return package.Part("[Content_Types].xml", kContentTypes) && package.Part("_rels/.rels", kPackageRelations) &&
           package.Part("xl/_rels/workbook.xml.rels", kWorkbookRelations) && sheet.Write() &&
           package.Part("xl/workbook.xml", kWorkbook) && package.Part("xl/theme/theme1.xml", kTheme) &&
           package.Part("xl/styles.xml", kStyles) && package.Part("docProps/core.xml", CoreProperties()) &&
           package.Part("docProps/app.xml", kAppProperties) && package.Close();
}

}  // namespace vrq_documents
