#include "library/csv_import.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "library/csv_fields.h"
#include "runtime/block_cache.h"
#include "runtime/lstring.h"
#include "runtime/lvalue_access.h"
#include "runtime/ltable.h"
#include "text/charset.h"

namespace {

constexpr uint64_t kDefaultMaxCells = 50'000'000;
std::atomic<uint64_t> g_maxCells{kDefaultMaxCells};
constexpr uint64_t kDefaultMaxBytes = uint64_t{1} << 30;
std::atomic<uint64_t> g_maxBytes{kDefaultMaxBytes};

// What the parts of the table take from the heap. A text cell is a block
// of its bytes and a NUL, except the empty text, which is a shared constant;
// a text key is an interned record, with its share of the state's string
// table (whose buckets double).
uint64_t TextCost(size_t n) { return n == 0 ? 0 : vrq_blocks::MallocFootprint(n + 1); }
uint64_t KeyCost(size_t n) { return vrq_blocks::MallocFootprint(vrqLstrBytes(n)) + 2 * sizeof(TLstr*); }
// UINT64_MAX when no table holds that many columns.
uint64_t RowCost(size_t dataCols, uint32_t textKeys) {
    const uint32_t slots = vrqO_slotsForKeys(dataCols);
    return slots == 0 ? UINT64_MAX : vrqHashFootprint(slots, vrqO_indexForKeys(textKeys));
}

// Thrown by the table builder when the table passes the byte cap.
struct TooLarge {};

// Field texts go straight into the shared buffer: each field starts where
// the previous one's NUL ended, and a field beyond the first record's width
// is cut off again when it ends. With a sink, out holds one record at a time:
// the sink gets each record as it ends and the buffer is then reused, so a
// large text costs no memory beyond its widest record.
class Splitter {
public:
    using Sink = void (*)(void* ctx, const CsvRecords& record);

    Splitter(CsvRecords& out, uint64_t maxCells, Sink sink = nullptr, void* ctx = nullptr)
        : out_(out), maxCells_(maxCells), sink_(sink), ctx_(ctx) {}

    bool Run(const char* p, const char* end) {
        out_.starts.assign(1, out_.fields.size());
        std::string& b = out_.bytes;
        // Every copied byte and every NUL takes at least one byte of input
        // (a field's NUL stands for its separator), plus the last field's NUL.
        if (sink_ == nullptr) b.reserve(b.size() + static_cast<size_t>(end - p) + 1);
        fieldStart_ = b.size();
        while (p < end) {
            const char c = *p;
            if (c == '\r' || c == '\n') {
                ++p;
                if (c == '\r' && p < end && *p == '\n') ++p;
                EndField();
                if (!EndRecord()) return false;
            } else if (c == ',') {
                ++p;
                EndField();
            } else if (c == '"' && b.size() == fieldStart_ && !quoted_) {
                p = Quoted(p + 1, end);
            } else if (c == '"') {
                // Past a field's start a quote is a character of the field.
                b += '"';
                ++p;
            } else {
                // A run of plain bytes goes in at once.
                const char* q = p + 1;
                while (q < end && !kSpecial[static_cast<unsigned char>(*q)]) ++q;
                b.append(p, q);
                p = q;
            }
        }
        if (pending_ > 0 || b.size() > fieldStart_) {
            EndField();
            if (!EndRecord()) return false;
        }
        return true;
    }

private:
    static constexpr auto kSpecial = [] {
        std::array<bool, 256> t{};
        t[','] = t['"'] = t['\r'] = t['\n'] = true;
        return t;
    }();

    // The text after the quote that opens a field, up to its closing quote
    // ("" stands for one quote); returns where the field goes on.
    const char* Quoted(const char* p, const char* end) {
        std::string& b = out_.bytes;
        while (p < end) {
            const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
            if (q == nullptr) break;
            b.append(p, q);
            if (q + 1 < end && q[1] == '"') {
                b += '"';
                p = q + 2;
                continue;
            }
            p = q + 1;
            quoted_ = true;
            while (p < end && (*p == ' ' || *p == '\t')) ++p;
            return p;
        }
        // No closing quote: the rest is the field's text.
        b.append(p, end);
        return end;
    }

    void EndField() {
        std::string& b = out_.bytes;
        const size_t length = b.size() - fieldStart_;
        if (length > std::numeric_limits<uint32_t>::max()) throw std::length_error("field");
        if (keep_ == 0 || pending_ < keep_) {
            out_.fields.push_back({fieldStart_, static_cast<uint32_t>(length), quoted_});
            b += '\0';
        } else {
            b.resize(fieldStart_);
        }
        fieldStart_ = b.size();
        ++pending_;
        quoted_ = false;
    }

    bool EndRecord() {
        if (keep_ == 0) keep_ = pending_;
        pending_ = 0;
        out_.starts.push_back(out_.fields.size());
        ++records_;
        if (records_ > maxCells_ / keep_) return false;
        if (sink_ != nullptr) {
            sink_(ctx_, out_);
            out_.bytes.clear();
            out_.fields.clear();
            out_.starts.assign(1, 0);
            fieldStart_ = 0;
        }
        return true;
    }

    CsvRecords& out_;
    uint64_t maxCells_;
    Sink sink_;
    void* ctx_;
    uint64_t records_ = 0;
    size_t fieldStart_ = 0;  // offset of the current field's text in out_.bytes
    bool quoted_ = false;
    size_t pending_ = 0;  // fields of the current record so far
    size_t keep_ = 0;     // fields of the first record
};

// Key conversion of one field (null: beyond its record); returns the bytes
// a text key may take.
uint64_t FieldToKey(VRQ_State* L, const CsvRecords& recs, const CsvField* f, TObject* key) {
    if (f == nullptr) {
        if (!VRQ_SetStringIndexEx(L, key, "", 0)) throw std::bad_alloc();
        return KeyCost(0);
    }
    const char* s = recs.Text(*f);
    int64_t v;
    if (!f->quoted && f->length > 0 && ReadIntegerKey(s, f->length, &v)) {
        VRQ_SetIntIndex(L, key, v);
        return 0;
    }
    if (!lvalue::SetStringIndexEx(L, key, s, f->length)) throw std::bad_alloc();
    return KeyCost(f->length);
}

// The empty text needs no block of its own. Returns the bytes taken.
uint64_t CsvSetText(VRQ_State* L, TObject* target, const char* s, size_t n) {
    if (!(n == 0 ? VRQ_SetConstStringEx(L, target, "", 0) : lvalue::SetStringEx(L, target, s, static_cast<int64_t>(n))))
        throw std::bad_alloc();
    return TextCost(n);
}

// Cell typing of one field (null: beyond its record); returns the bytes the
// cell's content takes.
uint64_t FieldToCell(VRQ_State* L, const CsvRecords& recs, const CsvField* f, TObject* target) {
    if (f == nullptr) return CsvSetText(L, target, "", 0);
    const char* s = recs.Text(*f);
    const size_t n = f->length;
    if (f->quoted || n == 0) return CsvSetText(L, target, s, n);
    CsvNumber number;
    switch (ReadUnquotedField(s, n, &number)) {
    case CsvFieldKind::Nil: VRQ_FreeObjectContent(L, target); return 0;
    case CsvFieldKind::Integer: VRQ_SetIntAuto(L, target, number.integer); return 0;
    case CsvFieldKind::Real: VRQ_SetReal(L, target, number.real); return 0;
    case CsvFieldKind::Text: break;
    }
    return CsvSetText(L, target, s, n);
}

// Builds the table one record at a time, in the order the records come,
// counting what its parts take from the heap: past maxBytes it throws
// TooLarge, so the table never costs more than the cap and one row.
class TableBuilder {
public:
    TableBuilder(VRQ_State* L, TObject* result, bool index, bool header, bool single, uint64_t maxBytes)
        : L_(L), table_(result->value.h), index_(index), header_(header), single_(single), maxBytes_(maxBytes) {}

    static void Sink(void* ctx, const CsvRecords& record) { static_cast<TableBuilder*>(ctx)->Add(record); }

private:
    void Add(const CsvRecords& rec) {
        const size_t firstCol = index_ ? 1 : 0;
        if (seen_++ == 0) {
            cols_ = rec.FieldCount(0);
            if (cols_ <= firstCol) return;
            colKeys_.resize(cols_);
            for (size_t c = firstCol; c < cols_; ++c) {
                if (header_)
                    used_ += FieldToKey(L_, rec, rec.Field(0, c), &colKeys_[c]);
                else
                    VRQ_SetIntIndex(L_, &colKeys_[c], static_cast<int64_t>(c - firstCol));
                if (colKeys_[c].tag == VT_LSTR) ++textKeys_;
            }
            rowCost_ = single_ ? 0 : RowCost(cols_ - firstCol, textKeys_);
            if (header_) return;
        }
        if (cols_ <= firstCol) return;
        const size_t r = rows_++;
        TObject rowKey;
        if (index_)
            used_ += FieldToKey(L_, rec, rec.Field(0, 0), &rowKey);
        else
            VRQ_SetIntIndex(L_, &rowKey, static_cast<int64_t>(r));
        TObject* rowCell = VRQ_HashSet(L_, table_, &rowKey);
        VRQ_FreeObjectContent(L_, rowCell);
        if (single_) {
            used_ += FieldToCell(L_, rec, rec.Field(0, firstCol), rowCell);
        } else {
            VRQ_ForceTableForKeys(L_, rowCell, static_cast<uint32_t>(cols_ - firstCol), textKeys_);
            Hash* row = rowCell->value.h;
            used_ += rowCost_;
            for (size_t c = firstCol; c < cols_; ++c)
                used_ += FieldToCell(L_, rec, rec.Field(0, c), VRQ_HashSet(L_, row, &colKeys_[c]));
        }
        if (used_ + vrqHashFootprint(table_->size, table_->strCapacity) > maxBytes_) throw TooLarge{};
    }

    VRQ_State* L_;
    Hash* table_;
    bool index_, header_, single_;
    uint64_t maxBytes_;
    uint64_t used_ = 0;     // bytes of keys, rows and cells so far
    uint64_t rowCost_ = 0;  // bytes of one row table
    size_t seen_ = 0;       // records so far
    size_t rows_ = 0;       // rows made so far
    size_t cols_ = 0;       // fields of the first record
    std::vector<TObject> colKeys_;
    uint32_t textKeys_ = 0;  // column keys that are texts
};

// The records the splitter would make of the text and the fields of the
// first one, without copying any field: false as soon as records times the
// first record's fields pass maxCells, as the splitter's own check.
bool CountRecords(const char* p, const char* end, uint64_t maxCells, uint64_t* records, size_t* fields) {
    static constexpr auto kSpecial = [] {
        std::array<bool, 256> t{};
        t[','] = t['"'] = t['\r'] = t['\n'] = true;
        return t;
    }();
    uint64_t count = 0;
    size_t keep = 0;      // fields of the first record
    size_t commas = 0;    // separators in the current record so far
    bool text = false;    // the current field has text
    bool opened = false;  // the current field opened with a quote
    const auto endRecord = [&] {
        if (keep == 0) keep = commas + 1;
        commas = 0;
        text = opened = false;
        return ++count <= maxCells / keep;
    };
    bool ok = true;
    while (ok && p < end) {
        const char c = *p;
        if (c == '\r' || c == '\n') {
            ++p;
            if (c == '\r' && p < end && *p == '\n') ++p;
            ok = endRecord();
        } else if (c == ',') {
            ++p;
            ++commas;
            text = opened = false;
        } else if (c == '"' && !text && !opened) {
            ++p;
            opened = true;
            for (;;) {
                const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
                if (q == nullptr) {
                    text = text || p < end;
                    p = end;
                    break;
                }
                text = text || q > p;
                if (q + 1 < end && q[1] == '"') {
                    text = true;
                    p = q + 2;
                    continue;
                }
                p = q + 1;
                while (p < end && (*p == ' ' || *p == '\t')) ++p;
                break;
            }
        } else {
            text = true;
            ++p;
            while (p < end && !kSpecial[static_cast<unsigned char>(*p)]) ++p;
        }
    }
    if (ok && (commas > 0 || text)) ok = endRecord();
    *records = count;
    *fields = keep;
    return ok;
}

// The end of the text: its length, or its first NUL.
const char* TextEnd(const char* text, size_t length) {
    const void* nul = std::memchr(text, 0, length);
    return nul ? static_cast<const char*>(nul) : text + length;
}

// The rows of a table of `records` records whose first has `fields` fields:
// none without a data column.
uint64_t DataRows(uint64_t records, size_t fields, bool index, bool header) {
    const uint64_t skipped = header ? 1 : 0;
    return fields > (index ? 1u : 0u) && records > skipped ? records - skipped : 0;
}

// A lower bound of what the table of `rows` rows of `fields` fields takes:
// the outer table and the row tables, without any text. UINT64_MAX when no
// table can hold them.
uint64_t LeastCost(uint64_t rows, size_t fields, bool index, bool single) {
    const uint32_t slots = vrqO_slotsForKeys(rows);
    if (slots == 0) return UINT64_MAX;
    const uint64_t row = single || rows == 0 ? 0 : RowCost(fields - (index ? 1 : 0), 0);
    const uint64_t outer = vrqHashFootprint(slots, 0);
    if (row == 0) return outer;
    return rows > (UINT64_MAX - outer) / row ? UINT64_MAX : outer + rows * row;
}

}  // namespace

bool DeQuotedCSVStr(const char* text, size_t length, CsvRecords& out, uint64_t maxCells) {
    if (text == nullptr || length == 0) {
        out.starts.assign(1, out.fields.size());
        return true;
    }
    return Splitter(out, maxCells).Run(text, TextEnd(text, length));
}

bool ImportFromCSV(VRQ_State* L, TObject* result, const char* text, size_t length, bool index, bool header,
                   bool single) {
    VRQ_FreeObjectContent(L, result);
    try {
        std::string converted;
        if (text != nullptr && length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
            if (length - 3 > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
            if (length > 3) converted = UTF8ToMulti(text + 3, static_cast<int>(length - 3));
            text = converted.data();
            length = converted.size();
        }
        const char* const end = text == nullptr || length == 0 ? text : TextEnd(text, length);
        // A first pass only counts, so that a text over the cell cap, or
        // whose rows alone would pass the byte cap, is refused before any
        // cell is made.
        const uint64_t maxCells = VRQ_GetMaxCsvCells();
        const uint64_t maxBytes = VRQ_GetMaxCsvBytes();
        uint64_t records = 0;
        size_t fields = 0;
        if (text != end && !CountRecords(text, end, maxCells, &records, &fields)) return false;
        const uint64_t rows = DataRows(records, fields, index, header);
        const uint64_t least = LeastCost(rows, fields, index, single);
        if (least == UINT64_MAX || least > maxBytes) return false;
        VRQ_ForceTableForKeys(L, result, static_cast<uint32_t>(rows), 0);
        TableBuilder builder(L, result, index, header, single, maxBytes);
        if (text != end) {
            CsvRecords scratch;
            if (!Splitter(scratch, maxCells, TableBuilder::Sink, &builder).Run(text, end)) {
                VRQ_FreeObjectContent(L, result);
                return false;
            }
        }
        return true;
    } catch (...) {
        VRQ_FreeObjectContent(L, result);
        return false;
    }
}

uint64_t VRQ_SetMaxCsvCells(uint64_t cells) {
    return g_maxCells.exchange(cells == 0 ? kDefaultMaxCells : cells);
}

uint64_t VRQ_GetMaxCsvCells() { return g_maxCells.load(); }

uint64_t VRQ_SetMaxCsvBytes(uint64_t bytes) {
    return g_maxBytes.exchange(bytes == 0 ? kDefaultMaxBytes : bytes);
}

uint64_t VRQ_GetMaxCsvBytes() { return g_maxBytes.load(); }
