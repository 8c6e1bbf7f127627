/*
 * Reads Excel 97-2003 workbooks: libgsf copies one stream out of the compound file, and the BIFF8
 * records in it become sheet names, shared texts and cell grids. Opening a workbook walks the
 * globals at the start of the stream first, because sheet reads depend on the offsets and shared
 * texts gathered there. Each sheet read then uses a reader of its own, which collects cells with
 * their positions and finally groups them into rows. Texts are turned into GBK on the way, and
 * malformed records end in a PackageError.
 */
#include "documents/spreadsheet/biff8_reader.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "documents/spreadsheet/biff8_in.h"
#include "documents/spreadsheet/biff8_records.h"
#include "documents/spreadsheet/biff8_strings.h"
#include "text/charset.h"

namespace vrq_documents {

namespace {

using namespace biff8;

// ---- The compound file ------------------------------------------------------

struct GObjectRef {
    // Owns one GObject reference, released at scope exit, also when a PackageError passes through.
    // A copy of this struct would release the same reference twice, so it must not be copied.
    void* p = nullptr;
    ~GObjectRef() {
        if (p) g_object_unref(p);
    }
};

void DropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void EnsureGsf() {
    static std::once_flag once;
    // Threads arriving together wait here until the set-up is done, so both entry points can call
    // this before their first use of libgsf.
    std::call_once(once, [] {
        gsf_init();
        // The library describes every flaw of a damaged compound file on
        // standard error; the import reports the failure once, itself.
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                                                        G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
        for (const char* domain : {"libgsf", "libgsf:msole"}) g_log_set_handler(domain, levels, DropMessage, nullptr);
    });
}

// Opens source as a compound file and copies out the named child of its root. The caller keeps its
// own reference to source and must hold it during the call.
std::string ReadStreamOf(GsfInput* source, const char* name, std::uint64_t maxBytes) {
    GError* error = nullptr;
    GObjectRef file{gsf_infile_msole_new(source, &error)};
    // Only the null result decides success; the error is freed before that test so that the throw
    // does not leak it.
    if (error) g_error_free(error);
    if (!file.p) throw PackageError("not a compound file");
    GsfInfile* infile = GSF_INFILE(file.p);
    // Stream names compare without regard to case, as the format has it.
    GObjectRef stream;
    const int children = gsf_infile_num_children(infile);
    // Looks at the root's direct children only and stops at the first match that opens.
    for (int i = 0; i < children && !stream.p; ++i) {
        const char* child = gsf_infile_name_by_index(infile, i);
        if (child && g_ascii_strcasecmp(child, name) == 0) stream.p = gsf_infile_child_by_index(infile, i);
    }
    if (!stream.p) throw PackageError(std::string("no ") + name + " stream");
    GsfInput* in = GSF_INPUT(stream.p);
    const gsf_off_t size = gsf_input_size(in);
    // The sign is tested before the cast, which would turn -1 into a huge unsigned size.
    if (size < 0 || static_cast<std::uint64_t>(size) > maxBytes)
        throw PackageError("the workbook stream is larger than the limit");
    // Read in pieces, so that a size the file claims but does not hold never
    // turns into one large allocation.
    std::string out;
    std::uint64_t left = static_cast<std::uint64_t>(size);
    constexpr std::uint64_t kPiece = 1 << 20;
    while (left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min(left, kPiece));
        // With no buffer given, libgsf returns a pointer into memory of its own that the next read
        // may reuse, so each piece is appended at once. A stream of 2.5 MiB takes reads of 1, 1
        // and 0.5 MiB.
        const guint8* p = gsf_input_read(in, n, nullptr);
        if (!p) throw PackageError("the workbook stream is cut short");
        out.append(reinterpret_cast<const char*>(p), n);
        left -= n;
    }
    return out;
}

// ---- One sheet's cells ------------------------------------------------------

struct Placed {
    // Row and column count from 0, as in the records; Finish adds 1 to both.
    std::uint32_t row;
    std::uint32_t col;
    GridCell cell;
};

// Reads one sheet and is then spent, since Finish moves the texts out. It only refers to the
// stream and the string starts, so the workbook must outlive it.
class SheetReader {
public:
    SheetReader(std::string_view stream, const std::string& sharedTexts, const std::vector<std::uint64_t>& starts)
        : stream_(stream), starts_(starts), cap_(GetMaxSheetCells()) {
        // With the shared texts at the front of this sheet's store, the workbook's string starts
        // are valid as cell text offsets without adjustment.
        store_.texts = sharedTexts;  // shared texts are referred to, not copied per cell
    }

    // end: where the sheet's records must stop at the latest (the next
    // sheet's start or the stream's end), to size the cell list once.
    SheetCells Read(std::uint64_t offset, std::uint64_t end);

private:
    // Widens the used range without storing a cell, which is how blank cells count towards the
    // sheet's size.
    void Reach(std::uint32_t row, std::uint32_t col) {
        any_ = true;
        maxRow_ = std::max(maxRow_, row);
        maxCol_ = std::max(maxCol_, col);
    }
    void Put(std::uint32_t row, std::uint32_t col, GridCell cell) {
        Reach(row, col);
        // Counts placed records, not distinct positions: two cells at one place use up two of the
        // limit until Finish drops the earlier.
        if (placed_.size() >= cap_) throw PackageError("sheet holds more cells than the limit");
        placed_.push_back({row, col, cell});
    }
    GridCell Text(std::int32_t type, const std::u16string& text) {
        return store_.Text(type, Utf16ToGbk(text, transcoder_));
    }
    // Finds the length from the next string's start, less the closing zero byte. With "ab" and "c"
    // stored as five bytes and starts 0 and 3, string 0 has length 3 - 0 - 1 = 2 and string 1 has
    // 5 - 3 - 1 = 1.
    GridCell Shared(std::uint32_t index) const {
        if (index >= starts_.size()) throw PackageError("a cell names a shared string that is not there");
        const std::uint64_t start = starts_[index];
        const std::uint64_t end = index + 1 < starts_.size() ? starts_[index + 1] : store_texts_size_;
        GridCell c;
        c.type = kCellText;
        c.textOffset = start;
        c.textLength = static_cast<std::uint32_t>(end - start - 1);
        return c;
    }
    void Cell(Record& r);
    SheetCells Finish();

    std::string_view stream_;
    const std::vector<std::uint64_t>& starts_;
    std::uint64_t cap_;
    CellStore store_;
    std::uint64_t store_texts_size_ = 0;
    std::vector<Placed> placed_;
    // Tells an empty sheet from one whose only cell is at row 0, column 0; the maxima are 0 in
    // both.
    bool any_ = false;
    std::uint32_t maxRow_ = 0, maxCol_ = 0;
    std::ptrdiff_t pendingString_ = -1;  // a formula cell waiting for its STRING record
    CharsetTranscoder transcoder_;
    std::u16string text_;
};

SheetCells SheetReader::Read(std::uint64_t offset, std::uint64_t end) {
    // Must be taken before any record is read: it marks the end of the last shared string, which
    // texts added for this sheet must not move.
    store_texts_size_ = store_.texts.size();
    // Every stored cell takes six bytes of records at least (one of MULRK's).
    if (end > offset) placed_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>((end - offset) / 6, cap_)));
    // The walk ends at the sheet's own EOF record; the end argument only sizes the list. Cell gets
    // the record by reference so that it can move next past CONTINUE records.
    ForEachSheetRecord(stream_, offset, [this](Record& r) { Cell(r); });
    return Finish();
}

// Turns one record into no, one or several cells. Single-cell records share a layout: row at byte
// 0, column at 2, a format index at 4 that is passed over, and the content from byte 6. Each case
// checks the length before reading, because the field readers do not.
void SheetReader::Cell(Record& r) {
    const std::string_view b = r.body;
    if (r.id == kString) {
        std::vector<std::string_view> pieces = WithContinues(stream_, r);
        // Without a waiting formula the text has no cell to go to and is dropped, its CONTINUE
        // records already passed.
        if (pendingString_ < 0) return;
        ContinuedReader rd(std::move(pieces));
        text_.clear();
        rd.String(false, false, text_);
        // Replaces the empty text stored with the formula; row and column stay as they were.
        placed_[static_cast<std::size_t>(pendingString_)].cell = Text(kCellFormulaText, text_);
        pendingString_ = -1;
        return;
    }
    switch (r.id) {
        case kNumber: {
            NeedBody(r, 14);
            GridCell c;
            c.type = kCellNumber;
            c.number = LeDouble(b, 6);
            Put(Le16(b, 0), Le16(b, 2), c);
            break;
        }
        case kRk: {
            NeedBody(r, 10);
            GridCell c;
            c.type = kCellNumber;
            c.number = RkValue(Le32(b, 6));
            Put(Le16(b, 0), Le16(b, 2), c);
            break;
        }
        case kMulRk: {
            // row, first column, (format, RK) per cell, last column.
            if (b.size() < 12 || (b.size() - 6) % 6 != 0) throw PackageError("a MULRK record has a bad length");
            const std::uint32_t row = Le16(b, 0), first = Le16(b, 2);
            // A body of 18 bytes gives (18 - 6) / 6 = 2 cells, with RK values at bytes 6 and 12.
            // Columns are counted up from the first; the last column stored in the record is not
            // consulted.
            const std::size_t n = (b.size() - 6) / 6;
            for (std::size_t k = 0; k < n; ++k) {
                GridCell c;
                c.type = kCellNumber;
                c.number = RkValue(Le32(b, 4 + k * 6 + 2));
                Put(row, first + static_cast<std::uint32_t>(k), c);
            }
            break;
        }
        case kBlank:
            NeedBody(r, 6);
            Reach(Le16(b, 0), Le16(b, 2));
            break;
        case kMulBlank: {
            if (b.size() < 8 || b.size() % 2 != 0) throw PackageError("a MULBLANK record has a bad length");
            const std::size_t n = (b.size() - 6) / 2;
            // Reaching the last blank is enough, since only the maxima are kept. A 10-byte body
            // starting at column 3 has (10 - 6) / 2 = 2 blanks and reaches column 4. The minimum
            // of 8 bytes keeps n at 1 or more, so n - 1 cannot wrap.
            Reach(Le16(b, 0), static_cast<std::uint32_t>(Le16(b, 2) + n - 1));
            break;
        }
        case kLabel:
        case kRString: {
            NeedBody(r, 6);
            const std::uint32_t row = Le16(b, 0), col = Le16(b, 2);
            std::vector<std::string_view> pieces = WithContinues(stream_, r);
            // Only the first piece carries row, column and format; the CONTINUE pieces go on with
            // the text. Anything after the text, such as an RSTRING's formatting runs, is left
            // unread.
            pieces[0] = pieces[0].substr(6);
            ContinuedReader rd(std::move(pieces));
            text_.clear();
            rd.String(false, false, text_);
            Put(row, col, Text(kCellText, text_));
            break;
        }
        case kLabelSst:
            NeedBody(r, 10);
            Put(Le16(b, 0), Le16(b, 2), Shared(Le32(b, 6)));
            break;
        case kBoolErr: {
            NeedBody(r, 8);
            const auto value = static_cast<std::uint8_t>(b[6]);
            GridCell c;
            // Byte 7 chooses the meaning of byte 6: zero makes it a boolean, anything else an
            // error code.
            if (b[7] == 0) {
                c.type = kCellBoolean;
                c.number = value ? 1.0 : 0.0;
            } else {
                c = store_.Text(kCellError, xlsErrString[ErrorOfByte(value)]);
            }
            Put(Le16(b, 0), Le16(b, 2), c);
            break;
        }
        case kFormula:
        case kFormulaOld: {
            NeedBody(r, 14);
            const std::uint32_t row = Le16(b, 0), col = Le16(b, 2);
            GridCell c;
            // Bytes 6 to 13 hold the result. All ones in the top two bytes would be a NaN if read
            // as a double, so this pattern marks a result that is no number: byte 6 then gives its
            // kind and byte 8 the boolean or error value.
            const bool special = Le16(b, 12) == 0xFFFF;
            const auto kind = static_cast<std::uint8_t>(b[6]);
            const auto value = static_cast<std::uint8_t>(b[8]);
            if (!special) {
                c.type = kCellNumber;
                c.number = LeDouble(b, 6);
            } else if (kind == kResultBool) {
                c.type = kCellBoolean;
                c.number = value ? 1.0 : 0.0;
            } else if (kind == kResultError) {
                c = store_.Text(kCellError, xlsErrString[ErrorOfByte(value)]);
            } else {
                // A text result: empty unless a STRING record follows.
                c = store_.Text(kCellFormulaText, "");
            }
            Put(row, col, c);
            // Has to follow Put, which makes the formula the last entry. An index is kept because
            // a pointer would dangle if the vector grew.
            if (special && kind == kResultString) pendingString_ = static_cast<std::ptrdiff_t>(placed_.size() - 1);
            // Returning skips the reset below the switch, which would forget the index just set.
            return;
        }
        default:
            return;  // not a cell; a pending text result keeps waiting
    }
    // A cell record that leaves the switch by break ends the wait, so a later STRING record cannot
    // overwrite an older formula.
    pendingString_ = -1;
}

// Groups the placed cells into runs, one per row that has cells. Cells at (0,0), (0,2) and (3,1)
// give row 1 with two cells from index 0 and row 4 with one from index 2; the columns list is 1,
// 3, 2.
SheetCells SheetReader::Finish() {
    // Writers put cells in row and column order; a file that does not is
    // sorted, the later of two cells at one place winning.
    const auto before = [](const Placed& a, const Placed& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
    };
    // The sort must be stable: cells at one place keep their file order, which the duplicate test
    // below relies on.
    if (!std::is_sorted(placed_.begin(), placed_.end(), before)) std::stable_sort(placed_.begin(), placed_.end(), before);
    SheetCells out;
    out.store.texts = std::move(store_.texts);
    out.store.cells.reserve(placed_.size());
    out.columns.reserve(placed_.size());
    for (std::size_t i = 0; i < placed_.size(); ++i) {
        const Placed& p = placed_[i];
        // Skips a cell when the next one has the same place, so of three at one position only the
        // third is kept.
        if (i + 1 < placed_.size() && placed_[i + 1].row == p.row && placed_[i + 1].col == p.col) continue;
        if (out.rows.empty() || out.rows.back().number != p.row + 1)
            out.rows.push_back({p.row + 1, 0, out.store.cells.size()});
        ++out.rows.back().count;
        out.columns.push_back(p.col + 1);
        out.store.cells.push_back(p.cell);
    }
    // The size comes from all reached positions, blanks included: a lone blank at row index 9
    // gives a rowCount of 10 and no stored cells.
    if (any_) {
        out.rowCount = maxRow_ + 1;
        out.colCount = maxCol_ + 1;
    }
    return out;
}

}  // namespace

// The limit applies to the named stream, not to the size of the whole file.
std::string ReadCompoundStream(const char* path, const char* name, std::uint64_t maxBytes) {
    EnsureGsf();
    GError* error = nullptr;
    GObjectRef input{gsf_input_stdio_new(path, &error)};
    if (error) g_error_free(error);
    if (!input.p) throw PackageError("the file cannot be opened");
    return ReadStreamOf(GSF_INPUT(input.p), name, maxBytes);
}

std::string ReadCompoundStreamFromMemory(std::string_view bytes, const char* name, std::uint64_t maxBytes) {
    EnsureGsf();
    // FALSE leaves the buffer with the caller, so bytes must stay valid during the call. The
    // returned string is a copy and does not depend on them afterwards.
    GObjectRef input{gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                          static_cast<gsf_off_t>(bytes.size()), FALSE)};
    if (!input.p) throw PackageError("not a compound file");
    return ReadStreamOf(GSF_INPUT(input.p), name, maxBytes);
}

Biff8Workbook Biff8Workbook::Open(const char* path) {
    // The inflate limit for one archive entry doubles as the limit for the workbook stream.
    return Biff8Workbook(ReadCompoundStream(path, "Workbook", GetInflateCaps().perEntry));
}

// The globals are read during construction, so a workbook object exists only if they parsed up to
// their EOF record.
Biff8Workbook::Biff8Workbook(std::string stream) : stream_(std::move(stream)) { ReadGlobals(); }

// The view leaves out the closing zero byte and is valid while the workbook keeps its texts. An
// index out of range throws std::out_of_range, not PackageError.
std::string_view Biff8Workbook::SharedString(std::size_t i) const {
    const std::uint64_t start = sstStarts_.at(i);
    const std::uint64_t end = i + 1 < sstStarts_.size() ? sstStarts_[i + 1] : sstTexts_.size();
    return std::string_view(sstTexts_).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start - 1));
}

void Biff8Workbook::ReadGlobals() {
    const std::string_view s = stream_;
    Record r;
    if (!RecordAt(s, 0, r) || r.id != kBof || r.body.size() < 4)
        throw PackageError("the stream does not start with a BOF record");
    if (Le16(r.body, 0) != kBiff8Version) throw PackageError("not an Excel 97-2003 (BIFF8) workbook");
    if (Le16(r.body, 2) != kGlobals) throw PackageError("the stream does not start with the workbook globals");
    CharsetTranscoder transcoder;
    std::u16string text;
    // Only the first SST record, and the first WINDOW1 long enough to read, are used. A second
    // string table would append to the first and break the numbering that cells refer to.
    bool window = false, sst = false;
    std::uint64_t pos = r.next;
    // Leaves only at the EOF record or by an exception; record kinds not handled here are passed
    // over.
    while (true) {
        if (!RecordAt(s, pos, r)) throw PackageError("the workbook globals have no EOF record");
        pos = r.next;
        if (r.id == kEof) return;
        if (r.id == kBoundSheet) {
            NeedBody(r, 8);
            biff8::ContinuedReader rd(r.body.substr(6));
            text.clear();
            rd.String(true, false, text);
            // Sheets are numbered in the order of these records. The offset is stored unchecked;
            // one that does not point at a BOF record makes ReadSheet throw.
            sheets_.push_back({Utf16ToGbk(text, transcoder), Le32(r.body, 0)});
        } else if (r.id == kWindow1 && !window && r.body.size() >= 12) {
            window = true;
            active_ = Le16(r.body, 10);
        } else if (r.id == kSst && !sst) {
            sst = true;
            biff8::ContinuedReader rd(WithContinues(s, r));
            // Joining the table moved r.next, so pos is set again to continue behind its CONTINUE
            // records.
            pos = r.next;
            rd.U32();  // references in the workbook: not needed
            const std::uint32_t unique = rd.U32();
            // Each string takes three bytes at least.
            sstStarts_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(unique, rd.Remaining() / 3)));
            // A table that ends before its stated count is accepted; a cell naming one of the
            // absent strings fails later in SheetReader::Shared.
            for (std::uint32_t k = 0; k < unique && !rd.AtEnd(); ++k) {
                text.clear();
                rd.String(false, true, text);
                // The start is noted before the text is appended, and the zero byte added after it
                // is the one byte that the length calculations take off.
                sstStarts_.push_back(sstTexts_.size());
                sstTexts_ += Utf16ToGbk(text, transcoder);
                sstTexts_.push_back('\0');
            }
        }
    }
}

SheetCells Biff8Workbook::ReadSheet(std::size_t i) const {
    const std::uint64_t offset = sheets_.at(i).offset;
    std::uint64_t end = stream_.size();
    for (const Sheet& other : sheets_) {
        // Finds the nearest start behind this sheet, as the list need not follow stream order.
        // With offsets 500, 9000 and 3000, the sheet at 500 gets 3000 as its end.
        if (other.offset > offset && other.offset < end) end = other.offset;
    }
    return SheetReader(stream_, sstTexts_, sstStarts_).Read(offset, end);
}

}  // namespace vrq_documents
