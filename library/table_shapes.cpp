/*
 * Classifies tables and matrices by the kinds of their row and column keys, lists those keys in
 * order, and inserts new ones. KeyKind reduces one table to 0, 1 or 2; VRQ_GetArrayType combines
 * the outer table's kind with that of its rows into one code, and VRQ_GetDoubleArrayIndex uses the
 * code to decide whether ColumnKeys runs. Integer keys come from a scan of the nodes and are
 * sorted, while string keys come from strIndex in insertion order. A text insert rearranges
 * strIndex; a number insert shifts values between keys instead.
 */
#include "library/table_shapes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/lmatrix.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"

namespace {

bool IsIntKey(const TObject& k) { return k.tag == VT_INT || k.tag == VT_INT64; }

int64_t IntKey(const TObject& k) { return k.tag == VT_INT ? int64_t{k.value.i} : int64_t{k.value.i64}; }

// 1 all keys integers, 2 all strings, 0 none or both.
uint8_t KeyKind(const Hash* t) {
    if (t->count == 0) return 0;
    if (t->strCount == 0) return 1;
    if (t->strCount == t->count) return 2;
    return 0;
}

Hash* TableOf(const TObject* v) { return v != nullptr && v->tag == VT_TABLE ? v->value.h : nullptr; }

TMatrix* MatrixOf(const TObject* v) {
    return v != nullptr && v->tag == VT_MATRIX ? static_cast<TMatrix*>(v->value.p) : nullptr;
}

// Copies cells into a new VRQ_Malloc array (null for none).
TObject* ToArray(const std::vector<TObject>& cells) {
    // An empty list gives null, which callers pair with a count of 0; a failed allocation throws
    // instead, so null never means out of memory.
    if (cells.empty()) return nullptr;
    auto* out = static_cast<TObject*>(VRQ_Malloc(static_cast<int64_t>(cells.size() * sizeof(TObject))));
    if (out == nullptr) throw std::bad_alloc();
    std::memcpy(static_cast<void*>(out), cells.data(), cells.size() * sizeof(TObject));
    return out;
}

// Compares by 64-bit value whatever the tag, so int32 and int64 keys mix in one ascending run. The
// range must hold no string keys, since IntKey would misread them.
void SortIntKeys(std::vector<TObject>& keys, size_t from) {
    std::stable_sort(keys.begin() + static_cast<std::ptrdiff_t>(from), keys.end(),
                     [](const TObject& a, const TObject& b) { return IntKey(a) < IntKey(b); });
}

// Row keys of a table by which.
std::vector<TObject> RowKeys(Hash* t, uint8_t which) {
    std::vector<TObject> keys;
    if (which > 2) return keys;
    if (which != 2) {
        for (uint32_t i = 0; i < t->size; ++i)
            if (IsIntKey(t->nodes[i].key)) keys.push_back(t->nodes[i].key);
        // Sorted before any string key is appended, so the sort covers integer keys alone. With
        // which 0 the strings then follow: keys 7, "b", 2, "a" give 2, 7, "b", "a".
        SortIntKeys(keys, 0);
        if (which == 1) return keys;
    }
    for (uint32_t i = 0; i < t->strCount; ++i) keys.push_back(t->strIndex[i]->key);
    return keys;
}

// Strings hash and compare by address, so equal texts count as one key only when they share one
// string object. Integers go by value, so an int32 3 and an int64 3 become one column.
struct KeyHash {
    size_t operator()(const TObject& k) const {
        return k.tag == VT_LSTR ? std::hash<const void*>()(k.value.ls) : std::hash<int64_t>()(IntKey(k));
    }
};
struct KeyEq {
    bool operator()(const TObject& a, const TObject& b) const {
        if ((a.tag == VT_LSTR) != (b.tag == VT_LSTR)) return false;
        return a.tag == VT_LSTR ? a.value.ls == b.value.ls : IntKey(a) == IntKey(b);
    }
};

// The column keys over every row table: string keys first seen, then
// integer keys ascending.
std::vector<TObject> ColumnKeys(Hash* t) {
    std::unordered_set<TObject, KeyHash, KeyEq> seen;
    std::vector<TObject> strs;
    std::vector<TObject> ints;
    auto visit = [&](Hash* row) {
        for (uint32_t i = 0; i < row->strCount; ++i) {
            const TObject& k = row->strIndex[i]->key;
            if (seen.insert(k).second) strs.push_back(k);
        }
        for (uint32_t i = 0; i < row->size; ++i) {
            const TObject& k = row->nodes[i].key;
            if (IsIntKey(k) && seen.insert(k).second) ints.push_back(k);
        }
    };
    // Integer-keyed rows are visited in node order, not key order, then string-keyed rows in
    // insertion order; this decides which string column is seen first. Values that are not tables
    // are skipped.
    for (uint32_t i = 0; i < t->size; ++i)
        if (IsIntKey(t->nodes[i].key))
            if (Hash* row = TableOf(&t->nodes[i].val)) visit(row);
    for (uint32_t i = 0; i < t->strCount; ++i)
        if (Hash* row = TableOf(&t->strIndex[i]->val)) visit(row);
    SortIntKeys(ints, 0);
    strs.insert(strs.end(), ints.begin(), ints.end());
    return strs;
}

// Looks only at the first cols cells, which serve as the column keys. All int32 gives 4, none
// gives 3 and a mixture 7, the codes kCodes in VRQ_GetArrayType holds for integer rows. A matrix
// without columns or cells also gives 7.
uint8_t MatrixType(const TMatrix* m) {
    if (m->cols <= 0 || m->cells == nullptr) return 7;
    int ints = 0;
    for (int32_t c = 0; c < m->cols; ++c)
        if (m->cells[c].tag == VT_INT) ++ints;
    if (ints == m->cols) return 4;
    if (ints == 0) return 3;
    return 7;
}

}  // namespace

uint8_t VRQ_GetArrayType(VRQ_State*, TObject* value, bool rowsOnly) {
    if (const TMatrix* m = MatrixOf(value)) return MatrixType(m);
    Hash* t = TableOf(value);
    if (t == nullptr) return kArrayNotTable;
    const uint8_t k = KeyKind(t);
    if (rowsOnly) return k;
    // -1 means no row seen yet. The first row sets the kind, a differing row turns it into 0, and
    // 0 then stays, as no later row can change it back.
    int combined = -1;
    for (uint32_t i = 0; i < t->size; ++i) {
        const Node& n = t->nodes[i];
        if (n.key.tag == VT_NIL) continue;
        const Hash* row = TableOf(&n.val);
        if (row == nullptr) return k;
        const uint8_t rk = KeyKind(row);
        if (rk == 0)
            combined = 0;
        else if (combined == -1 || combined == rk)
            combined = rk;
        else
            combined = 0;
    }
    if (combined == -1) return k;
    // Indexed by row-key kind, then column-key kind: string columns under integer rows are
    // kCodes[1][2], code 3; integer columns under string rows are kCodes[2][1], code 5.
    static constexpr uint8_t kCodes[3][3] = {{9, 10, 11}, {7, 4, 3}, {8, 5, 6}};
    return kCodes[k][combined];
}

uint8_t VRQ_GetSingleArrayType(uint8_t code) {
    // Undoes the first index of kCodes in VRQ_GetArrayType: each group of cases is one row of that
    // array, so both must change together.
    switch (code) {
    case 3: case 4: case 7: return 1;
    case 5: case 6: case 8: return 2;
    case 9: case 10: case 11: return 0;
    default: return code;
    }
}

bool VRQ_isSingleArray(uint8_t code) { return code < 3; }

bool VRQ_isDoubleArray(uint8_t code) { return code >= 3 && code <= 11; }

void VRQ_GetArrayIndex(VRQ_State*, TObject* table, TObject** keys, int32_t* count, uint8_t which) {
    *keys = nullptr;
    *count = 0;
    Hash* t = TableOf(table);
    if (t == nullptr) return;
    const std::vector<TObject> k = RowKeys(t, which);
    *keys = ToArray(k);
    *count = static_cast<int32_t>(k.size());
}

void VRQ_GetDoubleArrayIndex(VRQ_State* L, TObject* value, TObject** rowKeys, int32_t* rowCount, TObject** colKeys,
                             int32_t* colCount, uint8_t* arrayType, uint8_t which) {
    *rowKeys = nullptr;
    *colKeys = nullptr;
    *rowCount = 0;
    *colCount = 0;
    *arrayType = VRQ_GetArrayType(L, value, false);
    if (TMatrix* m = MatrixOf(value)) {
        // A matrix has no row keys of its own, so 0 .. rows-1 are made up, whatever `which` asks
        // for; a negative row count gives none.
        std::vector<TObject> rows(static_cast<size_t>(std::max(m->rows, 0)));
        for (size_t r = 0; r < rows.size(); ++r) {
            rows[r].tag = VT_INT;
            rows[r].value.i64 = 0;
            rows[r].value.i = static_cast<int32_t>(r);
        }
        std::vector<TObject> cols;
        if (m->cells != nullptr)
            for (int32_t c = 0; c < m->cols; ++c) cols.push_back(m->cells[c]);
        *rowKeys = ToArray(rows);
        try {
            *colKeys = ToArray(cols);
        } catch (...) {
            VRQ_Free(*rowKeys);
            *rowKeys = nullptr;
            throw;
        }
        *rowCount = static_cast<int32_t>(rows.size());
        *colCount = static_cast<int32_t>(cols.size());
        return;
    }
    Hash* t = TableOf(value);
    if (t == nullptr) return;
    VRQ_GetArrayIndex(L, value, rowKeys, rowCount, which);
    if (*rowCount == 0 || !VRQ_isDoubleArray(*arrayType)) return;
    try {
        // Takes columns from every row table, including rows that `which` left out of the row
        // list.
        const std::vector<TObject> cols = ColumnKeys(t);
        *colKeys = ToArray(cols);
        *colCount = static_cast<int32_t>(cols.size());
    } catch (...) {
        VRQ_Free(*rowKeys);
        *rowKeys = nullptr;
        *rowCount = 0;
        throw;
    }
}

// ---- Array tests, key insertion, the extract check

namespace {

constexpr uint32_t kKeepType = 0xFFFFFFFFu;

bool IsNumberTag(uint8_t tag) { return tag == VT_INT || tag == VT_DOUBLE || tag == VT_INT64; }

// The table of the cell after it was made private (a global-cache
// reference becomes a copy); null for anything else.
Hash* PrivateTable(VRQ_State* L, TObject* cell) {
    if (cell == nullptr || (cell->tag != VT_TABLE && cell->tag != VT_GLOBALCACHE)) return nullptr;
    VRQ_StaticToVariable(L, cell);
    return cell->tag == VT_TABLE ? cell->value.h : nullptr;
}

void GiveType(VRQ_State* L, TObject* cell, uint32_t type) {
    if (type != kKeepType) VRQ_SetType(L, cell, static_cast<int>(type));
}

// Moves the bits of a cell: `to` takes over what `from` held, which is left
// nil without releasing anything.
void MoveCell(TObject* to, TObject* from) {
    // Whatever `to` held is overwritten unreleased, so it must hold nothing that needs releasing.
    std::memcpy(static_cast<void*>(to), from, sizeof(TObject));
    TObject nil;
    std::memcpy(static_cast<void*>(from), &nil, sizeof(TObject));
}

// The string-key node of `moved` (the last in insertion order) placed where
// `before` stands; the nodes from there on move one place back.
void MoveBefore(Hash* t, Node* moved, Node* before) {
    // A string key's aux.ulen is its position in strIndex, and both must change together. With a,
    // b, c, x and x moved before b, c goes to 3, b to 2 and x to 1, giving a, x, b, c.
    const uint32_t to = before->key.aux.ulen;
    const uint32_t from = moved->key.aux.ulen;
    if (to >= from || from >= t->strCount) return;
    for (uint32_t i = from; i > to; --i) {
        t->strIndex[i] = t->strIndex[i - 1];
        t->strIndex[i]->key.aux.ulen = i;
    }
    t->strIndex[to] = moved;
    moved->key.aux.ulen = to;
}

TObject* InsertText(VRQ_State* L, Hash* t, const TObject* key, TObject* before, uint32_t type) {
    TObject interned;
    const TObject* k = key;
    if (key->tag != VT_LSTR) {
        if (!lvalue::SetStringIndexEx(L, &interned, VRQ_AsString(key), VRQ_StringLen(key))) return nullptr;
        k = &interned;
    }
    if (VRQ_HashNodeGet(t, k) != nullptr) return nullptr;
    TObject* cell = VRQ_HashSet(L, t, k);
    GiveType(L, cell, type);
    if (before != nullptr && VRQ_StringCheckCompatible(before)) {
        Node* self = VRQ_NodeFromValue(cell);
        // The insert may have grown the table, so the node of `before` is looked up only now. When
        // `before` names the new key itself, or no key present, the new key stays last.
        Node* mark = before->tag == VT_LSTR ? VRQ_HashNodeGetString(t, before->value.ls)
                                            : VRQ_HashNodeGetSZStringEx(t, VRQ_AsString(before),
                                                                       static_cast<int>(VRQ_StringLen(before)));
        if (mark != nullptr && mark != self && mark->key.tag == VT_LSTR) MoveBefore(t, self, mark);
    }
    return cell;
}

// With keys 1, 2, 3 and 5, inserting 2 finds 4 free, moves the value of 3 to 4 and that of 2 to 3,
// and returns the emptied cell of 2; key 5 is untouched.
TObject* InsertNumber(VRQ_State* L, Hash* t, int64_t k, uint32_t type) {
    if (VRQ_HashNodeGetInt64(t, k) == nullptr) {
        TObject* cell = VRQ_HashSetInt64(L, t, k);
        GiveType(L, cell, type);
        return cell;
    }
    if (k == std::numeric_limits<int64_t>::max()) return nullptr;
    // The first key after the run that starts at k: none before the largest
    // int64 means the run cannot move, and nothing is changed.
    int64_t free = k + 1;
    while (VRQ_HashNodeGetInt64(t, free) != nullptr) {
        if (free == std::numeric_limits<int64_t>::max()) return nullptr;
        ++free;
    }
    // Make the new key first (the table may grow), then move each value up.
    VRQ_HashSetInt64(L, t, free);
    // Runs from the top down so that each target is empty when it is overwritten: first the new
    // key's cell, then the one the previous step vacated.
    for (int64_t j = free; j > k; --j) MoveCell(VRQ_HashGetInt64(t, j), VRQ_HashGetInt64(t, j - 1));
    ++t->setCount;
    TObject* cell = VRQ_HashGetInt64(t, k);
    GiveType(L, cell, type);
    return cell;
}

}  // namespace

bool VRQ_IsNArray(TObject* value, bool numbers, bool strings, int32_t tag) {
    if (value == nullptr || value->tag != VT_TABLE) return false;
    Hash* t = value->value.h;
    if (t->strCount != 0) return false;
    if (t->count == 0) return true;
    int64_t min = std::numeric_limits<int64_t>::max(), max = std::numeric_limits<int64_t>::min();
    for (uint32_t i = 0; i < t->size; ++i) {
        const TObject& k = t->nodes[i].key;
        if (k.tag == VT_NIL) continue;
        if (!IsIntKey(k)) return false;
        const int64_t v = IntKey(k);
        if (v < min) min = v;
        if (v > max) max = v;
    }
    // With n distinct integer keys, a smallest of 0 and a largest of n-1 leave no room for gaps.
    // Keys 0, 1, 3 fail, as 3 + 1 is not the count 3. The sum is unsigned because max may be the
    // largest int64.
    if (min != 0 || static_cast<uint64_t>(max) + 1 != t->count) return false;
    for (uint32_t i = 0; i < t->size; ++i) {
        const Node& n = t->nodes[i];
        if (n.key.tag == VT_NIL) continue;
        const uint8_t vt = n.val.tag;
        if (numbers) {
            if (!IsNumberTag(vt)) return false;
        } else if (strings) {
            if (vt != VT_STRING) return false;
        } else if (vt != static_cast<uint8_t>(tag) || tag < 0 || tag > 255) {
            // Also taken for a tag outside 0..255, which the cast would fold onto another type:
            // 258 would pass as 2.
            return false;
        }
    }
    return true;
}

bool VRQ_IsNNArray(TObject* value) { return VRQ_IsNArray(value, true, false, -1); }

bool VRQ_IsNSArray(TObject* value) { return VRQ_IsNArray(value, false, true, -1); }

bool VRQ_IsNTArray(TObject* value, int32_t tag) { return VRQ_IsNArray(value, false, false, tag); }

TObject* VRQ_InsertIndex(VRQ_State* L, TObject* table, TObject* key, TObject* before, uint32_t type) {
    if (key == nullptr) return nullptr;
    // Runs before the key's type is examined, so a global-cache cell becomes a private table even
    // when the key is then turned down.
    Hash* t = PrivateTable(L, table);
    if (t == nullptr) return nullptr;
    if (VRQ_StringCheckCompatible(key)) return InsertText(L, t, key, before, type);
    if (key->tag == VT_INT || key->tag == VT_INT64) return InsertNumber(L, t, IntKey(*key), type);
    if (key->tag == VT_DOUBLE) {
        // A real key stands for the integer it equals; others are not keys.
        const double d = key->value.d;
        constexpr double kLimit = 9.2233720368547758e18;  // 2^63
        // The range is tested first because converting an out-of-range double to int64 is
        // undefined; the negated form turns NaN away too. 3.0 becomes key 3, while 3.5 is refused.
        // 2^63 itself is excluded, as int64 ends one below it.
        if (!(d >= -kLimit && d < kLimit) || d != static_cast<double>(static_cast<int64_t>(d))) return nullptr;
        return InsertNumber(L, t, static_cast<int64_t>(d), type);
    }
    return nullptr;
}

void VRQ_InsertField(VRQ_State* L, TObject* table, TObject* key, TObject* before, uint32_t type) {
    Hash* t = PrivateTable(L, table);
    if (t == nullptr) return;
    for (uint32_t i = 0; i < t->size; ++i) {
        Node& n = t->nodes[i];
        if (n.key.tag != VT_NIL && n.val.tag == VT_TABLE) VRQ_InsertIndex(L, &n.val, key, before, type);
    }
}

int32_t VRQ_CheckCanBeExtract(VRQ_State*, TObject* value) {
    if (value == nullptr || value->tag != VT_TABLE) return 0;
    Hash* t = value->value.h;
    if (t->strCount != 0 || t->size == 0) return 0;
    int32_t result = 0;
    for (uint32_t i = 0; i < t->size; ++i) {
        const Node& n = t->nodes[i];
        if (n.key.tag != VT_INT) continue;
        if (n.val.tag != VT_TABLE) return 0;
        // A match makes the answer 1 only provisionally: the walk goes on because a later
        // int32-keyed value that is not a table still gives 0.
        if (result != 0) continue;
        Hash* row = n.val.value.h;
        for (uint32_t j = 0; j < row->size && result == 0; ++j) {
            const Node& cell = row->nodes[j];
            if (cell.key.tag != VT_NIL && cell.val.tag == VT_TABLE && cell.val.value.h->count > 0) result = 1;
        }
    }
    return result;
}
