#include "library/csv_import.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "runtime/lvalue_access.h"
#include "runtime/ltable.h"
#include "text/charset.h"
#include "text/number_read.h"

namespace {

constexpr uint64_t kDefaultMaxCells = 50'000'000;
std::atomic<uint64_t> g_maxCells{kDefaultMaxCells};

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

    uint64_t Records() const { return records_; }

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
            } else if (c == '"') {
                p = Quoted(p + 1, end);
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

    // The text after an opening quote up to its closing quote ("" stands
    // for one quote); returns where the field goes on.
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

// An integer over the whole text; a hexadecimal prefix without digits
// ("x", "$", "0x") stays text.
bool WholeInteger(const char* s, int64_t* v) {
    const char* p = s;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '+' || *p == '-') ++p;
    if ((p[0] == '0' && (p[1] == 'x' || p[1] == 'X')))
        p += 2;
    else if (*p == '$' || *p == 'x' || *p == 'X')
        ++p;
    return *p != '\0' && VR_trystrtoint64(s, v);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal real ("-12.5", "3e-7", over the whole field) read by
// from_chars, which rounds correctly as strtod does and gives the same double
// far faster. Anything else (a plus sign, blanks, hexadecimal, words, a value
// out of range) is left to the general reader.
bool PlainReal(const char* s, size_t n, double* v) {
    const char* const end = s + n;
    const char* p = s;
    if (p < end && *p == '-') ++p;
    const char* const digits = p;
    while (p < end && IsDigit(*p)) ++p;
    bool any = p != digits;
    if (p < end && *p == '.') {
        const char* const fraction = ++p;
        while (p < end && IsDigit(*p)) ++p;
        any = any || p != fraction;
    }
    if (!any) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* const exponent = p;
        while (p < end && IsDigit(*p)) ++p;
        if (p == exponent) return false;
    }
    if (p != end) return false;
    double d;
    const auto r = std::from_chars(s, end, d);
    if (r.ec != std::errc() || r.ptr != end) return false;
    *v = d;
    return true;
}

// Key conversion of one field (null: beyond its record).
void FieldToKey(VRQ_State* L, const CsvRecords& recs, const CsvField* f, TObject* key) {
    if (f == nullptr) {
        VRQ_SetStringIndexEx(L, key, "", 0);
        return;
    }
    const char* s = recs.Text(*f);
    int64_t v;
    if (!f->quoted && f->length > 0 && WholeInteger(s, &v)) {
        VRQ_SetIntIndex(L, key, v);
        return;
    }
    if (!lvalue::SetStringIndexEx(L, key, s, f->length)) throw std::bad_alloc();
}

void SetText(VRQ_State* L, TObject* target, const char* s, size_t n) {
    if (!lvalue::SetStringEx(L, target, s, static_cast<int64_t>(n))) throw std::bad_alloc();
}

// Cell typing of one field (null: beyond its record).
void FieldToCell(VRQ_State* L, const CsvRecords& recs, const CsvField* f, TObject* target) {
    if (f == nullptr) return SetText(L, target, "", 0);
    const char* s = recs.Text(*f);
    const size_t n = f->length;
    if (f->quoted || n == 0) return SetText(L, target, s, n);
    if (s[0] == 'N' && std::strcmp(s, "NIL") == 0) {
        VRQ_FreeObjectContent(L, target);
        return;
    }
    if ((s[0] == '#' || s[0] == 'N') && (std::strcmp(s, "#DIV/0!") == 0 || std::strcmp(s, "NAN") == 0))
        return VRQ_SetReal(L, target, std::numeric_limits<double>::quiet_NaN());
    if (s[0] == 'I' && std::strcmp(s, "INF") == 0) return VRQ_SetReal(L, target, std::numeric_limits<double>::infinity());
    if (s[0] == '-' && std::strcmp(s, "-INF") == 0) return VRQ_SetReal(L, target, -std::numeric_limits<double>::infinity());
    int64_t i;
    if (WholeInteger(s, &i)) return VRQ_SetIntAuto(L, target, i);
    double d;
    if (PlainReal(s, n, &d) || VR_trystrtofloat(s, &d)) return VRQ_SetReal(L, target, d);
    SetText(L, target, s, n);
}

// Builds the table one record at a time, in the order the records come.
class TableBuilder {
public:
    TableBuilder(VRQ_State* L, TObject* result, bool index, bool header, bool single)
        : L_(L), table_(result->value.h), index_(index), header_(header), single_(single) {}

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
                    FieldToKey(L_, rec, rec.Field(0, c), &colKeys_[c]);
                else
                    VRQ_SetIntIndex(L_, &colKeys_[c], static_cast<int64_t>(c - firstCol));
                if (colKeys_[c].tag == VT_LSTR) ++textKeys_;
            }
            if (header_) return;
        }
        if (cols_ <= firstCol) return;
        const size_t r = rows_++;
        TObject rowKey;
        if (index_)
            FieldToKey(L_, rec, rec.Field(0, 0), &rowKey);
        else
            VRQ_SetIntIndex(L_, &rowKey, static_cast<int64_t>(r));
        TObject* rowCell = VRQ_HashSet(L_, table_, &rowKey);
        VRQ_FreeObjectContent(L_, rowCell);
        if (single_) return FieldToCell(L_, rec, rec.Field(0, firstCol), rowCell);
        const size_t dataCols = cols_ - firstCol;
        VRQ_ForceTableSized(L_, rowCell, static_cast<uint32_t>(std::min<size_t>(dataCols, 1u << 20)), textKeys_);
        Hash* row = rowCell->value.h;
        for (size_t c = firstCol; c < cols_; ++c)
            FieldToCell(L_, rec, rec.Field(0, c), VRQ_HashSet(L_, row, &colKeys_[c]));
    }

    VRQ_State* L_;
    Hash* table_;
    bool index_, header_, single_;
    size_t seen_ = 0;  // records so far
    size_t rows_ = 0;  // rows made so far
    size_t cols_ = 0;  // fields of the first record
    std::vector<TObject> colKeys_;
    uint32_t textKeys_ = 0;  // column keys that are texts (at most 2^20 count)
};

// The records the splitter would make of the text, without copying any
// field: false as soon as records times the first record's fields pass
// maxCells, as the splitter's own check.
bool CountRecords(const char* p, const char* end, uint64_t maxCells, uint64_t* records) {
    static constexpr auto kSpecial = [] {
        std::array<bool, 256> t{};
        t[','] = t['"'] = t['\r'] = t['\n'] = true;
        return t;
    }();
    uint64_t count = 0;
    size_t keep = 0;      // fields of the first record
    size_t commas = 0;    // separators in the current record so far
    bool text = false;    // the current field has text
    const auto endRecord = [&] {
        if (keep == 0) keep = commas + 1;
        commas = 0;
        text = false;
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
            text = false;
        } else if (c == '"') {
            ++p;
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
    return ok;
}

// The text between text and end, split; null sink: counting only.
bool Split(const char* text, size_t length, uint64_t maxCells, Splitter::Sink sink, void* ctx, uint64_t* records) {
    CsvRecords scratch;
    Splitter splitter(scratch, maxCells, sink, ctx);
    bool ok = true;
    if (text != nullptr && length != 0) {
        const void* nul = std::memchr(text, 0, length);
        const char* const end = nul ? static_cast<const char*>(nul) : text + length;
        if (sink == nullptr) return CountRecords(text, end, maxCells, records);
        ok = splitter.Run(text, end);
    }
    *records = splitter.Records();
    return ok;
}

}  // namespace

bool DeQuotedCSVStr(const char* text, size_t length, CsvRecords& out, uint64_t maxCells) {
    if (text == nullptr || length == 0) {
        out.starts.assign(1, out.fields.size());
        return true;
    }
    const void* nul = std::memchr(text, 0, length);
    const char* end = nul ? static_cast<const char*>(nul) : text + length;
    return Splitter(out, maxCells).Run(text, end);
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
        // A first pass only counts, so that a text over the cell cap is
        // refused before any cell is made.
        uint64_t records = 0;
        if (!Split(text, length, VRQ_GetMaxCsvCells(), nullptr, nullptr, &records)) return false;
        VRQ_ForceTable(L, result, static_cast<uint32_t>(std::min<uint64_t>(records, 1u << 24)));
        TableBuilder builder(L, result, index, header, single);
        if (!Split(text, length, VRQ_GetMaxCsvCells(), TableBuilder::Sink, &builder, &records)) {
            VRQ_FreeObjectContent(L, result);
            return false;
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
