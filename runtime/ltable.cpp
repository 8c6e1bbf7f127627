/*
 * Implements a table keyed by integers and byte strings over a power-of-two slot array, where
 * colliding keys are chained through next. Keys are first brought to one stored form, so a lookup
 * compares tags and numbers or record addresses. Insertion goes through set_key, which rebuilds
 * the array when the last free node is taken; deletion may move a chained node into the gap.
 * String keys are also listed in strIndex in insertion order, with the position kept in the node's
 * key.aux.ulen, and whatever moves a node must keep the two in step.
 */
#include "runtime/ltable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "runtime/alloc.h"
#include "runtime/block_cache.h"
#include "runtime/grid_compute.h"
#include "runtime/lstring.h"
#include "runtime/lvalue_access.h"
#include "runtime/vrqv2g.h"

namespace {

constexpr const char* kProtectedNode = "try set new index to protected node";
constexpr const char* kArrayTooLarge = "Array size too large!";

// A key in stored form: int32, int64 (outside the int32 range) or an
// interned string of the table's owner. VT_NIL stands for a string key the
// owner never interned, which no table of it can hold.
struct Key {
    uint8_t tag = VT_NIL;
    int64_t num = 0;
    TLstr* str = nullptr;

    // An integer hashes to its low 32 bits, so 5 and 4294967301 (2^32 + 5) share a main position;
    // node_has_key tells them apart by tag. A string brings the hash stored in its record.
    uint32_t hash() const { return tag == VT_LSTR ? str->hash : static_cast<uint32_t>(num); }
};

// An integer has one stored form: 2147483647 is VT_INT and 2147483648 is VT_INT64. node_has_key
// can therefore compare tags first, and a small key given as int64 finds the entry made with an
// int32.
Key int_key(int64_t v) {
    Key k;
    k.tag = (v >= INT32_MIN && v <= INT32_MAX) ? VT_INT : VT_INT64;
    k.num = v;
    return k;
}

Key str_key(TLstr* s) {
    Key k;
    if (s) {
        k.tag = VT_LSTR;
        k.str = s;
    }
    return k;
}

// Truncation toward zero; NaN and values outside the int64 range give
// INT64_MIN, as the hardware conversion does.
int64_t double_to_int64(double d) {
    // The range is tested before the cast because converting a double outside it is undefined in
    // C++. In range, 2.9 gives 2 and -2.9 gives -2.
    if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// The key stored in a node, in Key form.
Key node_key(const Node* n) {
    Key k;
    k.tag = n->key.tag;
    if (k.tag == VT_INT)
        k.num = n->key.value.i;
    else if (k.tag == VT_INT64)
        k.num = n->key.value.i64;
    else if (k.tag == VT_LSTR)
        k.str = n->key.value.ls;
    return k;
}

bool is_empty(const Node* n) { return n->key.tag == VT_NIL; }
bool is_int_key(const Node* n) { return n->key.tag == VT_INT || n->key.tag == VT_INT64; }

void make_nil(TObject* c) {
    c->tag = VT_NIL;
    c->value.i64 = 0;
    c->aux.word = 0;
    c->own = OWN_OWNED;
}

void make_empty(Node* n) {
    make_nil(&n->key);
    make_nil(&n->val);
    n->next = nullptr;
}

Node* main_position(const Hash* t, uint32_t h) { return t->nodes + (h & (t->size - 1)); }
Node* main_position_of(const Hash* t, const Node* n) { return main_position(t, node_key(n).hash()); }

bool node_has_key(const Node* n, const Key& k) {
    if (n->key.tag != k.tag) return false;
    switch (k.tag) {
    case VT_INT: return n->key.value.i == static_cast<int32_t>(k.num);
    case VT_INT64: return n->key.value.i64 == k.num;
    case VT_LSTR: return n->key.value.ls == k.str;
    default: return false;
    }
}

Node* find_node(const Hash* t, const Key& k) {
    if (!t || k.tag == VT_NIL) return nullptr;
    // The walk starts at the key's main position, so whatever moves a node must leave its key
    // reachable from there through next.
    for (Node* n = main_position(t, k.hash()); n; n = n->next)
        if (node_has_key(n, k)) return n;
    return nullptr;
}

// The state whose counter holds the table's memory.
VRQ_State* owner_of(VRQ_State* L, const Hash* t) { return t->L ? t->L : L; }

// The blocks of a table (its record, nodes and string index) come from the
// block cache, which keeps freed ones for the next tables. A failure is the
// runtime's allocation failure, as with VRQ_Realloc.
void check_block_size(VRQ_State* L, size_t n) {
    if (n > SIZE_MAX - 64) vrqp_error(L, "memory allocation error: block too big");
}

[[noreturn]] void block_failed(size_t n) {
    CoreDumpAllocError("Realloc Error,Size:%zu,Err:%d", n, errno);
    VRQ_CallNoMem(n);
    throw VRQ_EXC_ALLOC;
}

// A null p gives a zeroed block.
void* table_block(VRQ_State* L, void* p, size_t n) {
    if (n == 0) {
        vrq_blocks::Free(p);
        return nullptr;
    }
    check_block_size(L, n);
    void* q = vrq_blocks::Realloc(p, n);
    if (!q) block_failed(n);
    return q;
}

void free_block(void* p) { vrq_blocks::Free(p); }

// A slot array of empty nodes; every byte is written here, so the block
// is not zeroed first.
Node* new_nodes(VRQ_State* L, uint64_t size) {
    static const Node kEmpty = [] {
        Node n;
        make_empty(&n);
        return n;
    }();
    const auto bytes = static_cast<size_t>(size * sizeof(Node));
    check_block_size(L, bytes);
    auto* nodes = static_cast<Node*>(vrq_blocks::AllocUninitialised(bytes));
    if (!nodes) block_failed(bytes);
    for (uint64_t i = 0; i < size; ++i) std::memcpy(static_cast<void*>(&nodes[i]), &kEmpty, sizeof(Node));
    return nodes;
}

// Pushes t on the head of L's list, which VRQ_GCCollect detaches under the same mutex. The list
// links in t are overwritten, so t must not be on a list already.
void link_table(VRQ_State* L, Hash* t) {
    TGuardForL guard(L, lgsMutex);
    t->L = L;
    t->prevTable = nullptr;
    t->nextTable = L->tables;
    if (L->tables) L->tables->prevTable = t;
    L->tables = t;
}

// ---- Key normalisation ------------------------------------------------------

// Bytes of a string key: interned in L when intern is set, else looked up in
// the table owner's strings.
Key text_key(VRQ_State* L, const Hash* t, const void* bytes, size_t len, bool intern) {
    if (!bytes) {
        bytes = "";
        len = 0;
    }
    if (intern) return str_key(VRQ_SNewLstr(L, bytes, len));
    // A lookup does not intern: bytes the owner has no record for give a VT_NIL key, which
    // find_node answers with null, so a miss adds no string to the state.
    return str_key(VRQ_SGetLstr(t->L, bytes, len, nullptr));
}

std::string wide_to_gbk(const char16_t* s, size_t units) {
    if (!s || units == 0 || units > INT_MAX) return {};
    return vrqv2g::Char16ToString(s, static_cast<int>(units));
}

int64_t pointer_key(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

// Tags 36 and 38: the weak record {uses, kind, target, state}; the key is the
// target's data pointer (its third word), or the record itself once the
// target is gone.
int64_t weak_key(const void* rec) {
    if (!rec) return 0;
    void* target = nullptr;
    std::memcpy(&target, static_cast<const char*>(rec) + 2 * sizeof(void*), sizeof target);
    if (!target) return pointer_key(rec);
    void* data = nullptr;
    std::memcpy(&data, static_cast<const char*>(target) + 2 * sizeof(void*), sizeof data);
    return pointer_key(data);
}

Key lstr_key(VRQ_State* L, const Hash* t, TLstr* s, bool intern) {
    if (!s) return text_key(L, t, "", 0, intern);
    // A record of the state in question is used as it stands. One from another state has a
    // different address for the same bytes, so its text is interned or looked up again.
    if (s->L == (intern ? L : t->L)) return str_key(s);
    return text_key(L, t, s->str, s->len, intern);
}

Key normalise(VRQ_State* L, const Hash* t, const TObject* key, bool intern) {
    switch (key->tag) {
    case VT_INT: return int_key(key->value.i);
    case VT_DOUBLE: return int_key(double_to_int64(key->value.d));
    case VT_INT64: return int_key(key->value.i64);
    case VT_STRING: {
        const char* s = key->value.s;
        int32_t w = key->aux.len;
        // A positive aux.len is one more than the text's length, so "abc" with 4 gives 3 bytes;
        // with zero or less the length is measured.
        size_t len = !s ? 0 : w > 0 ? static_cast<size_t>(w - 1) : std::strlen(s);
        return text_key(L, t, s, len, intern);
    }
    case VT_LSTR: return lstr_key(L, t, key->value.ls, intern);
    case VT_BINARY: return text_key(L, t, key->value.p, key->value.p ? key->aux.ulen : 0, intern);
    case VT_WSTRING: {
        const char16_t* s = key->value.ws;
        int32_t w = key->aux.len;
        size_t units = !s ? 0 : w > 0 ? static_cast<size_t>(w - 1) : vrqv2g::u16cslen(s);
        std::string gbk = wide_to_gbk(s, units);
        return text_key(L, t, gbk.data(), gbk.size(), intern);
    }
    case VT_FUNCTION:
    case VT_GRAPH:
    case VT_GRAPHGROUP:
    case VT_EXPRESSION:
    case VT_EXPRESSION2:
    case 14:
    case 15:
    case VT_ANY:
    case 18:
    case VT_CFUNCTION:
    case VT_WEAKFUNCTION: return int_key(pointer_key(key->value.p));
    case VT_SELF: return int_key(pointer_key(key->aux.p));
    case VT_WEAKANY:
    case VT_WEAKSELF: return int_key(weak_key(key->aux.p));
    // Other tags use the low 32 bits of the value, read as a signed number: 0xFFFFFFFF gives -1.
    default: return int_key(static_cast<int32_t>(static_cast<uint32_t>(key->value.i64)));
    }
}

// ---- Insertion --------------------------------------------------------------

// Makes room for one more string key in strIndex.
void grow_string_index(VRQ_State* L, Hash* t) {
    // The test keeps an entry spare: with capacity 4, a string count of 2 passes (4 > 3), while 3
    // grows the index to 8. A capacity up to 4 gains 4 entries, a larger one doubles.
    if (static_cast<uint64_t>(t->strCapacity) > static_cast<uint64_t>(t->strCount) + 1) return;
    uint64_t add = t->strCapacity > 4 ? t->strCapacity : 4;
    uint64_t capacity = t->strCapacity + add;
    if (capacity > UINT32_MAX) throw VRQ_EXC_ALLOC;
    auto* index = static_cast<Node**>(table_block(L, t->strIndex, static_cast<size_t>(capacity * sizeof(Node*))));
    std::memset(index + t->strCapacity, 0, static_cast<size_t>(add * sizeof(Node*)));
    t->strIndex = index;
    t->strCapacity = static_cast<uint32_t>(capacity);
    vrqMemAdjust(owner_of(L, t), static_cast<int64_t>(add * sizeof(Node*)));
}

// Places a key that is not in the table. A string key needs a free strIndex
// entry. Returns the key's node; full is set when no free node is left.
Node* place_key(Hash* t, const Key& k, bool& full) {
    Node* mp = main_position(t, k.hash());
    Node* n;
    if (is_empty(mp)) {
        n = mp;
    } else {
        // f is used below without a test, so the caller must make sure that lastFree is empty
        // whenever the main position is taken.
        Node* f = t->lastFree;
        Node* m2 = main_position_of(t, mp);
        if (f < mp && m2 != mp) {
            // The occupant is not in its main position: it moves to the free
            // node and the new key takes its place.
            Node* prev = m2;
            while (prev->next != mp) prev = prev->next;
            prev->next = f;
            std::memcpy(static_cast<void*>(f), mp, sizeof(Node));
            if (f->key.tag == VT_LSTR) t->strIndex[f->key.aux.ulen] = f;
            mp->next = nullptr;
            n = mp;
        } else {
            // Otherwise the key takes the free node and is linked in right behind mp, where a
            // search from mp meets it next. This also serves an occupant outside its main position
            // when the free node lies above it, so a chain can hold keys of different main
            // positions.
            f->next = mp->next;
            mp->next = f;
            n = f;
        }
    }

    make_nil(&n->key);
    n->key.tag = k.tag;
    if (k.tag == VT_INT)
        n->key.value.i = static_cast<int32_t>(k.num);
    else if (k.tag == VT_INT64)
        n->key.value.i64 = k.num;
    else
        n->key.value.ls = k.str;
    make_nil(&n->val);

    ++t->count;
    if (k.tag == VT_LSTR) {
        t->strIndex[t->strCount] = n;
        n->key.aux.ulen = t->strCount;
        ++t->strCount;
    } else if (t->count - t->strCount == 1) {
        // A sole integer key gives exact bounds whatever the flags said. Later keys only widen a
        // bound that is valid: one invalidated by a deletion stays so until VRQ_HashGetN64 or
        // VRQ_HashGetBounds64 rescans, since the new key alone cannot tell the true extreme.
        t->minKey = t->maxKey = k.num;
        t->minValid = t->maxValid = 1;
    } else {
        if (t->maxValid && k.num > t->maxKey) t->maxKey = k.num;
        if (t->minValid && k.num < t->minKey) t->minKey = k.num;
    }

    full = false;
    // lastFree only moves down, and only once its node is taken. Nodes freed above it are not
    // found this way; they serve again as a main position, or after rehash has rebuilt the array.
    if (!is_empty(t->lastFree)) {
        Node* p = t->lastFree;
        while (p > t->nodes) {
            --p;
            if (is_empty(p)) {
                t->lastFree = p;
                return n;
            }
        }
        // No empty node remains below, yet the key itself is placed; full tells the caller to
        // rehash before another key comes.
        t->lastFree = t->nodes;
        full = true;
    }
    return n;
}

// Rebuilds the slot array at a size fitting the key count. String keys go
// back in index order, integer keys in the order of the old slots. Nothing
// changes when an allocation fails.
void rehash(VRQ_State* L, Hash* t) {
    VRQ_State* owner = owner_of(L, t);
    const uint64_t s = t->size;
    const uint64_t c = t->count;
    uint64_t ns = s;
    // An array at least three quarters full doubles, one a quarter full or less halves, and the
    // rest keep their size and only win back freed nodes. With 8 slots, 6 keys or more give 16, 3
    // to 5 keep 8, and 2 or fewer give 4.
    if (c >= s - s / 4) {
        if (s > 0x3FFFFFFF) vrqp_error(L, kArrayTooLarge);
        ns = 2 * s;
        if (ns > VRQ_MAX_HASH_SIZE) throw VRQ_EXC_ALLOC;
    } else if (c <= s / 4 && s > 4) {
        ns = s / 2;
    }

    Node* fresh = new_nodes(owner, ns);
    Node** freshIndex = nullptr;
    // place_key writes strIndex from the start while the old index is still being read, so the
    // strings need a second array. Without string keys the present index stays.
    if (t->strCount > 0) {
        try {
            freshIndex = static_cast<Node**>(
                table_block(owner, nullptr, static_cast<size_t>(t->strCapacity) * sizeof(Node*)));
        } catch (...) {
            free_block(fresh);
            throw;
        }
    }

    Node* oldNodes = t->nodes;
    Node** oldIndex = t->strIndex;
    const uint32_t oldStrCount = t->strCount;

    t->nodes = fresh;
    t->size = static_cast<uint32_t>(ns);
    t->lastFree = fresh + ns - 1;
    t->minKey = INT64_MAX;
    t->maxKey = INT64_MIN;
    t->minValid = t->maxValid = 0;
    t->count = 0;

    bool full = false;
    if (oldStrCount > 0) {
        t->strIndex = freshIndex;
        t->strCount = 0;
        for (uint32_t i = 0; i < oldStrCount; ++i) {
            Node* o = oldIndex[i];
            Node* n = place_key(t, node_key(o), full);
            // Values are moved bit for bit and ownership goes with them: the old array is freed
            // without releasing its contents.
            std::memcpy(static_cast<void*>(&n->val), &o->val, sizeof(TObject));
        }
        free_block(oldIndex);
    }
    for (uint64_t i = 0; i < s; ++i) {
        Node* o = &oldNodes[i];
        if (!is_int_key(o)) continue;
        Node* n = place_key(t, node_key(o), full);
        std::memcpy(static_cast<void*>(&n->val), &o->val, sizeof(TObject));
    }
    free_block(oldNodes);
    vrqMemAdjust(owner, (static_cast<int64_t>(ns) - static_cast<int64_t>(s)) * static_cast<int64_t>(sizeof(Node)));
}

// Returns the value cell for k, which is nil when the key is new and is for the caller to fill.
// The pointer goes into the slot array, so a later insertion or deletion can move the value away
// from it.
TObject* set_key(VRQ_State* L, Hash* t, const Key& k) {
    for (;;) {
        ++t->setCount;
        if (Node* n = find_node(t, k)) return &n->val;
        // A locked table still gives out the cells of keys it has. Only a new key is refused,
        // since placing it can move nodes.
        if (t->locks) vrqp_error(L, kProtectedNode);
        // A growth that failed earlier can leave the table without a free
        // node; it gets another chance before anything is placed.
        if (!is_empty(main_position(t, k.hash())) && !is_empty(t->lastFree)) {
            rehash(L, t);
            continue;
        }
        if (k.tag == VT_LSTR) grow_string_index(L, t);
        bool full = false;
        Node* n = place_key(t, k, full);
        if (!full) return &n->val;
        // The key is in already, but rehash moves its node, so the loop goes round once more and
        // find_node fetches the new address.
        rehash(L, t);
    }
}

// A node about to be handed to a reader: a deferred value in it is computed
// first, so every read sees an ordinary value (or the deferred cell again
// when its computation failed).
Node* computed(Node* n) {
    if (n && n->val.tag == VT_GRIDCOMPUTE) VRQ_CalcGridCompute(&n->val);
    return n;
}

// A missing key gives the address of one shared nil cell. VRQ_DeleteIndex tells a miss by that
// address, so a key with a stored nil still counts as present.
TObject* value_or_nil(Node* n) { return n ? &n->val : VRQ_GetGlobalNilObj(); }

size_t text_length(const void* bytes, int len) {
    if (!bytes) return 0;
    return len < 0 ? std::strlen(static_cast<const char*>(bytes)) : static_cast<size_t>(len);
}

}  // namespace

// Rounds a slot count up to a power of two, at least 4: 5 gives 8 and 9 gives 16. Zero marks a
// count beyond the limit, which new_table turns into VRQ_EXC_ALLOC.
uint32_t vrqO_power2(uint32_t n) {
    if (n < 5) return 4;
    if (n > VRQ_MAX_HASH_SIZE) return 0;
    uint32_t p = 8;
    while (p < n) p <<= 1;
    return p;
}

// Gives the smallest power of two above the key count, from 2 up: 3 keys take 4 slots and 4 take
// 8. The free slot matters, as place_key reports a full array once the last node is taken and
// set_key then rehashes.
uint32_t vrqO_slotsForKeys(uint64_t keys) {
    if (keys >= VRQ_MAX_HASH_SIZE) return 0;
    uint32_t p = 2;
    while (p <= keys) p <<= 1;
    return p;
}

// The extra entry answers grow_string_index, which wants a capacity above strCount + 1: for 3
// strings it is 4, and at the third insertion 4 > 3 passes without growing. The cap keeps the
// result within INT32_MAX, as callers pass it on as an int.
uint32_t vrqO_indexForKeys(uint64_t stringKeys) {
    if (stringKeys == 0) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(stringKeys, INT32_MAX - 1) + 1);
}

uint64_t vrqHashFootprint(uint64_t slots, uint64_t strCapacity) {
    uint64_t bytes = vrq_blocks::Footprint(sizeof(Hash)) + vrq_blocks::Footprint(slots * sizeof(Node));
    if (strCapacity > 0) bytes += vrq_blocks::Footprint(strCapacity * sizeof(Node*));
    return bytes;
}

// ---- Creation and release ------------------------------------------------------

namespace {

// A new empty table of exactly `size` slots (a power of two) on L's list.
Hash* new_table(VRQ_State* L, uint32_t size, int indexCapacity) {
    if (size == 0) throw VRQ_EXC_ALLOC;
    const uint32_t capacity = indexCapacity > 0 ? static_cast<uint32_t>(indexCapacity) : 0;

    // The record comes zeroed, so strIndex is null in the handler when its own allocation failed,
    // and the counts and locks start at zero.
    auto* t = static_cast<Hash*>(table_block(L, nullptr, sizeof(Hash)));
    try {
        if (capacity) t->strIndex = static_cast<Node**>(table_block(L, nullptr, capacity * sizeof(Node*)));
        t->nodes = new_nodes(L, size);
    } catch (...) {
        free_block(t->strIndex);
        free_block(t);
        throw;
    }
    t->strCapacity = capacity;
    t->size = size;
    t->lastFree = t->nodes + size - 1;
    t->minKey = INT64_MAX;
    t->maxKey = INT64_MIN;
    link_table(L, t);
    vrqMemAdjust(L, static_cast<int64_t>(vrqHashBytes(size, capacity)));
    return t;
}

}  // namespace

Hash* VRQ_NewHashEx(VRQ_State* L, uint32_t slotHint, int indexCapacity) {
    return new_table(L, vrqO_power2(slotHint), indexCapacity);
}

Hash* VRQ_NewHash(VRQ_State* L, uint32_t slotHint) { return VRQ_NewHashEx(L, slotHint, 0); }

void VRQ_AddHashToL(VRQ_State* L, Hash* t) { link_table(L, t); }

// Frees the table's blocks and takes their size off L's counter. Values are not released and t is
// not taken off its state's list: VRQ_GCCollect, for one, detaches the whole list before it calls
// this.
void VRQ_FreeHash(VRQ_State* L, Hash* t) {
    if (!t) return;
    vrqMemAdjust(L, -static_cast<int64_t>(vrqHashBytes(t->size, t->strCapacity)));
    free_block(t->strIndex);
    free_block(t->nodes);
    free_block(t);
}

// Copies the arrays slot for slot, so a key has the same slot number in both tables, and
// VRQ_DupNewHashFromHash relies on that. Values other than numbers and nil are marked
// OWN_BORROWED, as their contents are shared with src.
Hash* VRQ_NewHashFromHash(VRQ_State* L, Hash* src) {
    const uint64_t size = src->size;
    const uint64_t capacity = src->strCapacity;
    auto* t = static_cast<Hash*>(table_block(L, nullptr, sizeof(Hash)));
    Node* nodes = nullptr;
    Node** index = nullptr;
    try {
        nodes = static_cast<Node*>(table_block(L, nullptr, static_cast<size_t>(size * sizeof(Node))));
        if (capacity)
            index = static_cast<Node**>(table_block(L, nullptr, static_cast<size_t>(capacity * sizeof(Node*))));
    } catch (...) {
        free_block(nodes);
        free_block(t);
        throw;
    }

    std::memcpy(t, src, sizeof(Hash));
    t->setCount = 0;
    t->refs = t->locks = t->innerRefs = 0;

    std::memcpy(static_cast<void*>(nodes), src->nodes, static_cast<size_t>(size * sizeof(Node)));
    for (uint64_t i = 0; i < size; ++i) {
        Node* n = &nodes[i];
        // Pointers into the old array are carried over by slot distance: src->nodes + 5 becomes
        // nodes + 5. lastFree and strIndex go the same way.
        if (n->next) n->next = nodes + (n->next - src->nodes);
        if (is_empty(n)) continue;
        uint8_t tag = n->val.tag;
        n->val.own = (tag == VT_INT || tag == VT_DOUBLE || tag == VT_NIL || tag == VT_INT64) ? OWN_OWNED
                                                                                             : OWN_BORROWED;
    }
    t->lastFree = nodes + (src->lastFree - src->nodes);
    for (uint32_t i = 0; i < src->strCount; ++i) index[i] = nodes + (src->strIndex[i] - src->nodes);
    t->nodes = nodes;
    t->strIndex = index;

    link_table(L, t);
    vrqMemAdjust(L, static_cast<int64_t>(vrqHashBytes(size, capacity)));
    return t;
}

// Runs VRQ_DupObjectEx on the values that VRQ_NewHashFromHash left borrowed. Values are paired by
// slot number and only the sizes are checked, so it must run before either table changes.
void VRQ_DupNewHashFromHash(VRQ_State* L, Hash* src, Hash* clone) {
    if (!src || !clone || clone->size != src->size) return;
    for (uint32_t i = 0; i < src->size; ++i) {
        const Node* s = &src->nodes[i];
        if (is_empty(s)) continue;
        uint8_t tag = s->val.tag;
        if (tag == VT_INT || tag == VT_DOUBLE || tag == VT_NIL || tag == VT_INT64) continue;
        VRQ_DupObjectEx(L, src->L, &clone->nodes[i].val, &s->val, true);
    }
}

namespace {

// VRQ_ForceTable with a table of `size` slots whose string index has room
// for indexCapacity entries up front.
void force_table(VRQ_State* L, TObject* cell, uint32_t size, int indexCapacity) {
    if (cell->tag == VT_TABLE) {
        VRQ_StaticToVariable(L, cell);
        return;
    }
    // The table is made before the old content is released: if this throws, the cell is unchanged.
    Hash* t = new_table(L, size, indexCapacity);
    switch (cell->tag) {
    case VT_INT:
    case VT_DOUBLE:
    case VT_NIL:
    case 18:
    case VT_INT64: break;
    default: VRQ_FreeObjectContent(L, cell); break;
    }
    cell->tag = VT_TABLE;
    cell->value.i64 = 0;
    cell->value.h = t;
    cell->aux.word = 0;
    cell->own = OWN_OWNED;
}

}  // namespace

void VRQ_ForceTable(VRQ_State* L, TObject* cell, uint32_t slotHint) {
    force_table(L, cell, vrqO_power2(slotHint), 0);
}

// slotHint counts slots, not keys: a hint of 4 gives 4 slots, and the fourth key fills them and
// causes a rehash. VRQ_ForceTableForKeys gives 8 slots for 4 keys.
void VRQ_ForceTableSized(VRQ_State* L, TObject* cell, uint32_t slotHint, uint32_t stringKeys) {
    force_table(L, cell, vrqO_power2(slotHint), static_cast<int>(vrqO_indexForKeys(stringKeys)));
}

void VRQ_ForceTableForKeys(VRQ_State* L, TObject* cell, uint32_t keys, uint32_t stringKeys) {
    force_table(L, cell, vrqO_slotsForKeys(keys), static_cast<int>(vrqO_indexForKeys(stringKeys)));
}

// ---- Insertion ----------------------------------------------------------------

TObject* VRQ_HashSet(VRQ_State* L, Hash* t, const TObject* key) { return set_key(L, t, normalise(L, t, key, true)); }

TObject* VRQ_HashSetInt(VRQ_State* L, Hash* t, int32_t key) { return set_key(L, t, int_key(key)); }

TObject* VRQ_HashSetInt64(VRQ_State* L, Hash* t, int64_t key) { return set_key(L, t, int_key(key)); }

TObject* VRQ_HashSetIntPtr(VRQ_State* L, Hash* t, intptr_t key) { return set_key(L, t, int_key(key)); }

TObject* VRQ_HashSetSZString(VRQ_State* L, Hash* t, const char* text) {
    return set_key(L, t, text_key(L, t, text, text ? std::strlen(text) : 0, true));
}

TObject* VRQ_HashSetString(VRQ_State* L, Hash* t, TLstr* key) { return set_key(L, t, lstr_key(L, t, key, true)); }

TObject* VRQ_HashSetSZStringEx(VRQ_State* L, Hash* t, const void* bytes, int len) {
    return set_key(L, t, text_key(L, t, bytes, text_length(bytes, len), true));
}

TObject* VRQ_HashSetWStringEx(VRQ_State* L, Hash* t, const char16_t* text, uint32_t units) {
    size_t n = units ? units : (text ? vrqv2g::u16cslen(text) : 0);
    std::string gbk = wide_to_gbk(text, n);
    return set_key(L, t, text_key(L, t, gbk.data(), gbk.size(), true));
}

// ---- Lookup -------------------------------------------------------------------

TObject* VRQ_HashGet(VRQ_State* L, Hash* t, const TObject* key) {
    if (!t || !key) return VRQ_GetGlobalNilObj();
    return value_or_nil(computed(find_node(t, normalise(L, t, key, false))));
}

TObject* VRQ_HashGetInt(Hash* t, int32_t key) { return value_or_nil(VRQ_HashNodeGetInt(t, key)); }
TObject* VRQ_HashGetInt64(Hash* t, int64_t key) { return value_or_nil(VRQ_HashNodeGetInt64(t, key)); }
TObject* VRQ_HashGetIntPtr(Hash* t, intptr_t key) { return value_or_nil(VRQ_HashNodeGetInt64(t, key)); }
TObject* VRQ_HashGetString(Hash* t, TLstr* key) { return value_or_nil(VRQ_HashNodeGetString(t, key)); }

TObject* VRQ_HashGetSZString(VRQ_State*, Hash* t, const char* text) {
    return value_or_nil(VRQ_HashNodeGetSZString(t, text));
}

TObject* VRQ_HashGetSZStringEx(VRQ_State*, Hash* t, const void* bytes, int len) {
    return value_or_nil(VRQ_HashNodeGetSZStringEx(t, bytes, len));
}

TObject* VRQ_HashGetWStringEx(VRQ_State*, Hash* t, const char16_t* text, uint32_t units) {
    if (!t) return VRQ_GetGlobalNilObj();
    size_t n = units ? units : (text ? vrqv2g::u16cslen(text) : 0);
    std::string gbk = wide_to_gbk(text, n);
    return value_or_nil(computed(find_node(t, text_key(t->L, t, gbk.data(), gbk.size(), false))));
}

// ---- Node lookup ----------------------------------------------------------------

Node* VRQ_HashNodeGetInt(Hash* t, int32_t key) { return computed(find_node(t, int_key(key))); }
Node* VRQ_HashNodeGetInt64(Hash* t, int64_t key) { return computed(find_node(t, int_key(key))); }
// Searches by the record's address alone, so a null key finds nothing, whereas VRQ_HashSetString
// takes a null record for the empty string.
Node* VRQ_HashNodeGetString(Hash* t, TLstr* key) { return computed(find_node(t, str_key(key))); }

Node* VRQ_HashNodeGetSZString(Hash* t, const char* text) {
    if (!t) return nullptr;
    return computed(find_node(t, text_key(t->L, t, text, text ? std::strlen(text) : 0, false)));
}

Node* VRQ_HashNodeGetSZStringEx(Hash* t, const void* bytes, int len) {
    if (!t) return nullptr;
    return computed(find_node(t, text_key(t->L, t, bytes, text_length(bytes, len), false)));
}

Node* VRQ_HashNodeGet(Hash* t, const TObject* key) {
    if (!t || !key) return nullptr;
    switch (key->tag) {
    case VT_DOUBLE: return VRQ_HashNodeGetInt64(t, double_to_int64(key->value.d));
    case VT_STRING:
    case VT_LSTR: return computed(find_node(t, normalise(t->L, t, key, false)));
    case VT_INT64: return VRQ_HashNodeGetInt64(t, key->value.i64);
    default: return VRQ_HashNodeGetInt(t, static_cast<int32_t>(static_cast<uint32_t>(key->value.i64)));
    }
}

int VRQ_HashSetNode() { return 0; }

// ---- Sizes and bounds --------------------------------------------------------------

int64_t VRQ_HashRawGetN(Hash* t) { return static_cast<int64_t>(t->count); }
int64_t VRQ_HashRawGetNS(Hash* t) { return static_cast<int64_t>(t->count); }

// The result is the largest integer key plus one, not a count: keys 2 and 7 give 8. Without
// integer keys, or with negative ones only, it is 0.
int64_t VRQ_HashGetN64(Hash* t) {
    if (t->count == t->strCount) return 0;
    if (!t->maxValid) {
        int64_t max = INT64_MIN;
        for (uint32_t i = 0; i < t->size; ++i) {
            const Node* n = &t->nodes[i];
            if (is_int_key(n) && node_key(n).num > max) max = node_key(n).num;
        }
        // The rescan is kept in the table, so this call can write to t although it only answers a
        // question.
        t->maxKey = max;
        t->maxValid = 1;
    }
    if (t->maxKey < 0) return 0;
    return t->maxKey == INT64_MAX ? INT64_MAX : t->maxKey + 1;
}

int64_t VRQ_HashGetN(Hash* t) { return VRQ_HashGetN64(t); }

// Returns the number of integer keys. When that is 0 the bounds come out crossed, min as INT64_MAX
// and max as INT64_MIN, so callers need the count before they use them.
uint32_t VRQ_HashGetBounds64(Hash* t, int64_t* min, int64_t* max) {
    if (!(t->minValid && t->maxValid)) {
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (uint32_t i = 0; i < t->size; ++i) {
            const Node* n = &t->nodes[i];
            if (!is_int_key(n)) continue;
            int64_t v = node_key(n).num;
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
        t->minKey = lo;
        t->maxKey = hi;
        t->minValid = t->maxValid = 1;
    }
    if (min) *min = t->minKey;
    if (max) *max = t->maxKey;
    return static_cast<uint32_t>(t->count - t->strCount);
}

uint32_t VRQ_HashGetBounds(Hash* t, int32_t* min, int32_t* max) {
    int64_t lo = 0, hi = 0;
    uint32_t n = VRQ_HashGetBounds64(t, &lo, &hi);
    // Only the low 32 bits of each bound are kept: the crossed bounds of a table without integer
    // keys arrive as -1 and 0, so the returned count must be checked first.
    if (min) *min = static_cast<int32_t>(lo);
    if (max) *max = static_cast<int32_t>(hi);
    return n;
}

// ---- Removal ---------------------------------------------------------------------

bool VRQ_DeleteIndex(VRQ_State* L, Hash* t, const TObject* key, uint32_t* indexPos) {
    TObject* v = VRQ_HashGet(L, t, key);
    if (v == VRQ_GetGlobalNilObj()) return false;
    return VRQ_DeleteNode(L, t, VRQ_NodeFromValue(v), indexPos, -1);
}

// hintPos is the string key's position in strIndex, or -1 to have it searched. The order of steps
// matters: the bounds and the index need n's key, and VRQ_AfterDeleteIndex comes last because it
// overwrites n.
bool VRQ_DeleteNode(VRQ_State* L, Hash* t, Node* n, uint32_t* indexPos, int hintPos) {
    if (!t || !n || is_empty(n)) return false;
    --t->count;
    if (is_int_key(n)) {
        int64_t v = node_key(n).num;
        // The next extreme is unknown without a scan, so the bound is only marked invalid and the
        // next reader rescans.
        if (t->maxValid && v == t->maxKey) t->maxValid = 0;
        if (t->minValid && v == t->minKey) t->minValid = 0;
    }
    VRQ_FreeObjectContent(L, &n->val);
    bool found = true;
    if (n->key.tag == VT_LSTR) found = VRQ_RemoveStringIndex(L, t, n, indexPos, hintPos);
    VRQ_AfterDeleteIndex(t, n);
    return found;
}

bool VRQ_RemoveStringIndex(VRQ_State*, Hash* t, Node* n, uint32_t* indexPos, int hintPos) {
    uint32_t pos = 0;
    if (hintPos == -1) {
        while (pos < t->strCount && t->strIndex[pos] != n) ++pos;
        if (pos == t->strCount) return false;
    } else {
        if (hintPos < 0 || static_cast<uint32_t>(hintPos) >= t->strCount || t->strIndex[hintPos] != n) return false;
        pos = static_cast<uint32_t>(hintPos);
    }
    if (indexPos) *indexPos = pos;
    // Later strings shift down by one to keep the insertion order, and each is told its new
    // position: removing 1 from 0..3 turns 2 and 3 into 1 and 2.
    for (uint32_t i = pos; i + 1 < t->strCount; ++i) {
        t->strIndex[i] = t->strIndex[i + 1];
        t->strIndex[i]->key.aux.ulen = i;
    }
    t->strIndex[t->strCount - 1] = nullptr;
    --t->strCount;
    return true;
}

void VRQ_AfterDeleteIndex(Hash* t, Node* n) {
    // A successor is copied into n and its old slot emptied, so links that point at n stay right
    // without a search for the predecessor. Pointers to the successor go stale, and a loop that
    // deletes as it walks finds that key in n.
    if (Node* s = n->next) {
        std::memcpy(static_cast<void*>(n), s, sizeof(Node));
        make_empty(s);
        // The position in aux.ulen is already the shifted one, as VRQ_DeleteNode calls
        // VRQ_RemoveStringIndex first.
        if (n->key.tag == VT_LSTR) t->strIndex[n->key.aux.ulen] = n;
    } else {
        // The predecessor is looked up while n still has its key, because VRQ_GetPrevNode starts
        // from that key's main position.
        if (Node* prev = VRQ_GetPrevNode(t, n)) prev->next = nullptr;
        make_nil(&n->key);
    }
}

Node* VRQ_GetPrevNode(Hash* t, Node* n) {
    if (is_empty(n)) return nullptr;
    Node* p = main_position_of(t, n);
    if (p == n) return nullptr;
    while (p && p->next != n) p = p->next;
    return p;
}

// ---- Iteration ---------------------------------------------------------------------

namespace {

Node* first_int_node(Hash* t, Node* from) {
    for (Node* end = t->nodes + t->size; from < end; ++from)
        if (is_int_key(from)) return from;
    return nullptr;
}

}  // namespace

// The walk gives string keys first, in strIndex order, then integer keys in slot order, not by
// value. Nodes are given out as they stand: a deferred value is not computed here as it is in the
// lookups.
Node* VRQ_HashGetFirstNode(Hash* t) {
    if (!t || t->count == 0) return nullptr;
    if (t->strCount > 0) return t->strIndex[0];
    return first_int_node(t, t->nodes);
}

// n must still hold its key: an emptied node ends the walk with null. A rehash between calls can
// reorder the integer keys.
Node* VRQ_HashGetNextNode(Hash* t, Node* n) {
    if (!t || !n || t->count == 0) return nullptr;
    if (n->key.tag == VT_LSTR) {
        uint32_t p = n->key.aux.ulen;
        if (p + 1 < t->strCount) return t->strIndex[p + 1];
        return first_int_node(t, t->nodes);
    }
    if (is_int_key(n)) return first_int_node(t, n + 1);
    return nullptr;
}

TObject* VRQ_NodeGetKey(Node* n) { return &n->key; }
TObject* VRQ_NodeGetValue(Node* n) { return &n->val; }
// Steps back from the value to the node around it, so val must lie inside a slot, which the shared
// nil cell does not.
Node* VRQ_NodeFromValue(TObject* val) {
    return reinterpret_cast<Node*>(reinterpret_cast<char*>(val) - offsetof(Node, val));
}
Node* VRQ_NodeFromKey(TObject* key) { return reinterpret_cast<Node*>(key); }

// ---- Reference and lock counts -----------------------------------------------------

int64_t VRQ_HashAddRef(Hash* t) { return ++t->refs; }
int64_t VRQ_HashDecRef(Hash* t) { return --t->refs; }
int64_t VRQ_HashRefs(Hash* t) { return t->refs; }
// Locks nest: set_key refuses new keys until each lock has been undone.
int64_t VRQ_HashLock(Hash* t) { return ++t->locks; }
int64_t VRQ_HashUnLock(Hash* t) { return --t->locks; }
int64_t VRQ_HashLocked(Hash* t) { return t->locks; }

// An inner use is counted in refs as well, so the same flag must be passed when it is dropped.
// VRQ_HashCheckRefs gives the rest: 5 uses with 3 inner ones leave 2.
int64_t VRQ_HashAddRefs(Hash* t, bool inner) {
    if (inner) ++t->innerRefs;
    return ++t->refs;
}

int64_t VRQ_HashDecRefs(Hash* t, bool inner) {
    if (inner) --t->innerRefs;
    return --t->refs;
}

uint32_t VRQ_HashCheckRefs(Hash* t) { return static_cast<uint32_t>(t->refs - t->innerRefs); }

// ---- Other -------------------------------------------------------------------------

void VRQ_SwapHash(VRQ_State*, Hash* a, Hash* b) {
    if (a != b) {
        // Each owner's counter follows the memory its table now holds.
        if (a->L != b->L) {
            int64_t da = static_cast<int64_t>(vrqHashBytes(a->size, a->strCapacity));
            int64_t db = static_cast<int64_t>(vrqHashBytes(b->size, b->strCapacity));
            vrqMemAdjust(a->L, db - da);
            vrqMemAdjust(b->L, da - db);
        }
        // Contents change places, while the owner, list links, use counts and locks stay with each
        // record: a cell that points at a now sees what b held.
        std::swap(a->strIndex, b->strIndex);
        std::swap(a->strCount, b->strCount);
        std::swap(a->strCapacity, b->strCapacity);
        std::swap(a->nodes, b->nodes);
        std::swap(a->size, b->size);
        std::swap(a->lastFree, b->lastFree);
        std::swap(a->count, b->count);
        std::swap(a->maxValid, b->maxValid);
        std::swap(a->minValid, b->minValid);
        std::swap(a->minKey, b->minKey);
        std::swap(a->maxKey, b->maxKey);
    }
    ++a->setCount;
    ++b->setCount;
}

void VRQ_SetIntIndex(VRQ_State* L, TObject* cell, int64_t v) {
    switch (cell->tag) {
    case VT_INT:
    case VT_DOUBLE:
    case VT_NIL:
    case 18:
    case VT_INT64: break;
    default:
        if (L) VRQ_FreeObjectContent(L, cell);
        break;
    }
    cell->own = OWN_OWNED;
    cell->value.i64 = 0;
    if (v >= INT32_MIN && v <= INT32_MAX) {
        cell->tag = VT_INT;
        cell->value.i = static_cast<int32_t>(v);
        cell->aux.ulen = 0;
    } else {
        cell->tag = VT_INT64;
        cell->value.i64 = v;
    }
}
