// TStringHash: a C-string-keyed hash map from a key to one machine word, and
// the process-wide handler registry kept in one.
//
// Keys are copied (or, with pointer keys, used as bare pointers and matched by
// address); matching is case-sensitive or not; keys are not unique: a second
// item under a present key hides the first from lookups until it is removed.
// Values are integers or pointers chosen by the caller; value-cell maps (tag 21
// values) hold heap value cells. The missing value is all bits set.
//
// Threads: a map is used by one thread at a time. The handler registry takes
// its own mutex, so registering and finding may run on any thread.
#pragma once

#include "runtime/vrq_api.h"

struct TObject;
VRQ_C_STRUCT(TObject)
struct VRQ_State;
VRQ_C_STRUCT(VRQ_State)

struct HashItem;
VRQ_C_STRUCT(HashItem)

// One entry; one heap block each, new entries at the head of their bucket.
struct HashItem {
    HashItem* next;
    char* key;
    uint64_t value;
    uint32_t hash;
};

VRQ_C_CLASS(TStringHash)

// Called for every item by the enumeration.
typedef void (*VRQ_StringHashEnumProc)(TStringHash* h, void* context, HashItem* item);

#ifdef __cplusplus
class TStringHash {
public:
    // size: the wanted bucket count, rounded up to a power of two of at
    // least 4. A size the allocator refuses leaves the map without buckets
    // (every add then fails).
    TStringHash(unsigned size, bool caseSensitive, bool pointerKeys, bool additiveHash);
    ~TStringHash();

    TStringHash(const TStringHash&) = delete;
    TStringHash& operator=(const TStringHash&) = delete;

    // Frees every item (and its copied key); used becomes 0.
    void Clear();
    // Treats every value as a heap value cell, frees it in L, then clears.
    void ClearAndFreeObjectValue(VRQ_State* L);
    // Frees one unlinked item and its copied key.
    void FreeHashItem(HashItem* item);

    // The new item count, or -1 when the item cannot be allocated.
    int32_t Add(const char* key, uint64_t value);
    HashItem* Find(const char* key) const;
    // Unlinks and frees the first matching item; a missing key changes nothing.
    void Remove(const char* key);
    bool Modify(const char* key, uint64_t value);
    int32_t Used() const { return used; }
    // Calls proc for every item, bucket by bucket, head first; an item may
    // remove itself from the callback. Returns the bucket count.
    int32_t eNumHash(void* context, VRQ_StringHashEnumProc proc);
    // Every value not above v (signed) rises by one.
    void IncValue(int64_t v);
    // Every value not below v (signed) falls by one.
    void DecValue(int64_t v);
    void DecIncValue(int64_t v, bool inc);
    // False when n is not above the bucket count or the buckets cannot be
    // allocated; otherwise the buckets become n (rounded up to a power of
    // two with roundUp) and every item moves.
    bool Rehash(int n, bool roundUp);
    void SetAutoRefresh(int on) { autoRehash = on; }

    // The value cell under key; a missing key (or a value of -1) gets a
    // fresh nil heap cell, and *isNew 1. Null when no cell can be allocated.
    TObject* SetObject(const char* key, int* isNew);

    HashItem** buckets = nullptr;
    int32_t bucketCount = 0;
    int32_t autoRehash = 0;
    int32_t used = 0;
    uint8_t caseSensitive = 1;
    uint8_t pointerKeys = 0;
    uint8_t additiveHash = 0;
    uint32_t mask = 0;

private:
    uint32_t HashOf(const char* key) const;
    bool Matches(const HashItem* item, const char* key, uint32_t hash) const;
    void GrowIfDue();
};
#endif  // __cplusplus

// Handlers of the registry.
typedef void* VRQ_DoManHandler;

VRQ_EXTERN_C_BEGIN

VRQ_API TStringHash* VRQ_StringHashCreate(uint32_t size);
VRQ_API TStringHash* VRQ_StringHashCreateEx(uint32_t size, bool caseSensitive, bool pointerKeys);
VRQ_API TStringHash* VRQ_StringHashCreateEx2(uint32_t size, bool caseSensitive, bool pointerKeys, bool additiveHash);
VRQ_API void VRQ_StringHashDelete(TStringHash* h);
VRQ_API void VRQ_StringHashClear(TStringHash* h);
VRQ_API void VRQ_StringHashClearAndFreeObject(VRQ_State* L, TStringHash* h);

VRQ_API int32_t VRQ_StringHashAdd(TStringHash* h, const char* key, uint64_t value);
VRQ_API HashItem* VRQ_StringHashFind(TStringHash* h, const char* key);
VRQ_API bool VRQ_StringHashFindValue(TStringHash* h, const char* key, uint64_t* value);
VRQ_API uint64_t VRQ_StringHashValueOf(TStringHash* h, const char* key);
VRQ_API bool VRQ_StringHashModify(TStringHash* h, const char* key, uint64_t value);
VRQ_API void VRQ_StringHashRemove(TStringHash* h, const char* key);
VRQ_API int32_t VRQ_StringHashGetSize(TStringHash* h);
VRQ_API int32_t VRQ_StringHashENUM(TStringHash* h, void* context, VRQ_StringHashEnumProc proc);
VRQ_API void VRQ_StringHashIncValue(TStringHash* h, int64_t v);
VRQ_API void VRQ_StringHashDecValue(TStringHash* h, int64_t v);
VRQ_API bool VRQ_StringHashRehash(TStringHash* h, int n);
VRQ_API void VRQ_StringHashSetAutoRehash(TStringHash* h, int on);

VRQ_API TObject* VRQ_StringHashSetSZStringEx(TStringHash* h, const char* key, int* isNew);
VRQ_API TObject* VRQ_StringHashSetSZString(TStringHash* h, const char* key);
// The value cell, or the shared nil cell when the key is missing.
VRQ_API TObject* VRQ_StringHashGetSZString(TStringHash* h, const char* key);

VRQ_API void VRQ_DoManInit(void);
// A new name: the new count; the same handler again: 1; another handler
// replaces the old one: 1. 0 for a null name or a registry that cannot grow.
VRQ_API int VRQ_RegisterDoMan(const char* name, VRQ_DoManHandler handler);
// The handler, or null when the name or the registry is missing.
VRQ_API VRQ_DoManHandler VRQ_FindDoMan(const char* name);

VRQ_EXTERN_C_END
