// The compact array (tag 144): a one- or two-dimensional table of fixed-size
// cells after a header, with names, texts and nested values in a string area
// at the end of the body.
#include <cstring>
#include <optional>
#include <vector>

#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"
#include "runtime/value_stream_internal.h"

namespace {

using vstream::LoadF64;
using vstream::LoadI32;
using vstream::LoadI64;
using vstream::LoadU32;
using vstream::Remaining;

// Seven 32-bit fields, 7 * 4 = 28. Behind them come the name pairs of 8 bytes (outer keys, then
// row keys), the shared column types of one byte, the cells, and last the string area.
constexpr uint64_t kHeaderBytes = 28;

// Header fields, as byte offsets from the body's start.
constexpr uint64_t kCountAt = 0;       // N: elements or rows
constexpr uint64_t kColumnsAt = 4;     // C: 0 for one dimension
constexpr uint64_t kNamesAt = 8;       // K: names of the outer keys
constexpr uint64_t kTypeAt = 12;       // shared type (1-D) or S, row-key names (2-D)
constexpr uint64_t kSharedAt = 16;     // 1 / C when types are shared
constexpr uint64_t kTotalAt = 20;      // body length up to the end of the string area
constexpr uint64_t kAreaAt = 24;       // offset of the string area

// Asked about the outer elements by VRQ_CheckArrayQuickStream1, where one refused tag rules out
// the compact form for the whole table.
bool element_tag_allowed(uint8_t tag) {
    switch (tag) {
    case VT_INT:
    case VT_DOUBLE:
    case VT_STRING:
    case VT_TABLE:
    case VT_NIL:
    case VT_BINARY:
    case VT_INT64:
    case VT_WSTRING: return true;
    default: return false;
    }
}

// 1: every key a string; 2: the keys are 0 .. n-1, key i in slot i; else 0.
int table_kind(const Hash* t) {
    // An empty table has no kind, which is why callers that got a kind may read element 0 without
    // a test of their own.
    if (!t || t->count == 0) return 0;
    if (t->strCount == t->count) return 1;
    if (t->strCount != 0 || t->count > t->size) return 0;
    // The key must equal its slot number because element() later reads slot i directly, without a
    // lookup. Keys 1, 2, 3 in slots 0, 1, 2 fail at the first slot.
    for (uint64_t i = 0; i < t->count; ++i) {
        const Node* n = &t->nodes[i];
        if (n->key.tag != VT_INT || n->key.value.i != static_cast<int32_t>(i)) return 0;
    }
    return 2;
}

// Element i of a qualifying table (string keys in insertion order, else slot i).
TObject* element(Hash* t, uint64_t i) {
    return t->strCount == t->count ? &t->strIndex[i]->val : &t->nodes[i].val;
}

// The keys of a first row are exactly 0 .. count-1.
bool has_index_keys(Hash* h) {
    if (h->strCount != 0) return false;
    // Finding 0 .. count-1 is enough: keys are distinct, so count hits leave room for no other
    // key. The slots do not matter here, unlike in table_kind, because row_cell looks integer keys
    // up.
    for (uint64_t i = 0; i < h->count; ++i)
        if (i > INT32_MAX || !VRQ_HashNodeGetInt(h, static_cast<int32_t>(i))) return false;
    return true;
}

// Cell i of a row: by key i for integer-keyed rows, else the i-th string key.
TObject* row_cell(Hash* row, bool intKeys, uint64_t i) {
    if (intKeys) {
        Node* n = VRQ_HashNodeGetInt(row, static_cast<int32_t>(i));
        return n ? &n->val : VRQ_GetGlobalNilObj();
    }
    return &row->strIndex[i]->val;
}

// Run before each cell is written, on both streams together, because the string area is appended
// to the main stream in the end. The main size includes whatever the stream held before this
// array.
void check_total_size(const TStream& main, const TStream& strings) {
    if (VRQ_CheckMaxStreamSize(static_cast<i64>(main.size + strings.size))) throw VRQ_EXC_STREAM_TOO_LARGE;
}

// A name pair pointing at a new copy of the key's text in the string area.
void put_name(TStream& main, uint64_t at, TStream& strings, const TLstr* key) {
    // The pair is the offset in the area, then the length, so the offset is taken before the text
    // is appended. In an empty area the keys "id" and "name" give (0, 2) and (2, 4).
    if (strings.size > UINT32_MAX) throw VRQ_EXC_STREAM_TOO_LARGE;
    vstream::PokeU32(main, at, static_cast<uint32_t>(strings.size));
    vstream::PokeU32(main, at + 4, static_cast<uint32_t>(key->len));
    vstream::Put(strings, key->str, key->len);
}

// ---- Reading ---------------------------------------------------------------------------

class QuickReader {
public:
    // Works on two regions of a borrowed body: cells are consumed in order through Take, while the
    // area is reached by offset through Area. One reader must serve the names and the cells of an
    // array, so that both draw on the same budget.
    QuickReader(VRQ_State* L, const unsigned char* cells, const unsigned char* cellsEnd, const unsigned char* area,
                uint64_t areaLen)
        : L_(L), cursor_(cells), cellsEnd_(cellsEnd), area_(area), areaLen_(areaLen), budget_(areaLen) {}

    const unsigned char* cursor() const { return cursor_; }

    uint8_t TakeType() { return *Take(1); }

    // A name or a reference pair: bytes inside the string area. Together the
    // pairs may not take more bytes than the area holds, so that one stored
    // value cannot be decoded over and over.
    const unsigned char* Area(const unsigned char* pair, uint64_t& len) {
        const uint64_t off = LoadU32(pair);
        const int32_t n = LoadI32(pair + 4);
        // The length is read as signed, so a stored value of 0x80000000 or more shows up negative
        // and is refused before it is widened.
        CheckResultToException(n >= 0);
        len = static_cast<uint64_t>(n);
        // Comparing len with what is left after off avoids a sum. In an area of 10 bytes, offset 8
        // allows a length of 2 at the most; two pairs of (0, 6) each fit the area, but the second
        // fails on the budget, of which 4 is left.
        CheckResultToException(off <= areaLen_ && len <= areaLen_ - off && len <= budget_);
        budget_ -= len;
        return area_ + off;
    }

    void Cell(uint8_t type, TObject* c) {
        switch (type) {
        case VT_INT: vstream::MakeInt(c, LoadI32(Take(4))); return;
        case VT_DOUBLE:
            vstream::MakeNil(c);
            c->tag = VT_DOUBLE;
            c->value.d = LoadF64(Take(8));
            return;
        case VT_INT64:
            vstream::MakeNil(c);
            c->tag = VT_INT64;
            c->value.i64 = LoadI64(Take(8));
            return;
        case VT_NIL: vstream::MakeNil(c); return;
        case VT_STRING:
        case VT_BINARY:
        case VT_WSTRING: Text(type, c); return;
        default: {
            // Other tags hold a reference pair to a complete stream value, the counterpart of the
            // default case in VRQ_WriteQuickObj. The type is not passed on, and the nested stream
            // is limited to the len bytes of the pair, so it cannot read into its neighbours.
            uint64_t len = 0;
            const unsigned char* p = Area(Take(8), len);
            vstream::MakeNil(c);
            vstream::BorrowedStream sub(p, len);
            VRQ_ReadStrmToObj(L_, c, sub);
            return;
        }
        }
    }

private:
    const unsigned char* Take(uint64_t n) {
        // The request is compared with the bytes left, not added to the cursor, so a large n
        // cannot carry the pointer past the end before the test.
        CheckResultToException(n <= static_cast<uint64_t>(cellsEnd_ - cursor_));
        const unsigned char* p = cursor_;
        cursor_ += n;
        return p;
    }

    void Text(uint8_t type, TObject* c) {
        uint64_t len = 0;
        const unsigned char* p = Area(Take(8), len);
        vstream::MakeNil(c);
        int ok;
        if (type == VT_WSTRING) {
            // The pair counts bytes and the cell counts 16-bit units: 6 bytes give 3 units. The
            // cell gets its room first and the text is then copied with memcpy, because p may lie
            // at an odd address.
            const uint64_t units = len / 2;
            CheckResultToException(units <= static_cast<uint64_t>(VRQ_MAX_WSTRING_UNITS));
            ok = lvalue::SetWStringEx2(L_, c, nullptr, static_cast<int64_t>(units), 2);
            if (ok && units) std::memcpy(c->value.ws, p, 2 * units);
        } else {
            CheckResultToException(len <= static_cast<uint64_t>(VRQ_MAX_STRING_BYTES));
            ok = type == VT_STRING
                     ? lvalue::SetStringEx(L_, c, reinterpret_cast<const char*>(p), static_cast<int64_t>(len))
                     : lvalue::SetBin(L_, c, p, static_cast<int64_t>(len));
        }
        if (!ok) throw VRQ_EXC_ALLOC;
    }

    VRQ_State* L_;
    const unsigned char* cursor_;
    // Both callers pass the start of the string area here, so a run of cells cannot continue into
    // the texts.
    const unsigned char* cellsEnd_;
    const unsigned char* area_;
    uint64_t areaLen_;
    // Area bytes that further pairs may still take; it falls with each pair and is not given back.
    uint64_t budget_;
};

// Bytes a cell of a shared type takes at least.
uint64_t cell_bytes(uint8_t type) {
    // Lets the reader test a claimed count against the bytes present before it reserves a table:
    // 100 bytes of cells can back 25 integers, or 12 values of 8 bytes. A nil takes no bytes, so
    // its count cannot be tested this way and goes through ClaimEmpty.
    switch (type) {
    case VT_INT: return 4;
    case VT_NIL: return 0;
    default: return 8;
    }
}

// Sets key in t and gives its cell; 256 unless the key is new.
TObject* set_new_key(VRQ_State* L, Hash* t, TObject* key) {
    // A key already present leaves the count as it was, so comparing counts detects the duplicate.
    // A row whose column names repeat is refused here instead of ending up with fewer cells than
    // columns.
    const uint64_t before = t->count;
    TObject* c = VRQ_HashSet(L, t, key);
    CheckResultToException(t->count == before + 1);
    return c;
}

// Overwrites the cell without freeing it, so c must hold nothing that needs freeing. The table is
// made before c is touched, and OWN_OWNED makes the cell answer for it. The counts are narrowed to
// 32 bits; callers pass values that were read as non-negative int32.
void make_table(VRQ_State* L, TObject* c, uint64_t slots, uint64_t names) {
    Hash* h = VRQ_NewHashEx(L, static_cast<uint32_t>(slots), static_cast<int>(names));
    c->tag = VT_TABLE;
    c->value.h = h;
    c->aux.word = 0;
    c->own = OWN_OWNED;
}

}  // namespace

// ---- Deferred values ------------------------------------------------------------------------

void VRQ_StreamPrepareGC(VRQ_State* L, TObject* cell) {
    if (cell->tag != VT_GRIDCOMPUTE) return;
    // The result is built aside because the deferred value in the cell is the input of the
    // computation and must last until it is done.
    vstream::ScratchCell result(L);
    vstream::ComputeDeferred(L, cell, &result.cell);
    VRQ_FreeObjectContent(L, cell);
    // The bytes are moved, not duplicated: the cell takes over what the result owns, and the
    // scratch cell is made nil so that the content keeps a single owner.
    std::memcpy(static_cast<void*>(cell), &result.cell, sizeof(TObject));
    vstream::MakeNil(&result.cell);
}

// ---- Eligibility ----------------------------------------------------------------------------------

int VRQ_CheckArrayQuickStream1(VRQ_State* L, Hash* t, bool& uniform, unsigned char& type) {
    // The result is the kind from table_kind, or 0 when the table does not qualify; uniform and
    // type are set only in the first case. The table may change even when 0 is returned, since
    // deferred elements are computed in place on the way.
    const int kind = table_kind(t);
    if (!kind) return 0;
    for (uint64_t i = 0; i < t->count; ++i) {
        TObject* c = element(t, i);
        // Computed before the tag is tested, since the tag that counts is that of the result.
        if (c->tag == VT_GRIDCOMPUTE) VRQ_StreamPrepareGC(L, c);
        if (!element_tag_allowed(c->tag)) return 0;
    }
    type = element(t, 0)->tag;
    uniform = true;
    // Stops at the first difference: int, int, double gives false at element 2. A table of one
    // element is uniform.
    for (uint64_t i = 1; i < t->count && uniform; ++i) uniform = element(t, i)->tag == type;
    return kind;
}

// Compares the shape of a row with that of the first one. columnsUniform is in and out: the caller
// sets it to true and a row may only clear it. Differing cell types still return 1, because the
// writer can put a type byte before each cell instead.
int VRQ_CheckArrayQuickStream2(VRQ_State* L, Hash* row, Hash* firstRow, int intKeys, bool& columnsUniform) {
    if (!row || !firstRow) return 0;
    if (row->count != firstRow->count || row->strCount != firstRow->strCount) return 0;
    const uint64_t cols = firstRow->count;
    if (intKeys) {
        // Keeps the loop within the row's slots. Later rows must hold key i in slot i, which is
        // stricter than what has_index_keys asks of the first row.
        if (cols > row->size) return 0;
        for (uint64_t i = 0; i < cols; ++i) {
            const Node* n = &row->nodes[i];
            if (n->key.tag != VT_INT || n->key.value.i != static_cast<int32_t>(i)) return 0;
        }
    } else {
        // Keys are compared by pointer and by position, so a row (b, a) does not match a first row
        // (a, b). The column names are written once, from the first row, and must hold for the
        // others in the same order.
        for (uint32_t i = 0; i < firstRow->strCount; ++i)
            if (row->strIndex[i]->key.value.ls != firstRow->strIndex[i]->key.value.ls) return 0;
    }
    for (uint64_t i = 0; i < cols && columnsUniform; ++i) {
        TObject* a = row_cell(firstRow, intKeys != 0, i);
        TObject* b = row_cell(row, intKeys != 0, i);
        // A deferred cell takes on the tag of its result, so both sides are computed before the
        // tags are compared.
        if (a->tag == VT_GRIDCOMPUTE) VRQ_StreamPrepareGC(L, a);
        if (b->tag == VT_GRIDCOMPUTE) VRQ_StreamPrepareGC(L, b);
        if (a->tag != b->tag) columnsUniform = false;
    }
    return 1;
}

// Needs a table that table_kind accepted, because element() relies on that layout.
int VRQ_CheckArrayQuickStream1X(VRQ_State* L, Hash* t, bool& columnsUniform) {
    if (!t || t->count == 0) return 0;
    TObject* head = element(t, 0);
    if (head->tag != VT_TABLE) return 0;
    Hash* first = head->value.h;
    // An empty first row cannot be written in two dimensions, since a column count of 0 in the
    // header means one dimension.
    if (!first || first->count == 0) return 0;
    int intKeys;
    if (first->strCount == first->count)
        intKeys = 0;
    else if (has_index_keys(first))
        intKeys = 1;
    else
        return 0;
    // Starts true and is only cleared by later rows, so a table with a single row counts as
    // uniform.
    columnsUniform = true;
    for (uint64_t r = 1; r < t->count; ++r) {
        TObject* c = element(t, r);
        if (c->tag != VT_TABLE || !VRQ_CheckArrayQuickStream2(L, c->value.h, first, intKeys, columnsUniform)) return 0;
    }
    return 1;
}

int VRQ_CheckArrayQuickStream(VRQ_State* L, Hash* t, bool& uniform, unsigned char& type, bool& columnsUniform,
                              bool& twoDimensional) {
    const int kind = VRQ_CheckArrayQuickStream1(L, t, uniform, type);
    twoDimensional = false;
    columnsUniform = false;
    // A refusal here does not undo the kind: the table is then written in one dimension, with its
    // rows as nested values in the string area.
    if (kind && uniform && type == VT_TABLE) twoDimensional = VRQ_CheckArrayQuickStream1X(L, t, columnsUniform) != 0;
    return kind;
}

// ---- Writer -----------------------------------------------------------------------------------------

void VRQ_WriteQuickObj(VRQ_State* L, TObject* cell, TStream& main, TStream& strings, bool writeType, int precision,
                       int flags) {
    const uint8_t tag = cell->tag;
    // Left out when the header already carries the type, for the whole array or for the column.
    // The reader decides by the same header field whether to take a type byte.
    if (writeType) vstream::PutU8(main, tag);
    switch (tag) {
    case VT_INT: vstream::PutI32(main, cell->value.i); return;
    case VT_DOUBLE: {
        const double d = cell->value.d;
        // A negative precision writes the double unchanged.
        vstream::PutF64(main, precision >= 0 ? VRQ_SetRealPrecision(precision, d) : d);
        return;
    }
    case VT_INT64: vstream::PutI64(main, cell->value.i64); return;
    case VT_NIL: return;
    case VT_STRING:
    case VT_BINARY:
    case VT_WSTRING: {
        const char* text = VRQ_AsString(cell);
        const uint64_t len = text ? static_cast<uint64_t>(VRQ_StringLen(cell)) : 0;
        const uint64_t off = strings.size;
        // The offset has the full unsigned range, but the reader takes the length as signed, hence
        // the lower limit.
        if (off > UINT32_MAX || len > INT32_MAX) throw VRQ_EXC_STREAM_TOO_LARGE;
        vstream::Put(strings, text, len);
        vstream::PutU32(main, static_cast<uint32_t>(off));
        vstream::PutU32(main, static_cast<uint32_t>(len));
        return;
    }
    default: {
        const uint64_t off = strings.size;
        VRQ_WriteObjToStrm(L, cell, strings, 0, precision, flags);
        // The length of a nested value is known only from how far the area grew: from 40 to 65
        // bytes gives the pair (40, 25).
        const uint64_t len = strings.size - off;
        if (off > UINT32_MAX || len > INT32_MAX) throw VRQ_EXC_STREAM_TOO_LARGE;
        vstream::PutU32(main, static_cast<uint32_t>(off));
        vstream::PutU32(main, static_cast<uint32_t>(len));
        return;
    }
    }
}

// Takes the findings of VRQ_CheckArrayQuickStream for the same table, which must not change in
// between. Cells go straight to out while texts and nested values gather in a second stream; that
// stream is appended at the end, when the header fields that depend on its place and size are
// filled in.
void VRQ_WriteQuickArrayToStream(VRQ_State* L, Hash* t, TStream& out, bool uniform, unsigned char type,
                                 bool columnsUniform, bool twoDimensional, int precision, int flags) {
    const uint64_t n = t->count;
    const bool named = t->strCount == n;
    const uint64_t outerNames = named ? n : 0;

    Hash* first = twoDimensional ? element(t, 0)->value.h : nullptr;
    const uint64_t cols = first ? first->count : 0;
    // The first row is not empty and its keys are either all strings or all integers, so a string
    // count of 0 settles the kind.
    const bool intKeys = first && first->strCount == 0;
    const uint64_t rowNames = first && !intKeys ? cols : 0;
    const uint64_t typeBytes = twoDimensional && columnsUniform ? cols : 0;
    if (n > INT32_MAX || cols > INT32_MAX) throw VRQ_EXC_STREAM_TOO_LARGE;

    // The stream may already hold other values, so header fields are placed relative to this
    // start, and the stored offsets count from it too.
    const u64 base = out.position;
    // Two named rows with three named columns of shared types take 28 + 8 * (2 + 3) + 3 = 71
    // bytes.
    const uint64_t header = kHeaderBytes + 8 * (outerNames + rowNames) + typeBytes;
    out.Append(static_cast<unsigned long>(header));
    vstream::PokeU32(out, base + kCountAt, static_cast<uint32_t>(n));
    vstream::PokeU32(out, base + kColumnsAt, static_cast<uint32_t>(cols));
    vstream::PokeU32(out, base + kNamesAt, static_cast<uint32_t>(outerNames));
    if (twoDimensional) {
        vstream::PokeU32(out, base + kTypeAt, static_cast<uint32_t>(rowNames));
        vstream::PokeU32(out, base + kSharedAt, static_cast<uint32_t>(typeBytes));
    } else {
        // For mixed types the field stays 0 and the shared flag next to it is what tells the
        // reader, as the type alone would not.
        vstream::PokeU32(out, base + kTypeAt, uniform ? type : 0);
        vstream::PokeU32(out, base + kSharedAt, uniform ? 1 : 0);
    }

    TStream strings;
    uint64_t at = base + kHeaderBytes;
    // The position runs on through both loops, outer names first, and then marks where the column
    // types begin. The reader walks the pairs in the same order.
    for (uint64_t i = 0; i < outerNames; ++i, at += 8) put_name(out, at, strings, t->strIndex[i]->key.value.ls);
    for (uint64_t i = 0; i < rowNames; ++i, at += 8) put_name(out, at, strings, first->strIndex[i]->key.value.ls);
    for (uint64_t i = 0; i < typeBytes; ++i) out.data[at + i] = row_cell(first, intKeys, i)->tag;

    if (!twoDimensional) {
        for (uint64_t i = 0; i < n; ++i) {
            check_total_size(out, strings);
            VRQ_WriteQuickObj(L, element(t, i), out, strings, !uniform, precision, flags);
        }
    } else {
        for (uint64_t r = 0; r < n; ++r) {
            Hash* row = element(t, r)->value.h;
            for (uint64_t c = 0; c < cols; ++c) {
                check_total_size(out, strings);
                VRQ_WriteQuickObj(L, row_cell(row, intKeys, c), out, strings, !columnsUniform, precision, flags);
            }
        }
    }

    // Also the offset of the string area. With the 71 header bytes above and six shared integers
    // it is 71 + 24 = 95; an area of 10 bytes then makes a total of 105.
    const uint64_t mainBytes = out.position - base;
    const uint64_t total = mainBytes + strings.size;
    if (total > UINT32_MAX) throw VRQ_EXC_STREAM_TOO_LARGE;
    vstream::PokeU32(out, base + kAreaAt, static_cast<uint32_t>(mainBytes));
    vstream::PokeU32(out, base + kTotalAt, static_cast<uint32_t>(total));
    if (strings.size) vstream::Put(out, strings.data, strings.size);
}

// ---- Reader -----------------------------------------------------------------------------------------

void VRQ_QuickStreamToTable(VRQ_State* L, TStream& in, TObject* out) {
    std::optional<vstream::ReadSession> session;
    // Opened only when no session is active, so a compact array nested in another value is read
    // within the session of the outer one.
    if (vstream::ReadSession::None()) session.emplace(Remaining(in));
    // make_table overwrites the cell without freeing it, so the old content has to go first.
    VRQ_FreeObjectContent(L, out);

    const uint64_t avail = Remaining(in);
    CheckResultToException(avail >= kHeaderBytes);
    const unsigned char* body = in.data + in.position;
    const int32_t count = LoadI32(body + kCountAt);
    const int32_t cols = LoadI32(body + kColumnsAt);
    const int32_t names = LoadI32(body + kNamesAt);
    const int32_t typeField = LoadI32(body + kTypeAt);
    const int32_t shared = LoadI32(body + kSharedAt);
    const uint64_t total = LoadU32(body + kTotalAt);
    const uint64_t areaAt = LoadU32(body + kAreaAt);
    // The fields were loaded as signed, so oversized counts appear negative and fail here. shared
    // needs no sign test, as the checks further down admit nothing but 0, 1 or the column count.
    CheckResultToException(count >= 1 && cols >= 0 && names >= 0 && typeField >= 0);
    // From here on the array's own length is the limit, not the rest of the stream, which may hold
    // further values.
    CheckResultToException(total <= avail);
    const uint64_t n = static_cast<uint64_t>(count);
    const uint64_t c = static_cast<uint64_t>(cols);
    const uint64_t k = static_cast<uint64_t>(names);
    // Names, when present, name every element (or row) and every column.
    CheckResultToException(k == 0 || k == n);

    const bool twoDimensional = c != 0;
    // The same header field holds the number of row names in two dimensions and the shared type in
    // one.
    const uint64_t rowNames = twoDimensional ? static_cast<uint64_t>(typeField) : 0;
    uint64_t typeBytes = 0;
    if (twoDimensional) {
        CheckResultToException(rowNames == 0 || rowNames == c);
        CheckResultToException(shared == 0 || static_cast<uint64_t>(shared) == c);
        typeBytes = static_cast<uint64_t>(shared);
    } else {
        CheckResultToException(shared == 0 || shared == 1);
        CheckResultToException(shared == 0 || typeField <= 0xFF);
    }
    const uint64_t header = kHeaderBytes + 8 * (k + rowNames) + typeBytes;
    // Once this holds, name pairs and column types lie inside the body and can be loaded without
    // further tests, and the name vectors below cannot outgrow the bytes that back them. The sum
    // is made in 64 bits from counts below 2^31, so it cannot wrap.
    CheckResultToException(header <= total && areaAt >= header && areaAt <= total);

    QuickReader reader(L, body + header, body + areaAt, body + areaAt, total - areaAt);
    const unsigned char* pairs = body + kHeaderBytes;
    std::vector<TLstr*> outer(k), inner(rowNames);
    uint64_t nameBytes = 0;
    for (uint64_t i = 0; i < k; ++i, pairs += 8) {
        uint64_t len = 0;
        const unsigned char* p = reader.Area(pairs, len);
        outer[i] = VRQ_SNewLstr(L, p, len);
        nameBytes += len;
    }
    for (uint64_t i = 0; i < rowNames; ++i, pairs += 8) {
        uint64_t len = 0;
        const unsigned char* p = reader.Area(pairs, len);
        inner[i] = VRQ_SNewLstr(L, p, len);
        nameBytes += len;
    }
    // Both name loops have moved the pointer past the pairs, so it now stands at the column types,
    // if there are some.
    const unsigned char* columnTypes = pairs;
    const uint64_t cellBytes = areaAt - header;

    TObject key;
    if (!twoDimensional) {
        const bool sharedType = shared == 1;
        const uint8_t type = static_cast<uint8_t>(typeField);
        // A body of names alone gives empty tables for the elements.
        const bool emptyTables = !sharedType && total == kHeaderBytes + 8 * k + nameBytes;
        // The count is tested before the table is reserved for it, so a small body cannot ask for
        // a huge one: 1000 shared integers need 4000 bytes of cells. Elements that take no bytes
        // are declared to the session instead.
        if (sharedType) {
            const uint64_t each = cell_bytes(type);
            CheckResultToException(each == 0 || n <= cellBytes / each);
            if (each == 0) vstream::ReadSession::ClaimEmpty(n);
        } else if (emptyTables) {
            // Two elements named "a" and "bc" with nothing else make 28 + 16 + 3 = 47 bytes. If
            // that is the total, there are no type bytes to take, and the loop below makes a table
            // for each element.
            vstream::ReadSession::ClaimEmpty(n);
        } else {
            // With mixed types an element takes at least its type byte.
            CheckResultToException(n <= cellBytes);
        }
        make_table(L, out, n, k);
        Hash* t = out->value.h;
        for (uint64_t i = 0; i < n; ++i) {
            TObject* slot;
            if (k) {
                key.tag = VT_LSTR;
                key.value.ls = outer[i];
                slot = VRQ_HashSet(L, t, &key);
                // A repeated name takes the entry over.
                VRQ_FreeObjectContent(L, slot);
            } else {
                slot = VRQ_HashSetInt(L, t, static_cast<int32_t>(i));
            }
            if (emptyTables)
                make_table(L, slot, 0, 0);
            else
                reader.Cell(sharedType ? type : reader.TakeType(), slot);
        }
    } else {
        if (typeBytes) {
            // Columns of int, nil and double give 12 bytes a row and one empty column, so 10 rows
            // need 120 bytes of cells and claim 10 empty values.
            uint64_t rowBytes = 0, emptyColumns = 0;
            for (uint64_t i = 0; i < c; ++i) {
                const uint64_t b = cell_bytes(columnTypes[i]);
                rowBytes += b;
                if (b == 0) ++emptyColumns;
            }
            CheckResultToException(rowBytes == 0 || n <= cellBytes / rowBytes);
            // When no column takes bytes, the rows themselves are unbacked and are counted as
            // well: 10 rows of 3 nil columns claim 30 + 10 = 40. Otherwise the byte test above
            // already limits the rows.
            const uint64_t empty = n * emptyColumns + (rowBytes == 0 ? n : 0);
            if (empty) vstream::ReadSession::ClaimEmpty(empty);
        } else {
            // A type byte is the least a cell can take here, and the product stays below 2^62.
            CheckResultToException(n * c <= cellBytes);
        }
        make_table(L, out, n, k);
        Hash* t = out->value.h;
        for (uint64_t r = 0; r < n; ++r) {
            if (k) {
                // The key is set again for each row because the column loop reuses it.
                key.tag = VT_LSTR;
                key.value.ls = outer[r];
            } else {
                vstream::MakeInt(&key, static_cast<int32_t>(r));
            }
            // A repeated row name is refused, whereas in one dimension the later element replaces
            // the earlier one.
            TObject* slot = set_new_key(L, t, &key);
            make_table(L, slot, c, rowNames);
            Hash* row = slot->value.h;
            for (uint64_t i = 0; i < c; ++i) {
                if (rowNames) {
                    key.tag = VT_LSTR;
                    key.value.ls = inner[i];
                } else {
                    vstream::MakeInt(&key, static_cast<int32_t>(i));
                }
                TObject* cell = set_new_key(L, row, &key);
                // The type byte is taken while the argument is evaluated, so it is consumed before
                // the cell's own bytes, the order in which the writer put them.
                reader.Cell(typeBytes ? columnTypes[i] : reader.TakeType(), cell);
            }
        }
    }
    vstream::MakeNil(&key);
    // Moves by the stated total, not by what the reader consumed, so area bytes that no pair used
    // are skipped too. A failure before this point leaves the position at the start of the array.
    in.position += total;
}

// Reads one cell of a body that starts at the stream's position, which is not moved; progress goes
// to cursor. end marks the end of the string area. Each call makes a reader with a full budget, so
// the limit on area bytes holds for one cell, not across calls.
void VRQ_ReadQuickObj(VRQ_State* L, unsigned char type, TObject* cell, unsigned char*& cursor, TStream& in,
                      int stringAreaOffset, unsigned char* end) {
    std::optional<vstream::ReadSession> session;
    if (vstream::ReadSession::None()) session.emplace(Remaining(in));
    const unsigned char* body = in.data + in.position;
    CheckResultToException(stringAreaOffset >= 0 && end >= body);
    const uint64_t areaAt = static_cast<uint64_t>(stringAreaOffset);
    const uint64_t total = static_cast<uint64_t>(end - body);
    // The cursor may stand at the start of the area: a nil with its type given takes no bytes,
    // while for other types Take then fails.
    CheckResultToException(areaAt <= total && cursor >= body && cursor <= body + areaAt);
    QuickReader reader(L, cursor, body + areaAt, body + areaAt, total - areaAt);
    reader.Cell(type, cell);
    // Reached only when the cell was read, so a failure leaves the caller's cursor where it was.
    // The cast restores the caller's pointer type; the reader itself does not write through it.
    cursor = const_cast<unsigned char*>(reader.cursor());
}
