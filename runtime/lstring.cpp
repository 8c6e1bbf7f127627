#include "runtime/lstring.h"

#include <cstring>
#include <memory>

#include "runtime/alloc.h"
#include "runtime/ltable.h"

namespace {

// Hash of a byte string: every byte of texts up to 31 bytes; of longer texts
// the first len / step bytes, step growing with the length.
uint32_t string_hash(const void* bytes, size_t len) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    uint32_t h = static_cast<uint32_t>(len);
    size_t step = (len >> 5) | 1;
    size_t i = 0;
    for (size_t l = len; l >= step; l -= step) h ^= (h << 5) + b[i++];
    return h;
}

// Bucket walk; the caller holds the state's read or write lock.
TLstr* find_record(VRQ_State* L, const void* bytes, size_t len, uint32_t h) {
    if (!L->strBuckets || L->strSize == 0) return nullptr;
    for (TLstr* s = L->strBuckets[h & (L->strSize - 1)]; s; s = s->next) {
        if (s->len == len && s->hash == h && (len == 0 || std::memcmp(s->str, bytes, len) == 0)) return s;
    }
    return nullptr;
}

// Moves every record of L into the zeroed bucket array fresh of n entries and
// frees the old one; the caller holds the write lock.
void move_records(VRQ_State* L, TLstr** fresh, uint32_t n) {
    uint32_t oldSize = L->strSize;
    TLstr** old = L->strBuckets;
    for (uint32_t i = 0; i < oldSize; ++i) {
        TLstr* s = old[i];
        while (s) {
            TLstr* next = s->next;
            TLstr** bucket = &fresh[s->hash & (n - 1)];
            s->next = *bucket;
            *bucket = s;
            s = next;
        }
    }
    L->strBuckets = fresh;
    VRQ_Free(old);
    vrqMemAdjust(L, (static_cast<int64_t>(n) - static_cast<int64_t>(oldSize)) * static_cast<int64_t>(sizeof(TLstr*)));
    L->strSize = n;
}

TLstr** new_buckets(VRQ_State* L, uint32_t n) {
    return static_cast<TLstr**>(VRQ_Realloc(L, nullptr, static_cast<size_t>(n) * sizeof(TLstr*)));
}

bool power_of_two(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

struct FreeBlock {
    void operator()(void* p) const { VRQ_Free(p); }
};

}  // namespace

TLstr* VRQ_SGetLstr(VRQ_State* L, const void* bytes, size_t len, uint32_t* hashOut) {
    uint32_t h = string_hash(bytes, len);
    if (hashOut) *hashOut = h;
    TGuardForL guard(L, lgsRead);
    return find_record(L, bytes, len, h);
}

TLstr* VRQ_SNewLstr(VRQ_State* L, const void* bytes, size_t len) {
    uint32_t h = 0;
    if (TLstr* s = VRQ_SGetLstr(L, bytes, len, &h)) return s;
    if (len > VRQ_MAX_LSTR_LEN) throw VRQ_EXC_ALLOC;

    const uint64_t size = vrqLstrBytes(len);
    std::unique_ptr<TLstr, FreeBlock> rec(static_cast<TLstr*>(VRQ_Realloc(L, nullptr, size)));
    rec->next = nullptr;
    rec->len = len;
    rec->L = L;
    rec->hash = h;
    if (len) std::memcpy(rec->str, bytes, len);
    rec->str[len] = '\0';

    // In a shared state another thread may have interned the same bytes since
    // the lookup: check again under the write lock, which also keeps lookups
    // and resizes out while the record is pushed.
    TGuardForL guard(L, lgsWrite);
    if (L->rwlock) {
        if (TLstr* other = find_record(L, bytes, len, h)) return other;
    }
    TLstr* s = rec.release();
    TLstr** bucket = &L->strBuckets[h & (L->strSize - 1)];
    s->next = *bucket;
    *bucket = s;
    ++L->strUsed;
    vrqMemAdjust(L, static_cast<int64_t>(size));

    if (L->strUsed > L->strSize && L->strSize <= 0x3FFFFFFCu) {
        // Growing is an optimisation: the string is in place either way.
        try {
            uint32_t n = L->strSize * 2;
            move_records(L, new_buckets(L, n), n);
        } catch (int) {
        }
    }
    return s;
}

TLstr* VRQ_SNew(VRQ_State* L, const char* text) {
    if (!text) text = "";
    return VRQ_SNewLstr(L, text, std::strlen(text));
}

void VRQ_SFree(VRQ_State*, TLstr*) {}

void VRQ_SResize(VRQ_State* L, void* table, uint32_t n) {
    if (table != &L->strSize || !power_of_two(n) || !L->strBuckets) return;
    TLstr** fresh = new_buckets(L, n);
    TGuardForL guard(L, lgsWrite);
    move_records(L, fresh, n);
}

void VRQ_GCCollect(VRQ_State* L, int) {
    if (!L) return;
    {
        TGuardForL guard(L, lgsWrite);
        if (L->strBuckets) {
            for (uint32_t i = 0; i < L->strSize; ++i) {
                while (TLstr* s = L->strBuckets[i]) {
                    L->strBuckets[i] = s->next;
                    --L->strUsed;
                    vrqMemAdjust(L, -static_cast<int64_t>(vrqLstrBytes(s->len)));
                    VRQ_Free(s);
                }
            }
            if (static_cast<uint64_t>(L->strUsed) * 4 < L->strSize && L->strSize >= 11) {
                try {
                    uint32_t n = L->strSize / 2;
                    move_records(L, new_buckets(L, n), n);
                } catch (int) {
                }
            }
        }
    }

    Hash* list = nullptr;
    {
        TGuardForL guard(L, lgsMutex);
        list = L->tables;
        L->tables = nullptr;
    }
    while (list) {
        Hash* next = list->nextTable;
        // Text and binary blocks are owned by exactly one cell each, so they
        // can go with their table; everything else may be shared and stays.
        for (uint32_t i = 0; i < list->size; ++i) {
            Node* n = &list->nodes[i];
            if (n->key.tag == VT_NIL || n->val.own != OWN_OWNED) continue;
            uint8_t tag = n->val.tag;
            if (tag == VT_STRING || tag == VT_BINARY || tag == VT_WSTRING) VRQ_FreeObjectContentEx(L, &n->val, true);
        }
        VRQ_FreeHash(L, list);
        list = next;
    }
}
