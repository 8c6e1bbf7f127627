/*
 * Turns a grid into the stream of a one-sheet BIFF8 workbook and stores that stream in a compound
 * file. The cell records are built first, in a buffer of their own, because they fill the shared
 * string table, which the stream holds ahead of the worksheet. The globals follow, then the
 * sheet's position is patched into its BOUNDSHEET entry, and the worksheet is appended with the
 * finished cells. Formats, fonts and shared texts are referred to by number, in the order they are
 * written, so the order of the appending calls matters.
 */
#include "documents/spreadsheet/biff8_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include "documents/spreadsheet/biff8_out.h"
#include "documents/spreadsheet/biff8_records.h"
#include "runtime/vrqv2g.h"

namespace vrq_documents {

namespace {

using namespace biff8;

constexpr std::uint16_t kStyleXfCount = kBiff8StyleXfCount;
// Cells name their format by its position among the XF records, so exactly kStyleXfCount style
// formats must be written before the cell format.
constexpr std::uint16_t kCellXf = kStyleXfCount;  // the one cell format, after the style formats

// The error code a cell's error text stands for; -1 for an unknown text.
int ErrorCode(std::string_view text) {
    for (int i = kXlsErrNull; i <= kXlsErrNA; ++i) {
        if (text == xlsErrString[i]) return biff8::ByteOfError(static_cast<XlsErr>(i));
    }
    // This spelling is accepted whatever text the table holds for the code. The failure value is
    // -1 because 0 is a real error byte, that of #NULL!.
    return text == "#N/A" ? biff8::kErrNA : -1;
}

void PutFont(std::string& out) {
    Records r(out);
    r.Begin(biff8::kFont);
    Put16(out, 200);     // height in twentieths of a point
    Put16(out, 0);       // attributes
    Put16(out, 0x7FFF);  // colour: automatic
    Put16(out, 400);     // weight: normal
    Put16(out, 0);       // escapement
    Put8(out, 0);        // underline
    Put8(out, 0);        // family
    Put8(out, 0);        // character set
    Put8(out, 0);
    PutShortText(out, u"Arial");
    r.End();
}

void PutXf(std::string& out, bool style, std::uint16_t font, std::uint8_t usedAttributes) {
    Records r(out);
    r.Begin(biff8::kXf);
    Put16(out, font);
    Put16(out, 0);                        // number format: General
    // The upper 12 bits name the parent format: 0xFFF means none for a style, and 0 makes style
    // format 0 the parent of the cell format. Bit 2 marks a style and bit 0 is the lock.
    Put16(out, style ? 0xFFF5 : 0x0001);  // locked; a style has no parent
    Put8(out, 0x20);                      // aligned general, bottom
    Put8(out, 0);                         // rotation
    Put8(out, 0);                         // indent
    Put8(out, usedAttributes);
    Put32(out, 0);                        // borders
    Put32(out, 0);
    Put16(out, 0x20C0);                   // pattern colours: automatic
    r.End();
}

// A grid text as UTF-16: GBK through the text converter; ASCII straight; a
// text the converter gives nothing for keeps its bytes, one unit each.
class TextConverter {
public:
    std::u16string Convert(std::string_view gbk) {
        std::u16string out;
        if (std::all_of(gbk.begin(), gbk.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            out.assign(gbk.begin(), gbk.end());
            return out;
        }
        // Opened at the first text that is not ASCII and kept for later ones, so a plain ASCII
        // sheet opens no converter.
        if (!cv_.IsOpen()) cv_.Open(vrqv2g::kGbkToU16);
        out = vrqv2g::MultiToU16(cv_, gbk.data(), gbk.size());
        if (out.empty()) {
            // The cast keeps the byte's value: 0xB0 becomes U+00B0, where a signed char would be
            // extended to 0xFFB0.
            for (char c : gbk) out.push_back(static_cast<unsigned char>(c));
        }
        return out;
    }

private:
    vrqv2g::IconvConverter cv_;
};

// The cell records of the sheet, row by row, with the used range.
struct SheetCellsOut {
    std::string records;
    // firstRow stays SIZE_MAX until a cell is put out; BuildBiff8Stream tests it to tell an empty
    // sheet.
    std::size_t firstRow = SIZE_MAX, lastRow = 0, firstCol = SIZE_MAX, lastCol = 0;
    void Used(std::size_t r, std::size_t c) {
        firstRow = std::min(firstRow, r);
        lastRow = std::max(lastRow, r);
        firstCol = std::min(firstCol, c);
        lastCol = std::max(lastCol, c);
    }
};

// Row and column count from 0 and take 16 bits each; BuildBiff8Stream checks both limits before
// any cell gets here.
void PutCellHead(std::string& out, std::size_t r, std::size_t c) {
    Put16(out, static_cast<unsigned>(r));
    Put16(out, static_cast<unsigned>(c));
    Put16(out, kCellXf);
}

// Puts out the cells row by row and collects their texts in sst. A continue inside the switch
// moves on to the next column past sheet.Used, so a cell without a record does not widen the used
// range. On false, sst and sheet are left partly filled and are of no use to the caller.
bool PutGridCells(const SheetGrid& grid, std::size_t rows, std::size_t cols, const Biff8SheetOptions& options,
              SharedStrings& sst, SheetCellsOut& sheet) {
    TextConverter converter;
    std::string& out = sheet.records;
    Records rec(out);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            // The grid is stored row by row, so cols must be its true row width: with 5 columns,
            // row 2 and column 3 are cell 13.
            const GridCell& cell = grid.cells[r * cols + c];
            switch (cell.type) {
                case kCellNumber:
                    rec.Begin(biff8::kNumber);
                    PutCellHead(out, r, c);
                    PutDouble(out, cell.number);
                    rec.End();
                    break;
                case kCellText:
                case kCellSharedText:
                case kCellFormulaText: {
                    if (cell.textLength == 0) continue;
                    std::u16string text = converter.Convert(grid.TextOf(cell));
                    // A text over the limit fails the whole build; it is neither cut nor left out.
                    if (text.size() > kBiff8MaxTextUnits) return false;
                    if (text.empty()) continue;
                    // The record holds only the number the table gives the text, so the table must
                    // be written in that same numbering.
                    const std::uint32_t number = sst.Add(std::move(text));
                    rec.Begin(biff8::kLabelSst);
                    PutCellHead(out, r, c);
                    Put32(out, number);
                    rec.End();
                    break;
                }
                case kCellBoolean:
                    rec.Begin(biff8::kBoolErr);
                    PutCellHead(out, r, c);
                    Put8(out, cell.number != 0.0 ? 1 : 0);
                    // The second byte tells the kinds apart: 0 for a truth value, 1 for an error
                    // code as in the case below.
                    Put8(out, 0);
                    rec.End();
                    break;
                case kCellError: {
                    // With errorCells off, or for an unknown text, the cell gets no record and
                    // reads back as blank.
                    const int code = options.errorCells ? ErrorCode(grid.TextOf(cell)) : -1;
                    if (code < 0) continue;
                    rec.Begin(biff8::kBoolErr);
                    PutCellHead(out, r, c);
                    Put8(out, static_cast<unsigned>(code));
                    Put8(out, 1);
                    rec.End();
                    break;
                }
                default:
                    continue;
            }
            sheet.Used(r, c);
        }
    }
    return true;
}

}  // namespace

// Writes the texts as one SST record and as many CONTINUE records as they need. For every
// bucketSize-th text it notes the position in the stream (base plus the offset in out) and the
// offset from the start of the current record; a bucketSize of 0 notes none.
void AppendSstRecords(std::string& out, std::uint64_t base, const std::vector<std::u16string>& strings,
                      std::uint32_t total, std::size_t bucketSize, std::vector<Biff8SstBucket>& buckets) {
    Records rec(out);
    rec.Begin(biff8::kSst);
    Put32(out, total);
    Put32(out, static_cast<std::uint32_t>(strings.size()));
    const auto next = [&] {
        rec.End();
        rec.Begin(biff8::kContinue);
    };
    for (std::size_t i = 0; i < strings.size(); ++i) {
        const std::u16string& s = strings[i];
        const bool narrow = FitsOneByte(s);
        const std::size_t unit = narrow ? 1 : 2;
        // The header (count and option byte) and the first unit together.
        if (rec.Room() < 3 + (s.empty() ? 0 : unit)) next();
        // Noted only after a possible change of record above, so that the position points at the
        // record that really holds the text's header.
        if (bucketSize != 0 && i % bucketSize == 0) {
            buckets.push_back({static_cast<std::uint32_t>(base + out.size()),
                               static_cast<std::uint16_t>(out.size() - rec.Start())});
        }
        Put16(out, static_cast<unsigned>(s.size()));
        Put8(out, narrow ? 0 : 1);
        std::size_t k = 0;
        while (k < s.size()) {
            // Whole units that still fit: 5 bytes of room hold 2 two-byte units, and the fifth
            // byte stays unused.
            std::size_t n = std::min(rec.Room() / unit, s.size() - k);
            // A surrogate pair is not split between records.
            if (n != 0 && k + n < s.size() && s[k + n - 1] >= 0xD800 && s[k + n - 1] < 0xDC00) --n;
            // Nothing fits, or only the first half of a pair would. The text goes on in a new
            // record, which must open with an option byte again; ContinuedReader::Chars expects it
            // there.
            if (n == 0) {
                next();
                Put8(out, narrow ? 0 : 1);
                continue;
            }
            for (std::size_t j = k; j < k + n; ++j) narrow ? Put8(out, s[j]) : Put16(out, s[j]);
            k += n;
        }
    }
    rec.End();
}

// Uses fonts 0, 1 and 2, which must be in the stream as well. Format 0 is the one
// AppendNormalStyle ties to the built-in style.
void AppendStyleXfs(std::string& out) {
    for (std::uint16_t i = 0; i < kStyleXfCount; ++i) {
        const std::uint16_t font = i == 1 || i == 2 ? 1 : i == 3 || i == 4 ? 2 : 0;
        PutXf(out, true, font, i == 0 ? 0x00 : 0xF4);
    }
}

void AppendNormalStyle(std::string& out) {
    Records r(out);
    r.Begin(biff8::kStyle);
    Put16(out, 0x8000);  // built-in style of format 0
    Put8(out, 0);        // "Normal"
    Put8(out, 0xFF);
    r.End();
}

void AppendSharedStringTable(std::string& out, const SharedStrings& sst) {
    const std::size_t unique = sst.Strings().size();
    // Rounded up so that there are at most 128 buckets: 2000 texts give buckets of 16, thus 125 of
    // them. At 8 bytes each, the index always fits in a single record.
    const std::size_t bucketSize = std::max<std::size_t>(8, (unique + 127) / 128);
    std::vector<Biff8SstBucket> buckets;
    // The base is 0, so out must hold the stream from its very first byte, or the noted positions
    // would be off.
    AppendSstRecords(out, 0, sst.Strings(), sst.Total(), bucketSize, buckets);
    Records r(out);
    r.Begin(biff8::kExtSst);
    Put16(out, static_cast<unsigned>(bucketSize));
    for (const Biff8SstBucket& b : buckets) {
        Put32(out, b.streamPosition);
        Put16(out, b.recordOffset);
        Put16(out, 0);
    }
    r.End();
}

// Each false return leaves the stream empty, so a caller cannot pick up half a workbook.
bool BuildBiff8Stream(const SheetGrid& grid, std::size_t rows, std::size_t cols, const Biff8SheetOptions& options,
                      std::string& stream) {
    stream.clear();
    // The product of rows and cols is formed only after both have passed their limits.
    if (rows > kBiff8MaxRows || cols > kBiff8MaxColumns || options.name.empty() || options.name.size() > 31 ||
        grid.cells.size() < rows * cols) {
        return false;
    }
    SharedStrings sst;
    SheetCellsOut cells;
    if (!PutGridCells(grid, rows, cols, options, sst, cells)) return false;

    // Workbook globals.
    std::string& out = stream;
    PutBof(out, biff8::kGlobals);
    PutSimple(out, biff8::kCodePage, {kCodepageUtf16});
    PutSimple(out, biff8::kWindow1, {0, 0, 16000, 9000, 0x0038, 0, 0, 1, 600});
    PutSimple(out, biff8::kDateMode, {0});
    // Four equal fonts, numbered 0 to 3, so that each font number in the formats below names an
    // existing one.
    for (int i = 0; i < 4; ++i) PutFont(out);
    AppendStyleXfs(out);
    PutXf(out, false, 0, 0x00);
    AppendNormalStyle(out);
    Records sheetEntry(out);
    sheetEntry.Begin(biff8::kBoundSheet);
    // Kept as an offset, not a pointer, because out may move in memory as it grows.
    const std::size_t positionAt = out.size();
    Put32(out, 0);  // the sheet's stream position, set below
    Put8(out, 0);   // visible
    Put8(out, 0);   // worksheet
    PutShortText(out, options.name);
    sheetEntry.End();

    AppendSharedStringTable(out, sst);
    PutSimple(out, biff8::kEof, {});

    // Positions in the stream are 32 bits.
    if (out.size() + cells.records.size() + 64 > UINT32_MAX) {
        // The 64 in the test allows for the worksheet's records around the cells, such as
        // DIMENSIONS with 4 + 14 bytes and WINDOW2 with 4 + 18.
        stream.clear();
        return false;
    }
    // The worksheet's BOF must be the very next thing appended, since the size of out at this
    // point is taken as the sheet's position.
    Patch32(out, positionAt, static_cast<std::uint32_t>(out.size()));

    // The worksheet.
    PutBof(out, biff8::kWorksheet);
    {
        Records r(out);
        r.Begin(biff8::kDimensions);
        const bool any = cells.firstRow != SIZE_MAX;
        Put32(out, any ? static_cast<std::uint32_t>(cells.firstRow) : 0);
        // The ends are one past the last used row and column: cells in rows 2 to 5, from 0, give 2
        // and 6. An empty sheet gives zeros throughout.
        Put32(out, any ? static_cast<std::uint32_t>(cells.lastRow + 1) : 0);
        Put16(out, any ? static_cast<unsigned>(cells.firstCol) : 0);
        Put16(out, any ? static_cast<unsigned>(cells.lastCol + 1) : 0);
        Put16(out, 0);
        r.End();
    }
    // These records hold rows, columns, format and text numbers but no stream positions, so they
    // can be built apart and appended unchanged.
    out.append(cells.records);
    {
        Records r(out);
        r.Begin(biff8::kWindow2);
        Put16(out, 0x06B6);  // grid lines, headers, zeros, outline; selected and shown
        Put16(out, 0);       // top row
        Put16(out, 0);       // left column
        Put16(out, 64);      // header colour: automatic
        Put16(out, 0);
        Put16(out, 0);       // zoom in page-break preview: default
        Put16(out, 0);       // zoom: default
        Put32(out, 0);
        r.End();
    }
    PutSimple(out, biff8::kEof, {});
    // The zeros come after the last EOF and so belong to no record.
    if (out.size() < kMinStreamSize) out.resize(kMinStreamSize, '\0');
    return true;
}

bool WriteBiff8File(const std::string& stream, const char* path) { return WriteBiff8File(stream, path, {}); }

bool WriteBiff8File(const std::string& stream, const char* path,
                    const std::vector<std::pair<std::string, std::string>>& more) {
    static std::once_flag once;
    // libgsf is set up once here, even when several threads write files at the same time.
    std::call_once(once, [] { gsf_init(); });
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    GsfOutput* sink = gsf_output_stdio_new_FILE(path, file, FALSE);  // closes file when it closes
    if (!sink) {
        // Without a sink nothing else owns the file, so it is closed here.
        std::fclose(file);
        return false;
    }
    GsfOutfile* ole = gsf_outfile_msole_new(sink);
    bool ok = ole != nullptr;
    if (ole) {
        const auto put = [ole](const char* name, const std::string& bytes) {
            GsfOutput* child = gsf_outfile_new_child(ole, name, FALSE);
            if (!child) return false;
            const auto* data = reinterpret_cast<const guint8*>(bytes.data());
            bool written = gsf_output_write(child, bytes.size(), data) != FALSE;
            // The close stands first so that it runs even after a failed write.
            written = gsf_output_close(child) != FALSE && written;
            g_object_unref(child);
            return written;
        };
        ok = put("Workbook", stream);
        // After a failure the remaining streams are skipped, but the closing steps below still
        // run.
        for (const auto& [name, bytes] : more) ok = ok && put(name.c_str(), bytes);
        // The container is closed before its sink, because closing it still writes the compound
        // file's own tables there.
        ok = gsf_output_close(GSF_OUTPUT(ole)) != FALSE && ok;
        g_object_unref(ole);
    }
    if (!gsf_output_is_closed(sink)) ok = gsf_output_close(sink) != FALSE && ok;
    g_object_unref(sink);
    return ok;
}

bool WriteXls(const SheetGrid& grid, std::size_t rows, std::size_t cols, const char* path,
              const Biff8SheetOptions& options) {
    std::string stream;
    // The path is opened only once the stream is complete, so a grid that cannot be written leaves
    // an existing file untouched.
    return BuildBiff8Stream(grid, rows, cols, options, stream) && WriteBiff8File(stream, path);
}

}  // namespace vrq_documents
