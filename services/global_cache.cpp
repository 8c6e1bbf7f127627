/*
 * Manages the life of one cached value shared between language states. A count decides when an
 * entry dies, while a separate tally per state tells who holds it, for reports and stop requests.
 * DecRef deletes the entry with its last reference, and the destructor frees the value in its
 * owner state and takes the entry out of the environment's removed set. A process-wide list of
 * live entries serves the fork handlers.
 */
#include "services/global_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/lobject.h"
#include "runtime/lvalue_access.h"
#include "runtime/ltable.h"
#include "text/date_clock.h"

namespace {

std::atomic<int64_t> gLive{0};

// Every live entry, linked from its construction to its destruction, so
// that the fork handlers reach every owner list (an entry may be out of
// every name table and removed set while cells still refer to it).
std::mutex liveEntriesMutex;
VRGlobalCache* liveEntries = nullptr;  // guarded by liveEntriesMutex

// Moves the content of from into to (whose content must be gone) and leaves
// from an empty borrowed cell.
void MoveCell(TObject* to, TObject* from) {
    // The cell is copied whole, ownership mark included, so from must stop owning the content or
    // two cells would free it.
    std::memcpy(static_cast<void*>(to), from, sizeof(TObject));
    from->tag = VT_NIL;
    from->own = OWN_BORROWED;
}

}  // namespace

// Without an environment SetRemoved does nothing. The first reference is counted in refs but not
// listed in owners_.
VRGlobalCache::VRGlobalCache(VRQ_State* owner, TObject* cell)
    : refs(1), L(owner), value(cell), env(nullptr), createTime(VR_Now()), expireTime(0), memsize(0) {
    gLive.fetch_add(1, std::memory_order_relaxed);
    LinkLive();
}

VRGlobalCache::VRGlobalCache(GSGlobalEnv* owner, TObject* cell, std::string_view entryName, double expire)
    : refs(1),
      L(owner->GetL()),
      value(cell),
      env(owner),
      name(entryName),
      createTime(VR_Now()),
      expireTime(expire),
      memsize(VRQ_CalcMemSize(cell)) {
    gLive.fetch_add(1, std::memory_order_relaxed);
    LinkLive();
}

VRGlobalCache::~VRGlobalCache() {
    // Leaves the live list first, so a fork handler walking it cannot lock the mutex of an entry
    // being torn down.
    UnlinkLive();
    if (env && removed.load(std::memory_order_acquire)) env->EraseRemoved(this);
    // No cache lock is held here: freeing may call the host's release hooks.
    if (value) VRQ_FreeObj(L, value);
    gLive.fetch_sub(1, std::memory_order_relaxed);
}

int64_t VRGlobalCache::LiveCount() { return gLive.load(std::memory_order_relaxed); }

void VRGlobalCache::LinkLive() {
    std::lock_guard<std::mutex> hold(liveEntriesMutex);
    liveNext_ = liveEntries;
    if (liveEntries) liveEntries->livePrev_ = this;
    liveEntries = this;
}

void VRGlobalCache::UnlinkLive() noexcept {
    std::lock_guard<std::mutex> hold(liveEntriesMutex);
    if (livePrev_)
        livePrev_->liveNext_ = liveNext_;
    else
        liveEntries = liveNext_;
    if (liveNext_) liveNext_->livePrev_ = livePrev_;
}

void VRGlobalCache::HoldOwnerListsForFork() noexcept {
    // Stays locked across the fork, so no entry joins or leaves and the later walk meets exactly
    // the mutexes locked here.
    liveEntriesMutex.lock();
    for (VRGlobalCache* e = liveEntries; e; e = e->liveNext_) e->ownersMutex_.lock();
}

void VRGlobalCache::ReleaseOwnerListsInParent() noexcept {
    for (VRGlobalCache* e = liveEntries; e; e = e->liveNext_) e->ownersMutex_.unlock();
    liveEntriesMutex.unlock();
}

void VRGlobalCache::RemakeOwnerListsInChild() noexcept {
    // Built anew in place instead of unlocked: only the forking thread exists in the child, so
    // nobody else can be using them.
    for (VRGlobalCache* e = liveEntries; e; e = e->liveNext_) new (&e->ownersMutex_) std::mutex;
    new (&liveEntriesMutex) std::mutex;
}

VRGlobalCache* VRGlobalCache::IncRef(VRQ_State* state) {
    // Relaxed is enough because the caller must already hold a reference; a walk without one uses
    // TryIncRef.
    refs.fetch_add(1, std::memory_order_relaxed);
    IncRelatedL(state);
    return this;
}

bool VRGlobalCache::TryIncRef() {
    uint64_t n = refs.load(std::memory_order_relaxed);
    while (n != 0) {
        // A failed exchange reloads n. From 1, success leaves 2; if the last holder let go first,
        // n becomes 0 and the answer is false. No state is recorded, so the matching DecRef takes
        // null.
        if (refs.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) return true;
    }
    return false;
}

void VRGlobalCache::IncRelatedL(VRQ_State* state) {
    if (!state) return;
    std::lock_guard<std::mutex> hold(ownersMutex_);
    // owners_ stays sorted by address with one pair per state: two uses by A and one by B give {A,
    // 2} and {B, 1}.
    auto it = std::lower_bound(owners_.begin(), owners_.end(), state,
                               [](const auto& p, VRQ_State* s) { return p.first < s; });
    if (it != owners_.end() && it->first == state)
        ++it->second;
    else
        owners_.insert(it, {state, 1});
}

void VRGlobalCache::DecRelatedL(VRQ_State* state) {
    if (!state) return;
    std::lock_guard<std::mutex> hold(ownersMutex_);
    auto it = std::lower_bound(owners_.begin(), owners_.end(), state,
                               [](const auto& p, VRQ_State* s) { return p.first < s; });
    // An unlisted state is ignored, and a pair is erased when its tally reaches 0.
    if (it != owners_.end() && it->first == state && --it->second <= 0) owners_.erase(it);
}

TObject* VRGlobalCache::DecRef(VRQ_State* state, bool takeValue) {
    // Must come before the count drops: once this reference is given up, another thread may delete
    // the entry and its mutex.
    DecRelatedL(state);
    if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return nullptr;
    TObject* detached = nullptr;
    if (takeValue) {
        detached = value;
        // A null value makes the destructor skip the free, so the cell passes to the caller.
        value = nullptr;
    }
    delete this;
    return detached;
}

int VRGlobalCache::UsesBy(VRQ_State* state) {
    std::lock_guard<std::mutex> hold(ownersMutex_);
    for (const auto& [s, n] : owners_)
        if (s == state) return n;
    return 0;
}

std::vector<VRQ_State*> VRGlobalCache::Owners() {
    std::vector<VRQ_State*> out;
    std::lock_guard<std::mutex> hold(ownersMutex_);
    out.reserve(owners_.size());
    for (const auto& p : owners_) out.push_back(p.first);
    return out;
}

void VRGlobalCache::GetValue(VRQ_State* state, TObject* dest) {
    if (!dest) return;
    // Copied before dest is freed, since dest may hold the last reference to this entry; no member
    // is touched after that free.
    TObject copy;
    if (value) VRQ_DupObjectEx(state, L, &copy, value, true);
    VRQ_FreeObjectContent(state, dest);
    MoveCell(dest, &copy);
}

void VRGlobalCache::GetInfo(VRQ_State* state, TObject* result, bool withOwners) {
    if (!result) return;
    // Holding states are named through their hosts' callbacks: taken from a
    // snapshot, after the owner mutex is released.
    std::vector<VRQ_State*> holders;
    if (withOwners) holders = Owners();
    VRQ_FreeObjectContent(state, result);
    VRQ_ForceTable(state, result, 16);
    Hash* t = result->value.h;
    lvalue::SetStringEx(state, VRQ_HashSetSZString(state, t, "name"), name.data(), static_cast<int64_t>(name.size()));
    VRQ_SetInt64(state, VRQ_HashSetSZString(state, t, "memsize"), memsize);
    VRQ_SetInt(state, VRQ_HashSetSZString(state, t, "refs"), static_cast<int>(refs.load(std::memory_order_relaxed)));
    VRQ_SetInt(state, VRQ_HashSetSZString(state, t, "tmexpired"), IsTMExpired() ? 1 : 0);
    VRQ_SetReal(state, VRQ_HashSetSZString(state, t, "createtm"), createTime);
    VRQ_SetReal(state, VRQ_HashSetSZString(state, t, "endtm"), expireTime);
    VRQ_SetInt(state, VRQ_HashSetSZString(state, t, "expired"), IsVersionExpired() ? 1 : 0);
    VRQ_SetReal(state, VRQ_HashSetSZString(state, t, "expiredtm"), versionExpiredTime.load(std::memory_order_acquire));
    if (!withOwners) return;
    TObject* list = VRQ_HashSetSZString(state, t, "owners");
    VRQ_ForceTable(state, list, static_cast<uint32_t>(holders.size()));
    int i = 0;
    for (VRQ_State* s : holders) {
        const char* user = VRQ_GetUserNameFromL(s);
        VRQ_SetString(state, VRQ_HashSetInt(state, list->value.h, i++), user ? user : "");
    }
}

void VRGlobalCache::SetRemoved() {
    if (!env) return;
    std::lock_guard<std::mutex> hold(env->removedMutex_);
    // The flag is what sends the destructor to EraseRemoved. A repeated call finds the entry
    // already in the set and changes nothing.
    if (env->removed_.insert(this).second) removed.store(true, std::memory_order_release);
}

void VRGlobalCache::SetVersionExpired() {
    // The time is stored before the flag, so a reader that sees the flag set also sees this time
    // and not the initial 0, which would make the grace look long past.
    versionExpiredTime.store(VR_Now(), std::memory_order_relaxed);
    versionExpired.store(true, std::memory_order_release);
}

bool VRGlobalCache::IsTMExpired() const { return expireTime > 0 && VR_Now() > expireTime; }

bool VRGlobalCache::IsExpiredToError(double graceDays) const {
    const double now = VR_Now();
    // Either kind of staleness is enough: replaced at 100.0 with graceDays 0.5, the entry counts
    // from just after 100.5.
    if (IsVersionExpired() && now > versionExpiredTime.load(std::memory_order_acquire) + graceDays) return true;
    return expireTime > 0 && now > expireTime + graceDays;
}

void VRGlobalCache::StopRelated() {
    // Owners returns a copy, so a callback may drop its uses of the entry without deadlocking on
    // ownersMutex_.
    for (VRQ_State* s : Owners()) {
        if (!s || !s->callback) continue;
        try {
            s->callback(s, VRQ_CB_STOP_FOR_CACHE, nullptr, nullptr);
        } catch (...) {
            // A host's failure to stop is its own; the others are still asked.
        }
    }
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
        // On failure the partial copy and the extra reference go, and the cell still points at the
        // entry.
        VRQ_FreeObjectContent(L, &copy);
        entry->DecRef(L, false);
        throw;
    }
    VRQ_FreeObjectContent(L, cell);
    MoveCell(cell, &copy);
    // If the cell held the only reference, refs went from 1 to 2 and back to 1, and this call
    // destroys the entry.
    entry->DecRef(L, false);
    return 1;
}
