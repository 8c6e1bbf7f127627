// The packed table (tag 133): rows that share one list of typed fields,
// written once as descriptors; each row then holds only its field values.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"
#include "runtime/value_stream_internal.h"

namespace {

using vstream::LoadF64;
using vstream::LoadI32;
using vstream::LoadI64;
using vstream::Remaining;
using vstream::Take;
using vstream::TakeCount;

// Largest text a field value may carry: a reader takes lengths as int32 and
// -1 as the missing marker.
constexpr uint64_t kMaxFieldText = INT32_MAX;

constexpr uint32_t kMissingText = 0xFFFFFFFFu;

struct PackedRow {
    int64_t key;
    Hash* h;  // null for a table cell without a table
};

// A field on the writing side: its type and its key in the rows' state.
struct Column {
    uint8_t type;
    TLstr* key;
};

// Truncation toward zero; NaN and values outside the int64 range give
// INT64_MIN, as the hardware conversion does.
int64_t trunc_int64(double d) {
    if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

double nudge(double d) { return d > 0 ? d + 1e-6 : d - 1e-6; }

// The cell a row holds under a field, or null.
TObject* field_cell(Hash* row, const TLstr* key) {
    if (!row) return nullptr;
    Node* n = key->L == row->L ? VRQ_HashNodeGetString(row, const_cast<TLstr*>(key))
                               : VRQ_HashNodeGetSZStringEx(row, key->str, static_cast<int>(key->len));
    return n ? &n->val : nullptr;
}

// The type of one column over the rows, in slot order.
uint8_t column_type(const std::vector<PackedRow>& rows, const TLstr* key) {
    bool sawInt = false, sawInt64 = false;
    for (const PackedRow& r : rows) {
        TObject* c = field_cell(r.h, key);
        if (!c) continue;
        switch (c->tag) {
        case VT_NIL: break;
        case VT_INT: sawInt = true; break;
        case VT_INT64: sawInt64 = true; break;
        default: return c->tag;
        }
    }
    return sawInt64 ? VT_INT64 : sawInt ? VT_INT : VT_NIL;
}

// Every integer key whose value is a table, in slot order.
std::vector<PackedRow> collect_rows(Hash* t) {
    std::vector<PackedRow> rows;
    for (uint32_t i = 0; i < t->size; ++i) {
        const Node* n = &t->nodes[i];
        if (n->val.tag != VT_TABLE) continue;
        if (n->key.tag == VT_INT)
            rows.push_back(PackedRow{n->key.value.i, n->val.value.h});
        else if (n->key.tag == VT_INT64)
            rows.push_back(PackedRow{n->key.value.i64, n->val.value.h});
    }
    return rows;
}

void put_field_text(TStream& out, const void* p, uint64_t n, uint64_t unit) {
    if (n > kMaxFieldText) throw VRQ_EXC_STREAM_TOO_LARGE;
    vstream::PutU32(out, static_cast<uint32_t>(n));
    if (n) vstream::Put(out, p, n * unit);
    const uint16_t zero = 0;
    vstream::Put(out, &zero, unit);
}

// One field value by the column's type.
void write_field(TStream& out, uint8_t type, const TObject* c, int precision) {
    const uint8_t tag = c ? c->tag : uint8_t{VT_NIL};
    switch (type) {
    case VT_INT: {
        int32_t v = VRQ_PACKED_NULL_INT;
        if (tag == VT_INT)
            v = c->value.i;
        else if (tag == VT_DOUBLE)
            v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(trunc_int64(nudge(c->value.d)))));
        else if (tag == VT_INT64)
            v = static_cast<int32_t>(static_cast<uint32_t>(
                static_cast<uint64_t>(trunc_int64(static_cast<double>(c->value.i64)))));
        vstream::PutI32(out, v);
        return;
    }
    case VT_DOUBLE: {
        double v = VRQ_PACKED_NULL_DOUBLE;
        if (tag == VT_DOUBLE)
            v = VRQ_SetRealPrecision(precision, c->value.d);
        else if (tag == VT_INT)
            v = VRQ_SetRealPrecision(precision, static_cast<double>(c->value.i));
        else if (tag == VT_INT64)
            v = VRQ_SetRealPrecision(precision, static_cast<double>(c->value.i64));
        vstream::PutF64(out, v);
        return;
    }
    case VT_INT64: {
        int64_t v = VRQ_PACKED_NULL_INT64;
        if (tag == VT_INT64)
            v = c->value.i64;
        else if (tag == VT_INT)
            v = c->value.i;
        else if (tag == VT_DOUBLE)
            v = trunc_int64(nudge(c->value.d));
        vstream::PutI64(out, v);
        return;
    }
    case VT_STRING:
        if (tag == VT_STRING && c->value.s)
            put_field_text(out, c->value.s, static_cast<uint64_t>(VRQ_StringLen(c)), 1);
        else if (tag == VT_STRING)
            put_field_text(out, nullptr, 0, 1);
        else
            vstream::PutU32(out, kMissingText);
        return;
    case VT_LSTR:
        if (tag == VT_LSTR && c->value.ls)
            put_field_text(out, c->value.ls->str, c->value.ls->len, 1);
        else if (tag == VT_LSTR)
            put_field_text(out, nullptr, 0, 1);
        else
            vstream::PutU32(out, kMissingText);
        return;
    case VT_WSTRING:
        if (tag == VT_WSTRING && c->value.ws)
            put_field_text(out, c->value.ws, static_cast<uint64_t>(VRQ_WStringLen(c)), 2);
        else if (tag == VT_WSTRING)
            put_field_text(out, nullptr, 0, 2);
        else
            vstream::PutU32(out, kMissingText);
        return;
    default:
        // Columns of other kinds carry no data.
        return;
    }
}

void write_row(TStream& out, Hash* row, const std::vector<Column>& columns, int precision) {
    for (const Column& col : columns) write_field(out, col.type, field_cell(row, col.key), precision);
}

// ---- Reading -------------------------------------------------------------------------

// A field on the reading side: its type, its key interned in the reader's
// state, and the bytes it takes at least in a row.
struct PackedField {
    uint8_t type;
    TLstr* key;
};

// Reads one field value into c (nil); markers and -1 lengths leave it nil.
void read_packed_field(VRQ_State* L, TStream& in, uint8_t type, TObject* c) {
    switch (type) {
    case VT_INT: {
        const int32_t v = LoadI32(Take(in, 4));
        if (v != VRQ_PACKED_NULL_INT) vstream::MakeInt(c, v);
        return;
    }
    case VT_DOUBLE: {
        const double v = LoadF64(Take(in, 8));
        if (v != VRQ_PACKED_NULL_DOUBLE) {
            c->tag = VT_DOUBLE;
            c->value.d = v;
        }
        return;
    }
    case VT_INT64: {
        const int64_t v = LoadI64(Take(in, 8));
        if (v != VRQ_PACKED_NULL_INT64) {
            c->tag = VT_INT64;
            c->value.i64 = v;
        }
        return;
    }
    case VT_STRING:
    case VT_LSTR:
    case VT_WSTRING: {
        const int32_t n = LoadI32(Take(in, 4));
        if (n < 0) return;
        const uint64_t units = static_cast<uint64_t>(n);
        int ok;
        if (type == VT_WSTRING) {
            CheckResultToException(units <= static_cast<uint64_t>(VRQ_MAX_WSTRING_UNITS));
            const unsigned char* p = Take(in, 2 * (units + 1));
            ok = VRQ_SetWStringEx2(L, c, nullptr, n, 2);
            if (ok && n) std::memcpy(c->value.ws, p, 2 * units);
        } else {
            CheckResultToException(units <= static_cast<uint64_t>(VRQ_MAX_STRING_BYTES));
            const auto* p = reinterpret_cast<const char*>(Take(in, units + 1));
            ok = type == VT_STRING ? VRQ_SetStringEx(L, c, p, n) : VRQ_SetStringIndexEx(L, c, p, n);
        }
        if (!ok) throw VRQ_EXC_ALLOC;
        return;
    }
    default: return;
    }
}

// fresh: the row was made for this read and holds nothing yet.
void read_row(VRQ_State* L, TStream& in, Hash* row, const std::vector<PackedField>& fields, bool fresh) {
    for (const PackedField& f : fields) {
        TObject* c = VRQ_HashSetString(L, row, f.key);
        // A row handed in by a caller may hold the field already.
        if (!fresh) VRQ_FreeObjectContent(L, c);
        read_packed_field(L, in, f.type, c);
    }
}

}  // namespace

// ---- Writer --------------------------------------------------------------------------------

void VRQ_PackedTableToStream(VRQ_State* L, Hash* t, TStream& out, int precision) {
    std::vector<PackedRow> rows = collect_rows(t);
    if (rows.empty()) {
        vstream::PutU32(out, 0);
        return;
    }
    // The first row (smallest key) names the fields.
    const PackedRow* first = &rows[0];
    for (const PackedRow& r : rows)
        if (r.key < first->key) first = &r;
    const uint32_t fieldCount = first->h ? first->h->strCount : 0;
    if (fieldCount == 0) {
        vstream::PutU32(out, 0);
        return;
    }
    if (rows.size() > INT32_MAX) throw VRQ_EXC_STREAM_TOO_LARGE;
    vstream::PutU32(out, static_cast<uint32_t>(rows.size()));
    vstream::PutU32(out, fieldCount);

    std::vector<Column> columns;
    columns.reserve(fieldCount);
    Hash* head = first->h;
    for (uint32_t i = 0; i < fieldCount; ++i) {
        TLstr* key = head->strIndex[i]->key.value.ls;
        const uint8_t type = column_type(rows, key);
        vstream::PutU8(out, type);
        vstream::PutU32(out, static_cast<uint32_t>(key->len));
        vstream::Put(out, key->str, key->len + 1);
        columns.push_back(Column{type, key});
    }

    // Rows in key order; every row key is reached, whatever its range.
    if (!std::is_sorted(rows.begin(), rows.end(), [](const PackedRow& a, const PackedRow& b) { return a.key < b.key; }))
        std::sort(rows.begin(), rows.end(), [](const PackedRow& a, const PackedRow& b) { return a.key < b.key; });
    for (const PackedRow& r : rows) write_row(out, r.h, columns, precision);
}

void VRQ_Write1StrArrayToStream(VRQ_State* L, TObject* row, TStream& out, std::vector<TFieldDescr>& fields,
                                int precision) {
    Hash* h = row && row->tag == VT_TABLE ? row->value.h : nullptr;
    for (const TFieldDescr& f : fields) {
        TObject* c = nullptr;
        if (h) {
            Node* n = VRQ_HashNodeGetSZStringEx(h, f.name, static_cast<int>(f.len));
            if (n) c = &n->val;
        }
        write_field(out, f.type, c, precision);
    }
}

uint8_t VRQ_Get2ArrayFieldType(VRQ_State* L, Hash* table, const char* field) {
    if (!table || !field) return VT_NIL;
    TLstr* key = VRQ_SGetLstr(table->L ? table->L : L, field, std::strlen(field), nullptr);
    if (!key) return VT_NIL;
    return column_type(collect_rows(table), key);
}

uint8_t VRQ_Get1ArrayFieldType(VRQ_State*, Hash* row, const char* field) {
    if (!row || !field) return VT_NIL;
    Node* n = VRQ_HashNodeGetSZString(row, field);
    return n ? n->val.tag : uint8_t{VT_NIL};
}

// ---- Reader --------------------------------------------------------------------------------

void VRQ_StreamToPackedTable(VRQ_State* L, TStream& in, Hash* t) {
    std::optional<vstream::ReadSession> session;
    if (vstream::ReadSession::None()) session.emplace(Remaining(in));

    const uint64_t rows = TakeCount(in);
    if (rows == 0) return;
    const uint64_t fieldCount = TakeCount(in);
    CheckResultToException(6 * fieldCount <= Remaining(in));

    std::vector<PackedField> fields;
    fields.reserve(fieldCount);
    absl::flat_hash_set<std::string_view> names;
    names.reserve(fieldCount);
    uint64_t rowBytes = 0;    // bytes every row takes at least
    uint64_t emptyFields = 0; // fields that take no bytes in a row
    for (uint64_t i = 0; i < fieldCount; ++i) {
        const unsigned char* head = Take(in, 5);
        const int32_t n = LoadI32(head + 1);
        CheckResultToException(n >= 0);
        const auto* name = reinterpret_cast<const char*>(Take(in, static_cast<uint64_t>(n) + 1));
        if (!names.insert(std::string_view(name, static_cast<size_t>(n))).second) throw VRQ_EXC_DUPLICATE_KEY;
        fields.push_back(PackedField{head[0], VRQ_SNewLstr(L, name, static_cast<size_t>(n))});
        const uint64_t m = VRQ_PackedCellMinBytes(head[0]);
        rowBytes += m;
        if (m == 0) ++emptyFields;
    }

    // The declared rows must fit the bytes that remain; entries without bytes
    // of their own come out of the decode's allowance.
    CheckResultToException(rowBytes == 0 || rows <= Remaining(in) / rowBytes);
    const uint64_t empty = rows * emptyFields + (rowBytes == 0 ? rows : 0);
    if (empty) vstream::ReadSession::ClaimEmpty(empty);

    for (uint64_t r = 0; r < rows; ++r) {
        TObject* slot = VRQ_HashSetInt(L, t, static_cast<int32_t>(r));
        VRQ_FreeObjectContent(L, slot);
        Hash* row = VRQ_NewHashEx(L, static_cast<uint32_t>(fieldCount), static_cast<int>(std::min<uint64_t>(fieldCount + 1, INT32_MAX)));
        slot->tag = VT_TABLE;
        slot->value.h = row;
        slot->own = OWN_OWNED;
        read_row(L, in, row, fields, true);
    }
}

void VRQ_Read1StrArrayFromStream(VRQ_State* L, TObject* row, TStream& in, std::vector<TFieldDescr>& fields) {
    std::optional<vstream::ReadSession> session;
    if (vstream::ReadSession::None()) session.emplace(Remaining(in));
    if (row->tag != VT_TABLE || !row->value.h) VRQ_ForceTable(L, row, static_cast<uint32_t>(fields.size()));
    std::vector<PackedField> keyed;
    keyed.reserve(fields.size());
    for (const TFieldDescr& f : fields)
        keyed.push_back(PackedField{f.type, VRQ_SNewLstr(L, f.name ? f.name : "", f.name ? f.len : 0)});
    read_row(L, in, row->value.h, keyed, false);
}
