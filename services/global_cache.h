// Entries of the process-wide shared-value cache, as far as the value model
// uses them: a value cell of tag 26 points at an entry, which holds a value
// owned by the cache's own state and counts the references to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

class VRGlobalCache {
public:
    // A new entry with one reference, holding value: a heap cell (from
    // VRQ_NewObject) whose content belongs to owner. The entry takes the cell.
    VRGlobalCache(VRQ_State* owner, TObject* value);
    VRGlobalCache(const VRGlobalCache&) = delete;
    VRGlobalCache& operator=(const VRGlobalCache&) = delete;

    // One more reference, held by state L (null: no state recorded).
    VRGlobalCache* IncRef(VRQ_State* L);
    // Drops a reference of state L. The last one destroys the entry: with
    // takeValue the cached cell is detached and returned (the caller frees it
    // with VRQ_FreeObj on the owner state), otherwise it is freed and null is
    // returned. Null is also returned while the entry lives.
    TObject* DecRef(VRQ_State* L, bool takeValue);
    // The state that owns the entry's value.
    VRQ_State* GetL() const { return L; }

    // References held by state L.
    int UsesBy(VRQ_State* L);

    // Read by the value model in this order: the count, the owner state and
    // the cached cell.
    std::atomic<uint64_t> refs;
    VRQ_State* const L;
    TObject* value;

private:
    ~VRGlobalCache();

    std::mutex ownersMutex_;
    std::map<VRQ_State*, int> owners_;  // references per state
};

extern "C" {

// The owner state of the entry a tag-26 cell points at; null for other cells.
VRQ_API VRQ_State* VRQ_GetLFromGlobalCacheObj(const TObject* cell);
VRQ_API VRGlobalCache* VRQ_GlobalCacheIncRef(VRQ_State* L, VRGlobalCache* entry);
VRQ_API TObject* VRQ_GlobalCacheDecRef(VRQ_State* L, VRGlobalCache* entry, int takeValue);
// For a tag-26 cell: replaces the reference by a private copy of the cached
// value in L and returns 1. Other cells are left alone: 0.
VRQ_API int VRQ_CacheToVariable(VRQ_State* L, TObject* cell);

}  // extern "C"
