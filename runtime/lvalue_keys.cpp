// Key and field lists of tables: arrays of pointers to the key cells,
// handed to the caller as VRQ_Malloc blocks.
#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/dyn_array.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_sort.h"

namespace {

// String keys in insertion order, then, when asked for or when there was a
// string key, the integer keys ascending (GetHashKeys).
void collect_keys(Hash* t, bool withInts, std::vector<TObject*>& out) {
    DynArray<TObject*> keys;
    GetHashKeys(t->L, t, keys, nullptr, withInts);
    out.insert(out.end(), keys.Items(), keys.Items() + keys.Count());
}

void hand_over(const std::vector<TObject*>& list, TObject*** keys, uint64_t* count) {
    TObject** block = nullptr;
    uint64_t n = list.size();
    block = static_cast<TObject**>(VRQ_Malloc(static_cast<int64_t>(std::max<uint64_t>(n, 1) * sizeof(TObject*))));
    if (!block) n = 0;
    else if (n) std::memcpy(block, list.data(), n * sizeof(TObject*));
    if (keys) *keys = block;
    else VRQ_Free(block);
    if (count) *count = n;
}

// Adds the keys of row to the field table, with nil values; true when the
// row has a string key.
bool add_row_keys(VRQ_State* L, Hash* fields, const Hash* row) {
    for (uint32_t i = 0; i < row->strCount; ++i) VRQ_HashSet(L, fields, &row->strIndex[i]->key);
    for (uint32_t i = 0; i < row->size; ++i) {
        const TObject* key = &row->nodes[i].key;
        if (key->tag == VT_INT || key->tag == VT_INT64) VRQ_HashSet(L, fields, key);
    }
    return row->strCount != 0;
}

}  // namespace

void VRQ_HashGetIndexes(VRQ_State* L, Hash* t, TObject*** keys, uint64_t* count, bool withInts) {
    std::vector<TObject*> list;
    if (t) collect_keys(t, withInts, list);
    hand_over(list, keys, count);
}

void VRQ_GetIndexes(VRQ_State* L, TObject* cell, TObject*** keys, uint64_t* count, bool withInts) {
    if (!cell || cell->tag != VT_TABLE) return;
    VRQ_HashGetIndexes(L, cell->value.h, keys, count, withInts);
}

namespace {

// The field keys of a table of records, gathered into the table cell fields
// and listed from there into out. False when nothing is to be listed.
bool gather_fields(VRQ_State* L, Hash* table, TObject* fields, bool withInts, bool allRows,
                   std::vector<TObject*>& out) {
    if (!table || !fields) return false;
    if (fields->tag != VT_TABLE) VRQ_ForceTable(L, fields, 4);
    Hash* f = fields->value.h;

    // Rows under string keys in insertion order, then under integer keys in
    // slot order; only the first one without allRows.
    std::vector<const Hash*> rows;
    for (uint32_t i = 0; i < table->strCount; ++i) {
        const TObject* v = &table->strIndex[i]->val;
        Hash* row = v->value.h;  // packed: copied out before use
        if (v->tag == VT_TABLE && row) rows.push_back(row);
    }
    for (uint32_t i = 0; i < table->size; ++i) {
        const Node* n = &table->nodes[i];
        if (n->key.tag != VT_INT && n->key.tag != VT_INT64) continue;
        Hash* row = n->val.value.h;
        if (n->val.tag == VT_TABLE && row) rows.push_back(row);
    }
    if (!allRows && rows.size() > 1) rows.resize(1);

    bool anyString = false;
    for (const Hash* row : rows) anyString |= add_row_keys(L, f, row);
    if (!anyString && !withInts) return false;
    collect_keys(f, withInts, out);
    return true;
}

void append(DynArray<TObject*>& to, const std::vector<TObject*>& list) {
    for (TObject* key : list) *to++ = key;
}

}  // namespace

uint64_t VRQ_HashGetFields(VRQ_State* L, Hash* table, TObject* fields, TObject*** keys, uint64_t* count,
                           bool withInts, bool allRows) {
    std::vector<TObject*> list;
    if (!gather_fields(L, table, fields, withInts, allRows, list)) {
        if (keys) *keys = nullptr;
        if (count) *count = 0;
        return 0;
    }
    uint64_t n = 0;
    hand_over(list, keys, &n);
    if (count) *count = n;
    return n;
}

uint64_t GetHashFields(VRQ_State* L, Hash* table, DynArray<TObject*>& keys, TObject& fields, bool withInts,
                       bool allRows) {
    std::vector<TObject*> list;
    gather_fields(L, table, &fields, withInts, allRows, list);
    append(keys, list);
    return list.size();
}

void GetIndexFields(VRQ_State* L, Hash* table, DynArray<TObject*>& keys, DynArray<TObject*>& fieldKeys,
                    TObject* keysObj, TObject* fieldsObj, bool allRows) {
    if (!table) return;
    if (keysObj) {
        if (keysObj->tag != VT_TABLE) VRQ_ForceTable(L, keysObj, 4);
        Hash* k = keysObj->value.h;
        for (uint32_t i = 0; i < table->strCount; ++i) VRQ_HashSet(L, k, &table->strIndex[i]->key);
        for (uint32_t i = 0; i < table->size; ++i) {
            const TObject* key = &table->nodes[i].key;
            if (key->tag == VT_INT || key->tag == VT_INT64) VRQ_HashSet(L, k, key);
        }
        std::vector<TObject*> list;
        collect_keys(k, true, list);
        append(keys, list);
    }
    if (fieldsObj) GetHashFields(L, table, fieldKeys, *fieldsObj, true, allRows);
}

void VRQ_GetFields(VRQ_State* L, TObject* cell, TObject* fields, TObject*** keys, uint64_t* count, bool withInts,
                   bool allRows) {
    if (!cell || cell->tag != VT_TABLE) return;
    VRQ_HashGetFields(L, cell->value.h, fields, keys, count, withInts, allRows);
}
