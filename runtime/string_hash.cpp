/*
 * Keeps a chained hash map from C strings, or bare addresses, to 64-bit words, and a process-wide
 * registry of handlers built on it. A key is hashed once when added; the low bits of that hash
 * pick a bucket, and new items go to the head of its chain, so the newest of several equal keys is
 * the one found. The map owns its items and copied keys but treats values as plain words, except
 * in the calls that read them as value cells. The C functions wrap the methods and accept a null
 * map. The registry is created on first need and is reached only under its mutex.
 */
#include "runtime/string_hash.h"

#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>

#include "runtime/alloc.h"
#include "runtime/fork_held.h"
#include "runtime/lobject.h"
#include "runtime/ltable.h"

namespace {

// An item may also store this word: SetObject then treats the key as having no cell yet, and
// ClearAndFreeObjectValue frees nothing for it.
constexpr uint64_t kMissing = ~uint64_t{0};

// A bucket array of n chains, or null when n is 0 or cannot be allocated.
HashItem** NewBuckets(uint32_t n) {
    // The product is taken in 64 bits because n * 8 can pass 32 bits: 2^30 buckets of 8-byte
    // pointers need 2^33 bytes. The heads must start null, since each chain walk stops at null.
    if (n == 0) return nullptr;
    void* p = VRQ_Malloc(static_cast<int64_t>(static_cast<uint64_t>(n) * sizeof(HashItem*)));
    if (p) std::memset(p, 0, static_cast<std::size_t>(n) * sizeof(HashItem*));
    return static_cast<HashItem**>(p);
}

}  // namespace

// ---- The map -------------------------------------------------------------------

TStringHash::TStringHash(unsigned size, bool cs, bool pk, bool additive)
    : caseSensitive(cs ? 1 : 0), pointerKeys(pk ? 1 : 0), additiveHash(additive ? 1 : 0) {
    // The bucket count has to be a power of two for the mask to work: with 8 buckets the mask is
    // 7, and hash 13 lands in bucket 5. If the allocation fails, bucketCount stays 0, so loops
    // over the buckets do nothing.
    const uint32_t n = vrqO_power2(size);
    buckets = NewBuckets(n);
    if (buckets) {
        bucketCount = static_cast<int32_t>(n);
        mask = n - 1;
    }
}

TStringHash::~TStringHash() {
    Clear();
    VRQ_Free(buckets);
}

// Each byte is mixed in as h ^ (h * 32 + byte), wrapping at 32 bits. For "ab", 97 gives 97, then
// 97 ^ (3104 + 98) gives 3299. The additive form just sums bytes, so "ab" and "ba" both give 195;
// it applies only to case-sensitive maps. Pointer keys use the low 32 bits of the address.
uint32_t TStringHash::HashOf(const char* key) const {
    if (pointerKeys) return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) {
        uint32_t byte = *p;
        if (caseSensitive) {
            h = additiveHash ? h + byte : h ^ (h * 32 + byte);
        } else {
            // Clearing bit 0x20 turns 'a' (0x61) into 'A' (0x41), so keys that differ only in
            // ASCII case share a hash and can meet in Matches.
            if (byte >= 'a' && byte <= 'z') byte &= 0xDF;
            h = h ^ (h * 32 + byte);
        }
    }
    return h;
}

// Comparing the stored hashes first spares a string comparison for most chain neighbours. With
// pointer keys, equal text at two addresses makes two different keys.
bool TStringHash::Matches(const HashItem* item, const char* key, uint32_t hash) const {
    if (pointerKeys) return item->key == key;
    if (item->hash != hash) return false;
    return caseSensitive ? std::strcmp(item->key, key) == 0 : strcasecmp(item->key, key) == 0;
}

// A pointer key still belongs to the caller, so only a copied key is freed. The item must already
// be out of its chain, because nothing is unlinked here.
void TStringHash::FreeHashItem(HashItem* item) {
    if (!item) return;
    if (!pointerKeys) VRQ_Free(item->key);
    VRQ_Free(item);
}

// The bucket array and its size are kept, so the map can be filled again at once. The next link is
// read before the item holding it is freed.
void TStringHash::Clear() {
    for (int32_t i = 0; i < bucketCount; ++i) {
        HashItem* item = buckets[i];
        buckets[i] = nullptr;
        while (item) {
            HashItem* next = item->next;
            FreeHashItem(item);
            item = next;
        }
    }
    used = 0;
}

// Each cell must be held by one item only, or it would be freed twice. The value is overwritten
// after the free so that no item still refers to a dead cell when Clear runs.
void TStringHash::ClearAndFreeObjectValue(VRQ_State* L) {
    for (int32_t i = 0; i < bucketCount; ++i) {
        for (HashItem* item = buckets[i]; item; item = item->next) {
            if (item->value != kMissing && item->value != 0) {
                VRQ_FreeObj(L, reinterpret_cast<TObject*>(static_cast<uintptr_t>(item->value)));
            }
            item->value = kMissing;
        }
    }
    Clear();
}

// Growth starts when items outnumber buckets: with 4 buckets, the fifth item doubles them to 8.
// The upper bound keeps the doubling inside int32_t. A failed Rehash is ignored because the old
// buckets still hold everything, only with longer chains.
void TStringHash::GrowIfDue() {
    if (autoRehash && used > bucketCount && bucketCount <= INT32_MAX / 2) Rehash(bucketCount * 2, true);
}

// Nothing is linked until both the item and its key copy exist, so a failure leaves the map as it
// was. No check is made for an equal key; a duplicate counts in used like any other item.
int32_t TStringHash::Add(const char* key, uint64_t value) {
    if (!key || !buckets) return -1;
    auto* item = static_cast<HashItem*>(VRQ_Malloc(sizeof(HashItem)));
    if (!item) return -1;
    if (pointerKeys) {
        item->key = const_cast<char*>(key);
    } else {
        item->key = VRQ_Strdup(key);
        if (!item->key) {
            VRQ_Free(item);
            return -1;
        }
    }
    item->value = value;
    item->hash = HashOf(key);
    HashItem*& head = buckets[item->hash & mask];
    item->next = head;
    head = item;
    ++used;
    GrowIfDue();
    return used;
}

// The result points into the map and stays owned by it. Rehash relinks items without moving them
// in memory, so the pointer lasts until the item is removed or the map cleared.
HashItem* TStringHash::Find(const char* key) const {
    if (!key || !buckets) return nullptr;
    const uint32_t hash = HashOf(key);
    for (HashItem* item = buckets[hash & mask]; item; item = item->next) {
        if (Matches(item, key, hash)) return item;
    }
    return nullptr;
}

void TStringHash::Remove(const char* key) {
    if (!key || !buckets) return;
    const uint32_t hash = HashOf(key);
    // link addresses the pointer that leads to the current item, be it the bucket head or a
    // neighbour's next, so both are unlinked by the same assignment.
    for (HashItem** link = &buckets[hash & mask]; *link; link = &(*link)->next) {
        HashItem* item = *link;
        if (Matches(item, key, hash)) {
            *link = item->next;
            FreeHashItem(item);
            --used;
            return;
        }
    }
}

bool TStringHash::Modify(const char* key, uint64_t value) {
    HashItem* item = Find(key);
    if (!item) return false;
    item->value = value;
    return true;
}

// The next item is read before proc runs, which is what lets an item remove itself. A callback
// must not remove that following item, and must not add items that could trigger a rehash during
// the walk.
int32_t TStringHash::eNumHash(void* context, VRQ_StringHashEnumProc proc) {
    if (!proc) return bucketCount;
    for (int32_t i = 0; i < bucketCount; ++i) {
        for (HashItem* item = buckets[i]; item;) {
            HashItem* next = item->next;
            proc(this, context, item);
            item = next;
        }
    }
    return bucketCount;
}

// With v = 10, raising turns 3 and 10 into 4 and 11 and leaves 12 alone; lowering turns 10 and 12
// into 9 and 11 and leaves 3. The step is done on the unsigned word, so it cannot overflow a
// signed type.
void TStringHash::DecIncValue(int64_t v, bool inc) {
    for (int32_t i = 0; i < bucketCount; ++i) {
        for (HashItem* item = buckets[i]; item; item = item->next) {
            const auto value = static_cast<int64_t>(item->value);
            if (inc && value <= v) item->value = static_cast<uint64_t>(value) + 1;
            if (!inc && value >= v) item->value = static_cast<uint64_t>(value) - 1;
        }
    }
}

void TStringHash::IncValue(int64_t v) { DecIncValue(v, true); }
void TStringHash::DecValue(int64_t v) { DecIncValue(v, false); }

// The map only grows here. The new array is allocated before any item is touched, so a failure
// leaves the old one in use. Stored hashes are reused, so no key is read again.
bool TStringHash::Rehash(int n, bool roundUp) {
    if (n <= bucketCount) return false;
    const uint32_t size = roundUp ? vrqO_power2(static_cast<uint32_t>(n)) : static_cast<uint32_t>(n);
    HashItem** fresh = NewBuckets(size);
    if (!fresh) return false;
    const uint32_t freshMask = size - 1;
    for (int32_t i = 0; i < bucketCount; ++i) {
        // Walked tail first so that items keep their order within a chain.
        HashItem* reversed = nullptr;
        // A chain A, B, C is turned into C, B, A, and pushing those at the new heads gives A, B, C
        // again. The order matters for duplicate keys: the newest must stay in front to keep
        // hiding the older ones.
        for (HashItem* item = buckets[i]; item;) {
            HashItem* next = item->next;
            item->next = reversed;
            reversed = item;
            item = next;
        }
        for (HashItem* item = reversed; item;) {
            HashItem* next = item->next;
            HashItem*& head = fresh[item->hash & freshMask];
            item->next = head;
            head = item;
            item = next;
        }
    }
    VRQ_Free(buckets);
    buckets = fresh;
    bucketCount = static_cast<int32_t>(size);
    mask = freshMask;
    return true;
}

// An existing item without a cell is given one in place, so no second item appears under the key.
// If Add fails, the fresh cell is released, since nothing else refers to it.
TObject* TStringHash::SetObject(const char* key, int* isNew) {
    if (isNew) *isNew = 0;
    if (!key) return nullptr;
    HashItem* item = Find(key);
    if (item && item->value != kMissing) return reinterpret_cast<TObject*>(static_cast<uintptr_t>(item->value));
    TObject* cell = VRQ_NewObject();
    if (!cell) return nullptr;
    const uint64_t word = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cell));
    if (item) {
        item->value = word;
    } else if (Add(key, word) < 0) {
        VRQ_Free(cell);
        return nullptr;
    }
    if (isNew) *isNew = 1;
    return cell;
}

// ---- The C interface -----------------------------------------------------------

TStringHash* VRQ_StringHashCreate(uint32_t size) { return VRQ_StringHashCreateEx2(size, true, false, false); }

TStringHash* VRQ_StringHashCreateEx(uint32_t size, bool caseSensitive, bool pointerKeys) {
    return VRQ_StringHashCreateEx2(size, caseSensitive, pointerKeys, false);
}

TStringHash* VRQ_StringHashCreateEx2(uint32_t size, bool caseSensitive, bool pointerKeys, bool additiveHash) {
    void* p = VRQ_Malloc(sizeof(TStringHash));
    if (!p) return nullptr;
    // The object is built in memory from VRQ_Malloc, so it has to be destroyed through
    // VRQ_StringHashDelete, which runs the destructor and then VRQ_Free. A map that got no buckets
    // is deleted here and never reaches the caller.
    auto* h = new (p) TStringHash(size, caseSensitive, pointerKeys, additiveHash);
    if (!h->buckets) {
        VRQ_StringHashDelete(h);
        return nullptr;
    }
    return h;
}

void VRQ_StringHashDelete(TStringHash* h) {
    if (!h) return;
    h->~TStringHash();
    VRQ_Free(h);
}

void VRQ_StringHashClear(TStringHash* h) {
    if (h) h->Clear();
}

void VRQ_StringHashClearAndFreeObject(VRQ_State* L, TStringHash* h) {
    if (h) h->ClearAndFreeObjectValue(L);
}

int32_t VRQ_StringHashAdd(TStringHash* h, const char* key, uint64_t value) { return h ? h->Add(key, value) : -1; }

HashItem* VRQ_StringHashFind(TStringHash* h, const char* key) { return h ? h->Find(key) : nullptr; }

// The return value tells a missing key from a key whose stored value is kMissing;
// VRQ_StringHashValueOf gives the same word for both.
bool VRQ_StringHashFindValue(TStringHash* h, const char* key, uint64_t* value) {
    HashItem* item = VRQ_StringHashFind(h, key);
    if (value) *value = item ? item->value : kMissing;
    return item != nullptr;
}

uint64_t VRQ_StringHashValueOf(TStringHash* h, const char* key) {
    HashItem* item = VRQ_StringHashFind(h, key);
    return item ? item->value : kMissing;
}

bool VRQ_StringHashModify(TStringHash* h, const char* key, uint64_t value) { return h && h->Modify(key, value); }

void VRQ_StringHashRemove(TStringHash* h, const char* key) {
    if (h) h->Remove(key);
}

int32_t VRQ_StringHashGetSize(TStringHash* h) { return h ? h->Used() : 0; }

int32_t VRQ_StringHashENUM(TStringHash* h, void* context, VRQ_StringHashEnumProc proc) {
    return h ? h->eNumHash(context, proc) : 0;
}

void VRQ_StringHashIncValue(TStringHash* h, int64_t v) {
    if (h) h->IncValue(v);
}

void VRQ_StringHashDecValue(TStringHash* h, int64_t v) {
    if (h) h->DecValue(v);
}

bool VRQ_StringHashRehash(TStringHash* h, int n) { return h && h->Rehash(n, true); }

void VRQ_StringHashSetAutoRehash(TStringHash* h, int on) {
    if (h) h->SetAutoRefresh(on);
}

TObject* VRQ_StringHashSetSZStringEx(TStringHash* h, const char* key, int* isNew) {
    if (isNew) *isNew = 0;
    return h ? h->SetObject(key, isNew) : nullptr;
}

TObject* VRQ_StringHashSetSZString(TStringHash* h, const char* key) { return VRQ_StringHashSetSZStringEx(h, key, nullptr); }

// Unlike the Set calls, a lookup here adds neither an item nor a cell to the map.
TObject* VRQ_StringHashGetSZString(TStringHash* h, const char* key) {
    HashItem* item = VRQ_StringHashFind(h, key);
    if (!item || item->value == kMissing) return VRQ_GetGlobalNilObj();
    return reinterpret_cast<TObject*>(static_cast<uintptr_t>(item->value));
}

// ---- The handler registry ------------------------------------------------------

namespace {

// Held across fork() (runtime/fork_held.h): a child finds the registry whole.
ForkHeldMutex doManMutex{ForkHoldLevel::kTables};

TStringHash* g_doMan = nullptr;

// With doManMutex held.
TStringHash* DoManLocked() {
    // Handler names are copied and matched without regard to case. If creation fails, g_doMan
    // stays null and the next call tries again.
    if (!g_doMan) g_doMan = VRQ_StringHashCreateEx(256, false, false);
    return g_doMan;
}

}  // namespace

void VRQ_DoManInit() {
    std::lock_guard<ForkHeldMutex> lock(doManMutex);
    DoManLocked();
}

int VRQ_RegisterDoMan(const char* name, VRQ_DoManHandler handler) {
    if (!name) return 0;
    // One lock covers the lookup and the change that follows, so two threads registering the same
    // name cannot both add an item.
    std::lock_guard<ForkHeldMutex> lock(doManMutex);
    TStringHash* registry = DoManLocked();
    if (!registry) return 0;
    const uint64_t word = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handler));
    HashItem* item = registry->Find(name);
    if (!item) {
        const int32_t n = registry->Add(name, word);
        return n < 0 ? 0 : n;
    }
    if (item->value == word) return 1;
    return registry->Modify(name, word) ? 1 : 0;
}

// Looking up a name does not create the registry. The lock is released on return, so the handler
// itself is not run under it.
VRQ_DoManHandler VRQ_FindDoMan(const char* name) {
    if (!name) return nullptr;
    std::lock_guard<ForkHeldMutex> lock(doManMutex);
    if (!g_doMan) return nullptr;
    HashItem* item = g_doMan->Find(name);
    return item ? reinterpret_cast<VRQ_DoManHandler>(static_cast<uintptr_t>(item->value)) : nullptr;
}
