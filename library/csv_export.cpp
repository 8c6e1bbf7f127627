/*
 * Turns a table or matrix into CSV text and sends it to a stream in blocks. ExportToCSV fetches
 * the row and column key arrays, writes the optional header, then walks the rows and passes each
 * key or cell to a Put function that chooses its form by tag. These functions append to one
 * BufferedOut, whose buffer and flushed flag also tell whether a field would be the first bytes of
 * the output. A short write surfaces as an exception, which ExportToCSV turns into false. Quoting
 * decisions come from the field rules the importer uses too, so the two have to change together.
 */
#include "library/csv_export.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "library/csv_fields.h"
#include "library/table_shapes.h"
#include "runtime/alloc.h"
#include "runtime/lmatrix.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/vrqv2g.h"
#include "textio/stream_classes.h"

namespace {

constexpr int kShortWrite = 255;
constexpr size_t kFlushBytes = 64 * 1024;

// Collects output and hands it to the stream in blocks; a short write
// throws 255.
class BufferedOut {
public:
    // The spare 256 bytes let a small piece cross the flush threshold without regrowing the
    // buffer; a longer text still goes in whole and grows it.
    explicit BufferedOut(TAbsStream* s) : s_(s) { buf_.reserve(kFlushBytes + 256); }
    void Put(const char* p, size_t n) {
        buf_.append(p, n);
        if (buf_.size() >= kFlushBytes) Flush();
    }
    void Put(const std::string& t) { Put(t.data(), t.size()); }
    void Put(const char* z) { Put(z, std::strlen(z)); }
    void Flush() {
        size_t done = 0;
        while (done < buf_.size()) {
            // Write takes an int count, so a block is capped at 2^30 bytes, which also fits the
            // cast.
            const int n = static_cast<int>(std::min<size_t>(buf_.size() - done, 1 << 30));
            if (s_->Write(buf_.data() + done, n) != n) throw kShortWrite;
            done += static_cast<size_t>(n);
        }
        // Clearing the buffer makes it look untouched, so this flag is what keeps AtStart false
        // afterwards. Flushing an empty buffer leaves it unchanged.
        flushed_ = flushed_ || done > 0;
        buf_.clear();
    }
    // Whether nothing has been written yet: the next field starts the file.
    bool AtStart() const { return buf_.empty() && !flushed_; }

private:
    TAbsStream* s_;
    std::string buf_;
    bool flushed_ = false;
};

// A file that starts with the UTF-8 byte-order mark is read as UTF-8: a
// first field that starts with those bytes is quoted to stay GBK.
bool StartsAsUtf8Mark(const BufferedOut& out, const char* s, size_t n) {
    return out.AtStart() && n >= 3 && std::memcmp(s, "\xEF\xBB\xBF", 3) == 0;
}

std::string Printf(const char* fmt, long long v) {
    // The longest use is the array form: 9 fixed characters, up to 20 for the number and a NUL
    // make 30 bytes. A longer format needs a larger buffer.
    char b[32];
    std::snprintf(b, sizeof b, fmt, v);
    return b;
}

// The text in double quotes, inner quotes doubled.
std::string Quoted(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

void PutQuoted(BufferedOut& out, const char* s, size_t n) {
    const char* const end = s + n;
    out.Put("\"", 1);
    while (const void* q = std::memchr(s, '"', static_cast<size_t>(end - s))) {
        const char* const quote = static_cast<const char*>(q);
        // The run includes the quote it found, and the next Put adds its double: a"b goes out as
        // a" then " then b, between the outer quotes.
        out.Put(s, static_cast<size_t>(quote + 1 - s));
        out.Put("\"", 1);
        s = quote + 1;
    }
    out.Put(s, static_cast<size_t>(end - s));
    out.Put("\"", 1);
}

void PutIntegerField(BufferedOut& out, int64_t v) {
    // The longest int64 text is 20 characters, sign included, so to_chars cannot run out of room.
    // It adds no NUL, hence the length taken from the returned pointer.
    char text[24];
    out.Put(text, static_cast<size_t>(std::to_chars(text, text + sizeof text, v).ptr - text));
}

// A text key is quoted also when it would read back as an integer key.
void PutKey(BufferedOut& out, const TObject& k) {
    if (k.tag == VT_INT || k.tag == VT_INT64) return PutIntegerField(out, k.tag == VT_INT ? k.value.i : k.value.i64);
    const std::string text = CsvDisplayText(&k);
    // Keys are tested more loosely than cells: the text 007 is quoted in both places, but 1.5 or
    // INF is quoted only as a cell, since an unquoted key reads back as an integer or as text.
    if (KeyTextNeedsQuotes(text.data(), text.size()) || StartsAsUtf8Mark(out, text.data(), text.size()))
        PutQuoted(out, text.data(), text.size());
    else
        out.Put(text);
}

// A text (s[n] is a NUL) is quoted also when it would read back as another
// value: a number, nil, NaN, an infinity.
void PutText(BufferedOut& out, const char* s, size_t n) {
    if (CellTextNeedsQuotes(s, n) || StartsAsUtf8Mark(out, s, n))
        PutQuoted(out, s, n);
    else
        out.Put(s, n);
}

// Numbers and texts go straight from the value into the output; other
// values as their display text.
void PutCell(BufferedOut& out, const TObject* v) {
    switch (v->tag) {
    case VT_INT: return PutIntegerField(out, v->value.i);
    case VT_INT64: return PutIntegerField(out, v->value.i64);
    case VT_DOUBLE: {
        char text[kCsvRealTextMax];
        return out.Put(text, CsvRealText(v->value.d, text));
    }
    case VT_STRING:
        if (v->value.s == nullptr) return;
        // A positive aux.len counts the closing NUL, so 4 means three characters; otherwise the
        // length is measured up to the NUL.
        return PutText(out, v->value.s, v->aux.len > 0 ? static_cast<size_t>(v->aux.len - 1) : std::strlen(v->value.s));
    case VT_LSTR: return PutText(out, v->value.ls->str, v->value.ls->len);
    case VT_WSTRING: {
        const std::string text = CsvDisplayText(v);
        return PutText(out, text.c_str(), text.size());
    }
    // Nil goes out as a bare <NIL>, which the reader takes as nil, while a text with the same
    // characters is quoted by PutText. A matrix cell such as <Matrix[2,3]> gets quotes for its
    // comma.
    default: return out.Put(QuotedCSVStr(CsvDisplayText(v)));
    }
}

// Frees the key arrays on every path.
struct KeyArrays {
    TObject* rows = nullptr;
    TObject* cols = nullptr;
    ~KeyArrays() {
        VRQ_Free(rows);
        VRQ_Free(cols);
    }
};

}  // namespace

std::string QuotedCSVStr(const std::string& text) {
    // Only the characters that break a field count here; 007 comes back unchanged, unlike in
    // PutText.
    return text.find_first_of("\n\r\",") == std::string::npos ? text : Quoted(text);
}

std::string CsvDisplayText(const TObject* v) {
    switch (v->tag) {
    case VT_INT: return Printf("%lld", v->value.i);
    case VT_INT64: return Printf("%lld", static_cast<long long>(v->value.i64));
    case VT_DOUBLE: {
        char text[kCsvRealTextMax];
        return std::string(text, CsvRealText(v->value.d, text));
    }
    case VT_STRING: {
        if (v->value.s == nullptr) return {};
        const int32_t len = v->aux.len;
        return len > 0 ? std::string(v->value.s, static_cast<size_t>(len - 1)) : std::string(v->value.s);
    }
    case VT_LSTR: return std::string(v->value.ls->str, v->value.ls->len);
    case VT_WSTRING: return v->value.ws ? vrqv2g::Char16ToString(v->value.ws, 0) : std::string();
    case VT_TABLE: return Printf("<ARRAY[%lld]>", static_cast<long long>(v->value.h->count));
    case VT_NIL: return "<NIL>";
    case VT_BINARY: return "<BINARY>";
    case VT_FUNCTION: return "<function>";
    case VT_GRAPHGROUP: return "<GRAPHGROUP>";
    case VT_EXPRESSION: return "<EXP>";
    case VT_EXPRESSION2: return "<STREXP>";
    case VT_SELF: return "<self>";
    case VT_CFUNCTION: return "<cfunction>";
    case VT_MATRIX: {
        const auto* m = static_cast<const TMatrix*>(v->value.p);
        char b[64];
        std::snprintf(b, sizeof b, "<Matrix[%d,%d]>", m->rows, m->cols);
        return b;
    }
    case VT_WEAKANY: return "<weakptr>";
    case VT_WEAKFUNCTION: return "<weakfunction>";
    case VT_WEAKSELF: return "<weakself>";
    default: return "N/A";
    }
}

bool ExportToCSV(VRQ_State* L, TObject* value, TAbsStream* stream, int32_t* rowOrder, bool index, bool header) {
    try {
        KeyArrays keys;
        int32_t rowCount = 0;
        int32_t colCount = 0;
        uint8_t type = kArrayNotTable;
        VRQ_GetDoubleArrayIndex(L, value, &keys.rows, &rowCount, &keys.cols, &colCount, &type, 0);
        // The order is checked before any output, so a bad position leaves the stream untouched.
        // It must hold rowCount entries; repeats pass, so 0,0,1 writes the first row twice.
        if (rowOrder != nullptr)
            for (int32_t i = 0; i < rowCount; ++i)
                if (rowOrder[i] < 0 || rowOrder[i] >= rowCount) return false;
        const bool twoDim = VRQ_isDoubleArray(type);
        const bool matrix = value->tag == VT_MATRIX;
        BufferedOut out(stream);
        if (header) {
            if (index) out.Put("INDEX,");
            if (twoDim) {
                for (int32_t c = 0; c < colCount; ++c) {
                    PutKey(out, keys.cols[c]);
                    out.Put(c + 1 < colCount ? "," : "\r\n");
                }
            } else {
                out.Put("SINGLEARRAY\r\n");
            }
        }
        for (int32_t i = 0; i < rowCount; ++i) {
            const TObject& key = keys.rows[rowOrder ? rowOrder[i] : i];
            if (index) {
                PutKey(out, key);
                out.Put(",");
            }
            if (!twoDim) {
                PutCell(out, VRQ_HashGet(L, value->value.h, &key));
                out.Put("\r\n");
                continue;
            }
            // Stays null when the row's value is not a table; each of its cells is then written as
            // nil, so the line keeps its full number of columns.
            Hash* row = nullptr;
            if (!matrix) {
                TObject* r = VRQ_HashGet(L, value->value.h, &key);
                if (r->tag == VT_TABLE) row = r->value.h;
            }
            for (int32_t c = 0; c < colCount; ++c) {
                const TObject* cell;
                if (matrix)
                    cell = VRQ_Matrix_Get(L, value, &key, &keys.cols[c]);
                else
                    cell = row ? VRQ_HashGet(L, row, &keys.cols[c]) : &vrqO_nilobject;
                PutCell(out, cell);
                out.Put(c + 1 < colCount ? "," : "\r\n");
            }
        }
        // BufferedOut does not flush on destruction, so without this call the last block would be
        // lost.
        out.Flush();
        return true;
    } catch (...) {
        return false;
    }
}
