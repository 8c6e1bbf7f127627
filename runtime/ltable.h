// The VRQ table: one power-of-two slot array serving as array and dictionary,
// collisions chained through the array's free nodes, plus an index of the
// string keys in insertion order. Keys are int32, int64 (values outside the
// int32 range) or interned strings of the owner state.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

struct Node;
VRQ_C_STRUCT(Node)

#ifdef __cplusplus
#pragma pack(push, 1)

// One slot. An empty slot has a nil key and a nil value, both owning, and no
// successor. For a string key the low word of key.aux is its strIndex position.
struct Node {
    TObject key;  // tag 0 (int32), 20 (int64) or 6 (interned string); 10 = empty
    TObject val;
    Node* next;   // next node of the same collision chain
};

#pragma pack(pop)

static_assert(sizeof(Node) == 44);
static_assert(offsetof(Node, key) == 0);
static_assert(offsetof(Node, val) == 18);
static_assert(offsetof(Node, next) == 36);

struct Hash {
    Node** strIndex;       // string-key nodes in insertion order
    uint32_t strCount;     // entries used in strIndex
    uint32_t strCapacity;  // entries allocated in strIndex
    Node* nodes;           // the slot array
    uint32_t size;         // number of slots, a power of two, at least 4
    Node* lastFree;        // the free-node search moves from here towards nodes
    Hash* nextTable;       // owner's table list: older neighbour
    Hash* prevTable;       // newer neighbour, null at the head
    uint32_t setCount;     // change counter
    int64_t refs;          // extra holders: 0 means one holder
    int64_t locks;         // while non-zero no new key may be added
    int64_t innerRefs;     // the part of refs taken as inner references
    uint64_t count;        // number of keys
    uint8_t maxValid;      // maxKey is exact
    uint8_t minValid;      // minKey is exact
    int64_t minKey;        // INT64_MAX when not known
    int64_t maxKey;        // INT64_MIN when not known
    VRQ_State* L;          // owner state
};

static_assert(offsetof(Hash, strIndex) == 0);
static_assert(offsetof(Hash, strCount) == 8);
static_assert(offsetof(Hash, strCapacity) == 12);
static_assert(offsetof(Hash, nodes) == 16);
static_assert(offsetof(Hash, size) == 24);
static_assert(offsetof(Hash, lastFree) == 32);
static_assert(offsetof(Hash, nextTable) == 40);
static_assert(offsetof(Hash, prevTable) == 48);
static_assert(offsetof(Hash, setCount) == 56);
static_assert(offsetof(Hash, refs) == 64);
static_assert(offsetof(Hash, locks) == 72);
static_assert(offsetof(Hash, innerRefs) == 80);
static_assert(offsetof(Hash, count) == 88);
static_assert(offsetof(Hash, maxValid) == 96);
static_assert(offsetof(Hash, minValid) == 97);
static_assert(offsetof(Hash, minKey) == 104);
static_assert(offsetof(Hash, maxKey) == 112);
static_assert(offsetof(Hash, L) == 120);
static_assert(sizeof(Hash) == 128);

// Bytes a table occupies in its state's memBytes.
inline constexpr uint64_t vrqHashBytes(uint64_t size, uint64_t strCapacity) {
    return 128 + 44 * size + 8 * strCapacity;
}

// Largest slot count a table can have.
inline constexpr uint32_t VRQ_MAX_HASH_SIZE = 0x80000000u;

// Slots of a table made to hold `keys` keys without growing: the smallest
// power of two above keys (an insertion that takes the last free slot grows
// the table), 2 at least; 0 beyond the largest table.
uint32_t vrqO_slotsForKeys(uint64_t keys);
// Entries of the string index that `stringKeys` string keys need without
// growing it (it grows when one short of full); 0 for none.
uint32_t vrqO_indexForKeys(uint64_t stringKeys);
// Bytes a table of `slots` slots and a string index of `strCapacity`
// entries takes from the heap: its three blocks as the allocator rounds them.
uint64_t vrqHashFootprint(uint64_t slots, uint64_t strCapacity);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// 4 for n below 5, else the smallest power of two not below n; 0 when there
// is none in 32 bits (n above 2^31).
VRQ_API uint32_t vrqO_power2(uint32_t n);

// ---- Creation and release ------------------------------------------------

// A new empty table of vrqO_power2(slotHint) slots on L's list. A hint above
// 2^31 throws VRQ_EXC_ALLOC.
VRQ_API Hash* VRQ_NewHashEx(VRQ_State* L, uint32_t slotHint, int indexCapacity);
VRQ_API Hash* VRQ_NewHash(VRQ_State* L, uint32_t slotHint);
// Makes L the owner of t and links t at the head of L's list.
VRQ_API void VRQ_AddHashToL(VRQ_State* L, Hash* t);
// Frees the table's memory; neither releases values nor unlinks it.
VRQ_API void VRQ_FreeHash(VRQ_State* L, Hash* t);
// Structural clone on L's list: numbers are owned copies, every other value
// is borrowed from src until VRQ_DupNewHashFromHash copies it.
VRQ_API Hash* VRQ_NewHashFromHash(VRQ_State* L, Hash* src);
VRQ_API void VRQ_DupNewHashFromHash(VRQ_State* L, Hash* src, Hash* clone);
// Makes the cell hold a new table (or makes its table private).
VRQ_API void VRQ_ForceTable(VRQ_State* L, TObject* cell, uint32_t slotHint);
// VRQ_ForceTable whose new table also has room for stringKeys string keys, so
// a row whose field names are known is filled without growing its index. A
// cell that already holds a table is only made private.
VRQ_API void VRQ_ForceTableSized(VRQ_State* L, TObject* cell, uint32_t slotHint, uint32_t stringKeys);
// VRQ_ForceTable whose new table is made for `keys` keys, stringKeys of them
// strings: as few slots as hold them without growing (vrqO_slotsForKeys,
// which for one or two keys is fewer than any slot hint gives) and an index
// with room for the string keys. Rows and nodes of known shape cost no more
// than their keys need. A cell that already holds a table is only made
// private.
VRQ_API void VRQ_ForceTableForKeys(VRQ_State* L, TObject* cell, uint32_t keys, uint32_t stringKeys);

// ---- Insertion: the value cell of the key, nil when the key is new --------

VRQ_API TObject* VRQ_HashSet(VRQ_State* L, Hash* t, const TObject* key);
VRQ_API TObject* VRQ_HashSetInt(VRQ_State* L, Hash* t, int32_t key);
VRQ_API TObject* VRQ_HashSetInt64(VRQ_State* L, Hash* t, int64_t key);
VRQ_API TObject* VRQ_HashSetIntPtr(VRQ_State* L, Hash* t, intptr_t key);
VRQ_API TObject* VRQ_HashSetSZString(VRQ_State* L, Hash* t, const char* text);
// VRQ_HashSet of an interned-string key cell holding key.
VRQ_API TObject* VRQ_HashSetString(VRQ_State* L, Hash* t, TLstr* key);
// A negative len measures the text up to its NUL.
VRQ_API TObject* VRQ_HashSetSZStringEx(VRQ_State* L, Hash* t, const void* bytes, int len);
// units 0 measures the text up to its zero unit.
VRQ_API TObject* VRQ_HashSetWStringEx(VRQ_State* L, Hash* t, const char16_t* text, uint32_t units);

// ---- Lookup: the value cell, or the shared nil cell ------------------------

VRQ_API TObject* VRQ_HashGet(VRQ_State* L, Hash* t, const TObject* key);
VRQ_API TObject* VRQ_HashGetInt(Hash* t, int32_t key);
VRQ_API TObject* VRQ_HashGetInt64(Hash* t, int64_t key);
VRQ_API TObject* VRQ_HashGetIntPtr(Hash* t, intptr_t key);
VRQ_API TObject* VRQ_HashGetString(Hash* t, TLstr* key);
VRQ_API TObject* VRQ_HashGetSZString(VRQ_State* L, Hash* t, const char* text);
VRQ_API TObject* VRQ_HashGetSZStringEx(VRQ_State* L, Hash* t, const void* bytes, int len);
VRQ_API TObject* VRQ_HashGetWStringEx(VRQ_State* L, Hash* t, const char16_t* text, uint32_t units);

// ---- Node lookup: the node, or null ----------------------------------------

VRQ_API Node* VRQ_HashNodeGetInt(Hash* t, int32_t key);
VRQ_API Node* VRQ_HashNodeGetInt64(Hash* t, int64_t key);
VRQ_API Node* VRQ_HashNodeGetString(Hash* t, TLstr* key);
VRQ_API Node* VRQ_HashNodeGetSZString(Hash* t, const char* text);
VRQ_API Node* VRQ_HashNodeGetSZStringEx(Hash* t, const void* bytes, int len);
VRQ_API Node* VRQ_HashNodeGet(Hash* t, const TObject* key);
VRQ_API int VRQ_HashSetNode(void);

// ---- Sizes and bounds --------------------------------------------------------

VRQ_API int64_t VRQ_HashRawGetN(Hash* t);
VRQ_API int64_t VRQ_HashRawGetNS(Hash* t);
// Array length: largest integer key + 1, 0 without a non-negative integer key.
VRQ_API int64_t VRQ_HashGetN64(Hash* t);
VRQ_API int64_t VRQ_HashGetN(Hash* t);
// Smallest and largest integer key; returns the number of integer keys.
VRQ_API uint32_t VRQ_HashGetBounds64(Hash* t, int64_t* min, int64_t* max);
VRQ_API uint32_t VRQ_HashGetBounds(Hash* t, int32_t* min, int32_t* max);

// ---- Removal -------------------------------------------------------------------

VRQ_API bool VRQ_DeleteIndex(VRQ_State* L, Hash* t, const TObject* key, uint32_t* indexPos);
VRQ_API bool VRQ_DeleteNode(VRQ_State* L, Hash* t, Node* n, uint32_t* indexPos, int hintPos);
VRQ_API bool VRQ_RemoveStringIndex(VRQ_State* L, Hash* t, Node* n, uint32_t* indexPos, int hintPos);
VRQ_API void VRQ_AfterDeleteIndex(Hash* t, Node* n);
VRQ_API Node* VRQ_GetPrevNode(Hash* t, Node* n);

// ---- Iteration: string keys in insertion order, then integer keys in slot order

VRQ_API Node* VRQ_HashGetFirstNode(Hash* t);
VRQ_API Node* VRQ_HashGetNextNode(Hash* t, Node* n);
VRQ_API TObject* VRQ_NodeGetKey(Node* n);
VRQ_API TObject* VRQ_NodeGetValue(Node* n);
VRQ_API Node* VRQ_NodeFromValue(TObject* val);
VRQ_API Node* VRQ_NodeFromKey(TObject* key);

// ---- Reference and lock counts -------------------------------------------------

VRQ_API int64_t VRQ_HashAddRef(Hash* t);
VRQ_API int64_t VRQ_HashDecRef(Hash* t);
VRQ_API int64_t VRQ_HashRefs(Hash* t);
VRQ_API int64_t VRQ_HashLock(Hash* t);
VRQ_API int64_t VRQ_HashUnLock(Hash* t);
VRQ_API int64_t VRQ_HashLocked(Hash* t);
VRQ_API int64_t VRQ_HashAddRefs(Hash* t, bool inner);
VRQ_API int64_t VRQ_HashDecRefs(Hash* t, bool inner);
// refs - innerRefs: non-zero when holders share the table.
VRQ_API uint32_t VRQ_HashCheckRefs(Hash* t);

// ---- Other ---------------------------------------------------------------------

// Exchanges the contents of two tables; references, locks, list links and
// owners stay.
VRQ_API void VRQ_SwapHash(VRQ_State* L, Hash* a, Hash* b);
// Stores v as int32 when it fits, else as int64.
VRQ_API void VRQ_SetIntIndex(VRQ_State* L, TObject* cell, int64_t v);

VRQ_EXTERN_C_END
