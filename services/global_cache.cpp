#include "services/global_cache.h"

#include <cstring>

#include "runtime/lobject.h"

VRGlobalCache::VRGlobalCache(VRQ_State* owner, TObject* cell) : refs(1), L(owner), value(cell) {}

VRGlobalCache::~VRGlobalCache() {
    if (value) VRQ_FreeObj(L, value);
}

VRGlobalCache* VRGlobalCache::IncRef(VRQ_State* state) {
    refs.fetch_add(1, std::memory_order_relaxed);
    if (state) {
        std::lock_guard<std::mutex> hold(ownersMutex_);
        ++owners_[state];
    }
    return this;
}

TObject* VRGlobalCache::DecRef(VRQ_State* state, bool takeValue) {
    if (state) {
        std::lock_guard<std::mutex> hold(ownersMutex_);
        auto it = owners_.find(state);
        if (it != owners_.end() && --it->second <= 0) owners_.erase(it);
    }
    if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return nullptr;
    TObject* detached = nullptr;
    if (takeValue) {
        detached = value;
        value = nullptr;
    }
    delete this;
    return detached;
}

int VRGlobalCache::UsesBy(VRQ_State* state) {
    std::lock_guard<std::mutex> hold(ownersMutex_);
    auto it = owners_.find(state);
    return it == owners_.end() ? 0 : it->second;
}

VRQ_State* VRQ_GetLFromGlobalCacheObj(const TObject* cell) {
    if (!cell || cell->tag != VT_GLOBALCACHE || !cell->value.p) return nullptr;
    return static_cast<VRGlobalCache*>(cell->value.p)->GetL();
}

VRGlobalCache* VRQ_GlobalCacheIncRef(VRQ_State* L, VRGlobalCache* entry) {
    return entry ? entry->IncRef(L) : nullptr;
}

TObject* VRQ_GlobalCacheDecRef(VRQ_State* L, VRGlobalCache* entry, int takeValue) {
    return entry ? entry->DecRef(L, takeValue != 0) : nullptr;
}

int VRQ_CacheToVariable(VRQ_State* L, TObject* cell) {
    if (!cell || cell->tag != VT_GLOBALCACHE) return 0;
    auto* entry = static_cast<VRGlobalCache*>(cell->value.p);
    if (!entry) return 0;
    // The extra reference keeps the entry alive while the cell lets go of
    // its own.
    entry->IncRef(L);
    TObject copy;
    try {
        if (entry->value) VRQ_DupObjectEx(L, entry->GetL(), &copy, entry->value, true);
    } catch (...) {
        VRQ_FreeObjectContent(L, &copy);
        entry->DecRef(L, false);
        throw;
    }
    VRQ_FreeObjectContent(L, cell);
    std::memcpy(static_cast<void*>(cell), &copy, sizeof(TObject));
    // The content now belongs to cell: copy must not free it.
    copy.tag = VT_NIL;
    copy.own = OWN_BORROWED;
    entry->DecRef(L, false);
    return 1;
}
