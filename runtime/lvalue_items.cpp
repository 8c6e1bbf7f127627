// Items of a table held by a cell: setting and getting values by key, key
// counts, sorted key lists and integer-key statistics.
#include <algorithm>
#include <vector>

#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"

namespace {

// Reaches a table through the cell that holds it. The entry points that take a cell unwrap it here
// first, so a null cell or one of another kind ends in null or 0 before any table is touched.
// Setters and getters then pass the key on to the table function for its form. The listing
// functions walk strIndex for string keys, but have to scan the node slots for integer keys and
// sort what they find. The sequence test rests on the same kind of scan, which yields count,
// lowest and highest key.
Hash* table_of(TObject* cell) { return cell && cell->tag == VT_TABLE ? cell->value.h : nullptr; }

// Slot scans need this test because nodes holds entries of every key kind side by side, string
// keys included.
bool items_int_key(const Node* n) { return n->key.tag == VT_INT || n->key.tag == VT_INT64; }

// Leaves out VT_INT64 keys, so the narrowing to int in list_keys never loses bits.
bool is_int32_key(const Node* n) { return n->key.tag == VT_INT; }

// A VT_INT key is widened with its sign from the 32-bit member, so -1 stays -1 and sorts before 0.
int64_t int_key_value(const Node* n) { return n->key.tag == VT_INT ? int64_t{n->key.value.i} : n->key.value.i64; }

// Without the clamp a count of -1 would turn into 4294967295 units.
uint32_t units_of(int n) { return n < 0 ? 0 : static_cast<uint32_t>(n); }

// The string keys of t, in insertion order, into strs and strLens. Counts fit
// 32 bits (a table has at most 2^32 slots), and so do the lengths (an
// interned text is shorter than 2 GiB).
void list_string_keys(Hash* t, const char** strs, uint32_t* strLens, uint32_t* strCount) {
    // The caller receives pointers into the interned strings, not copies, so they must not be
    // freed. Each array needs room for strCount entries; a call with null arrays gives that number
    // first.
    for (uint32_t i = 0; i < t->strCount; ++i) {
        TLstr* s = t->strIndex[i]->key.value.ls;
        if (strs) strs[i] = s->str;
        if (strLens) strLens[i] = static_cast<uint32_t>(s->len);
    }
    if (strCount) *strCount = t->strCount;
}

// The string keys of the cell's table as list_string_keys gives them, and
// the integer keys that takes accepts, sorted, into ints. 0 when the cell
// holds no table.
template <class K>
int list_keys(TObject* cell, K* ints, const char** strs, uint32_t* strLens, uint32_t* intCount, uint32_t* strCount,
              bool (*takes)(const Node*)) {
    Hash* t = table_of(cell);
    if (!t) return 0;
    list_string_keys(t, strs, strLens, strCount);
    std::vector<K> keys;
    // Integer keys have no index of their own as string keys have in strIndex, hence the pass over
    // all slots.
    for (uint32_t i = 0; i < t->size; ++i) {
        if (!takes(&t->nodes[i])) continue;
        keys.push_back(static_cast<K>(int_key_value(&t->nodes[i])));
    }
    std::sort(keys.begin(), keys.end());
    // ints must have room for every accepted key. Passing null here still fills intCount, so a
    // first call can size the array.
    if (ints) std::copy(keys.begin(), keys.end(), ints);
    if (intCount) *intCount = static_cast<uint32_t>(keys.size());
    return 1;
}

}  // namespace

// ---- Setting and getting ------------------------------------------------------------

TObject* VRQ_HashSetItem(VRQ_State* L, TObject* cell, const TObject* key) {
    Hash* t = table_of(cell);
    return t && key ? VRQ_HashSet(L, t, key) : nullptr;
}

TObject* VRQ_HashSetItemInt(VRQ_State* L, TObject* cell, int key) {
    Hash* t = table_of(cell);
    return t ? VRQ_HashSetInt(L, t, key) : nullptr;
}

TObject* VRQ_HashSetItemSZString(VRQ_State* L, TObject* cell, const char* key) {
    Hash* t = table_of(cell);
    return t ? VRQ_HashSetSZString(L, t, key) : nullptr;
}

TObject* VRQ_HashSetItemSZStringEx(VRQ_State* L, TObject* cell, const char* key, int n) {
    Hash* t = table_of(cell);
    return t ? VRQ_HashSetSZStringEx(L, t, key, n) : nullptr;
}

TObject* VRQ_HashSetItemWStringEx(VRQ_State* L, TObject* cell, const char16_t* key, int n) {
    Hash* t = table_of(cell);
    return t ? VRQ_HashSetWStringEx(L, t, key, units_of(n)) : nullptr;
}

TObject* VRQ_HashGetItem(VRQ_State* L, TObject* cell, const TObject* key) {
    Hash* t = table_of(cell);
    return t && key ? VRQ_HashGet(L, t, key) : nullptr;
}

TObject* VRQ_HashGetItemInt(VRQ_State* L, TObject* cell, int key) {
    Hash* t = table_of(cell);
    return t ? VRQ_HashGetInt(t, key) : nullptr;
}

TObject* VRQ_HashGetItemSZString(VRQ_State* L, TObject* cell, const char* key) {
    Hash* t = table_of(cell);
    return t ? VRQ_HashGetSZString(L, t, key) : nullptr;
}

TObject* VRQ_HashGetItemSZStringEx(VRQ_State* L, TObject* cell, const char* key, int n) {
    Hash* t = table_of(cell);
    return t ? VRQ_HashGetSZStringEx(L, t, key, n) : nullptr;
}

TObject* VRQ_HashGetItemWStringEx(VRQ_State* L, TObject* cell, const char16_t* key, int n) {
    Hash* t = table_of(cell);
    return t ? VRQ_HashGetWStringEx(L, t, key, units_of(n)) : nullptr;
}

// ---- Counts and key lists -------------------------------------------------------------

int VRQ_HashGetItemSize(VRQ_State* L, TObject* cell, uint32_t* intKeys, uint32_t* strKeys) {
    Hash* t = table_of(cell);
    if (!t) return 0;
    // A difference, not a scan: 5 entries of which 2 have string keys give 3. Key tags are not
    // looked at, unlike in the list functions.
    if (intKeys) *intKeys = static_cast<uint32_t>(t->count - t->strCount);
    if (strKeys) *strKeys = t->strCount;
    return 1;
}

int VRQ_HashGetItemMaxSize(VRQ_State* L, TObject* cell, uint32_t* intKeys, uint32_t* strKeys) {
    return VRQ_HashGetItemSize(L, cell, intKeys, strKeys);
}

// Keys tagged VT_INT64 are missing from both ints and intCount, so intCount can be lower than the
// figure of VRQ_HashGetItemSize.
int VRQ_HashGetSubItems(VRQ_State* L, TObject* cell, int* ints, const char** strs, uint32_t* strLens,
                        uint32_t* intCount, uint32_t* strCount) {
    return list_keys(cell, ints, strs, strLens, intCount, strCount, is_int32_key);
}

int VRQ_HashGetSubItems64(VRQ_State* L, TObject* cell, int64_t* ints, const char** strs, uint32_t* strLens,
                          uint32_t* intCount, uint32_t* strCount) {
    return list_keys(cell, ints, strs, strLens, intCount, strCount, items_int_key);
}

// Gives the length when the keys are exactly 0 to n - 1, otherwise 0. Keys 0, 1, 2 give 3; keys 1,
// 2 fail on lo, and keys 0, 2 fail because hi is 2 and not 1. An empty table also gives 0.
int64_t VRQ_IsSequenceArray(VRQ_State* L, TObject* cell) {
    Hash* t = table_of(cell);
    if (!t || t->strCount != 0 || t->count == 0) return 0;
    int64_t lo = 0, hi = 0;
    // The -1 admits values of every kind. If n comes out below t->count, some key is not an
    // integer.
    uint64_t n = VRQ_HashGetIntIndex64(t, &lo, &hi, -1);
    // Keys are distinct, so n keys from 0 to n - 1 are exactly 0 .. n - 1.
    if (n != t->count || lo != 0 || static_cast<uint64_t>(hi) != n - 1) return 0;
    return static_cast<int64_t>(n);
}

uint64_t VRQ_HashGetStringIndexCount(const Hash* t) { return t ? t->strCount : 0; }

uint64_t VRQ_HashGetIntIndex64(const Hash* t, int64_t* min, int64_t* max, int type) {
    // The start values are reversed so that the first key replaces both. With no match they are
    // handed out as they are, lowest above highest, and only the count of 0 tells.
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    uint64_t n = 0;
    if (t) {
        for (uint32_t i = 0; i < t->size; ++i) {
            const Node* node = &t->nodes[i];
            if (!items_int_key(node)) continue;
            // The filter looks at the kind of the value, not of the key.
            if (type != -1 && node->val.tag != type) continue;
            int64_t k = int_key_value(node);
            lo = std::min(lo, k);
            hi = std::max(hi, k);
            ++n;
        }
    }
    if (min) *min = lo;
    if (max) *max = hi;
    return n;
}

uint64_t VRQ_HashGetIntIndex(const Hash* t, int* min, int* max, int type) {
    int64_t lo, hi;
    uint64_t n = VRQ_HashGetIntIndex64(t, &lo, &hi, type);
    // Keeps the low 32 bits. With no matching key that makes *min -1 and *max 0, so the count has
    // to be read first.
    if (min) *min = static_cast<int32_t>(lo);
    if (max) *max = static_cast<int32_t>(hi);
    return n;
}
