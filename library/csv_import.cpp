#include "library/csv_import.h"

#include <algorithm>
#include <atomic>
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

class Splitter {
public:
    Splitter(CsvRecords& out, uint64_t maxCells) : out_(out), maxCells_(maxCells) {}

    bool Run(const char* p, const char* end) {
        out_.starts.assign(1, out_.fields.size());
        while (p < end) {
            const char c = *p++;
            if (c == '\r' || c == '\n') {
                if (c == '\r' && p < end && *p == '\n') ++p;
                EndField();
                if (!EndRecord()) return false;
            } else if (c == ',') {
                EndField();
            } else if (c == '"') {
                const char* q = p;
                bool closed = false;
                while (q < end) {
                    if (*q == '"') {
                        if (q + 1 < end && q[1] == '"') {
                            field_ += '"';
                            q += 2;
                            continue;
                        }
                        closed = true;
                        ++q;
                        break;
                    }
                    field_ += *q++;
                }
                p = q;
                if (closed) {
                    quoted_ = true;
                    while (p < end && (*p == ' ' || *p == '\t')) ++p;
                }
            } else {
                // A run of plain bytes goes in at once.
                const char* q = p;
                while (q < end && *q != ',' && *q != '"' && *q != '\r' && *q != '\n') ++q;
                field_.push_back(c);
                field_.append(p, q);
                p = q;
            }
        }
        if (pending_ > 0 || !field_.empty()) {
            EndField();
            if (!EndRecord()) return false;
        }
        return true;
    }

private:
    void EndField() {
        if (field_.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("field");
        if (keep_ == 0 || pending_ < keep_) {
            out_.fields.push_back({out_.bytes.size(), static_cast<uint32_t>(field_.size()), quoted_});
            out_.bytes += field_;
            out_.bytes += '\0';
        }
        ++pending_;
        field_.clear();
        quoted_ = false;
    }

    bool EndRecord() {
        if (keep_ == 0) keep_ = pending_;
        pending_ = 0;
        out_.starts.push_back(out_.fields.size());
        const uint64_t records = out_.RecordCount();
        return records <= maxCells_ / keep_;
    }

    CsvRecords& out_;
    uint64_t maxCells_;
    std::string field_;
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
    if (!VRQ_SetStringIndexEx(L, key, s, f->length)) throw std::bad_alloc();
}

void SetText(VRQ_State* L, TObject* target, const char* s, size_t n) {
    if (!VRQ_SetStringEx(L, target, s, static_cast<int64_t>(n))) throw std::bad_alloc();
}

// Cell typing of one field (null: beyond its record).
void FieldToCell(VRQ_State* L, const CsvRecords& recs, const CsvField* f, TObject* target) {
    if (f == nullptr) return SetText(L, target, "", 0);
    const char* s = recs.Text(*f);
    const size_t n = f->length;
    if (f->quoted || n == 0) return SetText(L, target, s, n);
    if (std::strcmp(s, "NIL") == 0) {
        VRQ_FreeObjectContent(L, target);
        return;
    }
    if (std::strcmp(s, "#DIV/0!") == 0 || std::strcmp(s, "NAN") == 0)
        return VRQ_SetReal(L, target, std::numeric_limits<double>::quiet_NaN());
    if (std::strcmp(s, "INF") == 0) return VRQ_SetReal(L, target, std::numeric_limits<double>::infinity());
    if (std::strcmp(s, "-INF") == 0) return VRQ_SetReal(L, target, -std::numeric_limits<double>::infinity());
    int64_t i;
    if (WholeInteger(s, &i)) return VRQ_SetIntAuto(L, target, i);
    double d;
    if (VR_trystrtofloat(s, &d)) return VRQ_SetReal(L, target, d);
    SetText(L, target, s, n);
}

void BuildTable(VRQ_State* L, TObject* result, const CsvRecords& recs, bool index, bool header, bool single) {
    const size_t records = recs.RecordCount();
    if (records == 0) return;
    const size_t firstRow = header ? 1 : 0;
    const size_t firstCol = index ? 1 : 0;
    const size_t cols = recs.FieldCount(0);
    if (records <= firstRow || cols <= firstCol) return;
    const size_t rows = records - firstRow;
    const size_t dataCols = single ? 1 : cols - firstCol;
    Hash* table = result->value.h;

    std::vector<TObject> colKeys(cols);
    for (size_t c = firstCol; c < cols; ++c) {
        if (header)
            FieldToKey(L, recs, recs.Field(0, c), &colKeys[c]);
        else
            VRQ_SetIntIndex(L, &colKeys[c], static_cast<int64_t>(c - firstCol));
    }
    for (size_t r = 0; r < rows; ++r) {
        const size_t rec = firstRow + r;
        TObject rowKey;
        if (index)
            FieldToKey(L, recs, recs.Field(rec, 0), &rowKey);
        else
            VRQ_SetIntIndex(L, &rowKey, static_cast<int64_t>(r));
        TObject* rowCell = VRQ_HashSet(L, table, &rowKey);
        VRQ_FreeObjectContent(L, rowCell);
        if (single) {
            FieldToCell(L, recs, recs.Field(rec, firstCol), rowCell);
            continue;
        }
        VRQ_ForceTable(L, rowCell, static_cast<uint32_t>(std::min<size_t>(dataCols, 1u << 20)));
        Hash* row = rowCell->value.h;
        for (size_t c = firstCol; c < cols; ++c)
            FieldToCell(L, recs, recs.Field(rec, c), VRQ_HashSet(L, row, &colKeys[c]));
    }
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
        CsvRecords recs;
        if (!DeQuotedCSVStr(text, length, recs, VRQ_GetMaxCsvCells())) return false;
        const size_t rows = recs.RecordCount();
        VRQ_ForceTable(L, result, static_cast<uint32_t>(std::min<size_t>(rows, 1u << 24)));
        BuildTable(L, result, recs, index, header, single);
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
