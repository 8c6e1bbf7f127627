// The cache environments: name table, removed set, the reclaim steps and the
// C functions that choose an environment.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <shared_mutex>

#include "runtime/fork_held.h"
#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "services/global_cache.h"
#include "services/global_cache_memory.h"
#include "text/date_clock.h"

// The name table is split by a hash of the name into shards with a lock
// each, so that reads of different names do not meet on one lock.
struct alignas(64) GSGlobalEnv::Shard {
    // Taken shared by lookups, counts and snapshots, exclusive by whatever changes names. Normal
    // work holds one shard at a time; only HoldForFork holds them all together.
    std::shared_mutex lock;
    // The table owns one reference on each entry, and the path that takes an entry out must drop
    // it. The transparent std::less<> lets find take a string_view without building a std::string.
    std::map<std::string, VRGlobalCache*, std::less<>> names;
};

namespace {

// An expireTime of 0 or below means no expiry. The comparison is strict, so an entry is still
// current at the exact moment of its expireTime.
bool IsExpiredNow(const VRGlobalCache* e) { return e->expireTime > 0 && VR_Now() > e->expireTime; }

// Drops the references a snapshot took (outside every lock).
void Release(const std::vector<VRGlobalCache*>& entries) {
    for (VRGlobalCache* e : entries) e->DecRef(nullptr, false);
}

// Fills result (a table of L keyed 0, 1, ...) with the entries' info; the
// reference the snapshot holds on each is not counted.
void FillList(VRQ_State* L, TObject* result, const std::vector<VRGlobalCache*>& entries) {
    VRQ_FreeObjectContent(L, result);
    VRQ_ForceTable(L, result, static_cast<uint32_t>(entries.size()));
    int i = 0;
    for (VRGlobalCache* e : entries) {
        TObject* info = VRQ_HashSetInt(L, result->value.h, i++);
        e->GetInfo(L, info, true);
        TObject* refs = VRQ_HashGetSZString(L, info->value.h, "refs");
        // The snapshot's own reference is taken off the figure: a count of 2 is shown as 1.
        if (refs && refs->tag == VT_INT) refs->value.i -= 1;
    }
}

std::mutex& UserMutex() {
    // Allocated and never deleted, so the mutex and the table it guards stay usable while static
    // objects are destroyed at exit.
    static std::mutex* m = new std::mutex;
    return *m;
}

// Reached only with UserMutex held, apart from the constructor below that first creates it.
std::map<std::string, GSGlobalEnv*>& UserEnvs() {
    static auto* m = new std::map<std::string, GSGlobalEnv*>;
    return *m;
}

GSGlobalEnv* EnvFor(const char* user) { return user ? VRGetGlobalCacheForUser(user) : VRQ_GlobalEnv(); }

// The process-wide environment once it is made; null before.
std::atomic<GSGlobalEnv*> globalEnvMade{nullptr};

// The fork handlers hold every lock of the cache across fork(), in its lock
// order: the table of user environments, each environment's shards and
// removed set, the live entries and their owner lists.
class GlobalCacheAcrossFork final : private ForkHeld {
public:
    GlobalCacheAcrossFork() noexcept : ForkHeld(ForkHoldLevel::kGlobalCache) {
        // Both statics are built before enrol(), so that a fork handler never has to construct
        // them in the middle of a fork.
        UserMutex();
        UserEnvs();
        enrol();
    }

private:
    // The user environments and the process-wide one, if made: the one the
    // hold found, or (in the child) the one made by then.
    template <class Step>
    static void EachEnv(GSGlobalEnv* global, Step step) noexcept {
        if (global) step(*global);
        for (auto& [name, env] : UserEnvs()) step(*env);
    }

    void hold() noexcept override {
        UserMutex().lock();
        // The pointer is remembered so that the parent unlocks exactly what was locked here.
        // Another thread may still make the process-wide environment after this load, and its
        // locks would not be held.
        held_global_ = globalEnvMade.load(std::memory_order_acquire);
        EachEnv(held_global_, [](GSGlobalEnv& env) { env.HoldForFork(); });
        VRGlobalCache::HoldOwnerListsForFork();
    }
    void release_in_parent() noexcept override {
        VRGlobalCache::ReleaseOwnerListsInParent();
        EachEnv(held_global_, [](GSGlobalEnv& env) { env.ReleaseInParent(); });
        UserMutex().unlock();
    }
    void remake_in_child() noexcept override {
        VRGlobalCache::RemakeOwnerListsInChild();
        // Loaded afresh rather than taken from held_global_: an environment published after the
        // hold also needs usable locks in the child.
        EachEnv(globalEnvMade.load(std::memory_order_acquire), [](GSGlobalEnv& env) { env.RemakeInChild(); });
        // Built anew in place instead of unlocked, and last, because EachEnv has just walked the
        // table this mutex guards.
        new (&UserMutex()) std::mutex;
    }

    GSGlobalEnv* held_global_ = nullptr;
};

// Made at load, with the lock of the user environments' table.
GlobalCacheAcrossFork globalCacheAcrossFork;

}  // namespace

// Each environment has a VRQ_State of its own, which owns the cached copies; values are duplicated
// into it and freed through it.
GSGlobalEnv::GSGlobalEnv() : shards_(new Shard[kShards]) {
    VRQ_SInit(&L_);
    VRQ_SetLockForL(&L_);
}

GSGlobalEnv::~GSGlobalEnv() {
    for (size_t i = 0; i < kShards; ++i) {
        for (auto& [n, e] : shards_[i].names) {
            // DecRef with true hands back a value the caller has to free, or null when there is
            // nothing to free. This must come before VRQ_SFreeAll, since the value is freed
            // through L_.
            if (TObject* v = e->DecRef(nullptr, true)) VRQ_FreeObj(&L_, v);
        }
    }
    delete[] shards_;
    VRQ_GCCollect(&L_, 0);
    VRQ_SFreeAll(&L_);
}

GSGlobalEnv::Shard& GSGlobalEnv::ShardOf(std::string_view name) {
    return shards_[std::hash<std::string_view>{}(name) % kShards];
}

// An expired entry is reported as missing but stays in the table until RemoveTMExpired or a
// SetCache of the same name takes it out. The caller owns the returned reference.
VRGlobalCache* GSGlobalEnv::GetCache(std::string_view name) {
    Shard& s = ShardOf(name);
    std::shared_lock hold(s.lock);
    auto it = s.names.find(name);
    if (it == s.names.end() || IsExpiredNow(it->second)) return nullptr;
    // The reference is taken while the shard lock is held; otherwise a concurrent SetCache could
    // drop the table's reference between the find and this line.
    return it->second->IncRef(nullptr);
}

// A null value deletes the name. The result is 1 when an entry was added, replaced or deleted, and
// 0 when the copy failed or there was no name to delete.
int GSGlobalEnv::SetCache(std::string_view name, VRQ_State* L, const TObject* value, double expire) {
    VRGlobalCache* fresh = nullptr;
    if (value) {
        // The copy is made before any lock is taken. A reference cell is
        // followed to its value, held while it is copied.
        VRQ_State* srcL = L ? L : &L_;
        GuardGlobalCache hold(value->tag == VT_GLOBALCACHE ? static_cast<VRGlobalCache*>(value->value.p) : nullptr);
        if (value->tag == VT_GLOBALCACHE) {
            auto* other = static_cast<VRGlobalCache*>(value->value.p);
            if (!other || !other->value) return 0;
            // The value belongs to the other entry's state, so that state, not the caller's, is
            // the source of the copy.
            srcL = other->GetL();
            value = other->value;
        }
        TObject* cell = VRQ_NewObject();
        if (!cell) return 0;
        try {
            VRQ_DupObjectEx(&L_, srcL, cell, value, true);
            fresh = new VRGlobalCache(this, cell, name, expire);
        } catch (...) {
            // A failure here leaves the name table untouched, so the previous value stays in
            // force.
            VRQ_FreeObj(&L_, cell);
            return 0;
        }
    }

    TObject* dead = nullptr;
    int rc = 1;
    {
        Shard& s = ShardOf(name);
        std::unique_lock hold(s.lock);
        auto it = s.names.find(name);
        if (it != s.names.end()) {
            VRGlobalCache* old = it->second;
            // The old entry is marked before the table drops its reference, so holders that keep
            // it can find out that it was replaced.
            old->SetVersionExpired();
            old->SetRemoved();
            if (fresh)
                it->second = fresh;
            else
                s.names.erase(it);
            dead = old->DecRef(nullptr, true);
        } else if (fresh) {
            s.names.emplace(std::string(name), fresh);
        } else {
            rc = 0;
        }
    }
    // Freed after the shard lock is released, so that tearing down a large table does not hold up
    // readers of the shard.
    if (dead) VRQ_FreeObj(&L_, dead);
    return rc;
}

void GSGlobalEnv::RemoveTMExpired() {
    std::vector<TObject*> dead;
    for (size_t i = 0; i < kShards; ++i) {
        Shard& s = shards_[i];
        {
            // Most passes find nothing: look under the read lock first.
            std::shared_lock look(s.lock);
            bool any = false;
            for (auto& [n, e] : s.names) {
                if (IsExpiredNow(e)) {
                    any = true;
                    break;
                }
            }
            if (!any) continue;
        }
        // The shard was unlocked between the two looks and may have changed, so each entry is
        // tested again under the write lock.
        std::unique_lock hold(s.lock);
        for (auto it = s.names.begin(); it != s.names.end();) {
            if (!IsExpiredNow(it->second)) {
                ++it;
                continue;
            }
            if (TObject* v = it->second->DecRef(nullptr, true)) dead.push_back(v);
            it = s.names.erase(it);
        }
    }
    // The values were only collected under the locks; freeing them waits until no shard is locked.
    for (TObject* v : dead) VRQ_FreeObj(&L_, v);
}

void GSGlobalEnv::CheckRemoved() {
    // With nothing removed, the pass ends before the settings file and the memory status are read.
    if (RemovedCount() == 0) return;
    const VRGlobalCacheConfig config = LoadGlobalCacheConfig();
    VRMemoryStatus status{};
    status.length = sizeof status;
    GlobalMemoryStatus(&status);
    VRQ_CheckRemovedWith(this, config, status);
}

// Asks holders of stale entries to stop when memory is short. With the initial settings, that
// means a load above 90 percent and at most 26214400 KiB available; both must hold. An unknown
// total (0) does not end the pass.
void VRQ_CheckRemovedWith(GSGlobalEnv* env, const VRGlobalCacheConfig& config, const VRMemoryStatus& status) {
    using u128 = unsigned __int128;
    const uint64_t total = status.totalPhys;
    // Short of memory, or no status to tell.
    if (total != 0 &&
        !(status.memoryLoad > config.memoryLoadLimit && status.availPhys / 1024 <= config.memoryAvailLimit))
        return;

    // IsExpiredToError is given days: the initial 900 seconds become 900 / 86400, about 0.0104.
    const double graceDays = config.expiredSecondsCheck / 86400.0;
    std::vector<VRGlobalCache*> stale;
    u128 sum = 0;
    {
        std::lock_guard<std::mutex> hold(env->removedMutex_);
        for (VRGlobalCache* e : env->removed_) {
            // The reference keeps the entry alive once removedMutex_ is released. An entry that
            // refuses one is skipped.
            if (!e->IsExpiredToError(graceDays) || !e->TryIncRef()) continue;
            stale.push_back(e);
            sum += static_cast<uint64_t>(std::max<int64_t>(e->memsize, 0));
        }
    }
    // Stale entries must hold enough memory, by share and by size, for
    // stopping their holders to be worth it.
    auto enough = [&](u128 bytes) {
        // Multiplied in 128 bits, so large sizes cannot overflow. With the initial limits and 64
        // GiB of memory, the share asks for 3.2 GiB and the size for 16 GiB, so the size decides;
        // at 512 GiB the share asks for 25.6 GiB and decides.
        if (total != 0 && bytes * 100 < static_cast<u128>(total) * config.expiredLoadLimit) return false;
        return bytes / 1024 >= config.expiredAvailLimit;
    };
    if (!stale.empty() && enough(sum)) {
        // Largest first, so that few holders are stopped. With 64 GiB and stale entries of 10, 6
        // and 4 GiB, the sum of 20 passes; after the first stop 10 remain, below 16, and the loop
        // ends.
        std::stable_sort(stale.begin(), stale.end(),
                         [](const VRGlobalCache* a, const VRGlobalCache* b) { return a->memsize > b->memsize; });
        for (VRGlobalCache* e : stale) {
            e->StopRelated();
            sum -= static_cast<uint64_t>(std::max<int64_t>(e->memsize, 0));
            if (!enough(sum)) break;
        }
    }
    Release(stale);
}

// The shards are read one after another, so the result is not one instant of the whole table. Each
// entry carries a reference that the caller must give back through Release.
std::vector<VRGlobalCache*> GSGlobalEnv::SnapshotCurrent() {
    std::vector<VRGlobalCache*> out;
    for (size_t i = 0; i < kShards; ++i) {
        std::shared_lock hold(shards_[i].lock);
        for (auto& [n, e] : shards_[i].names) out.push_back(e->IncRef(nullptr));
    }
    // Shard order follows the hash, so sorting by name gives the list a stable order.
    std::sort(out.begin(), out.end(), [](const VRGlobalCache* a, const VRGlobalCache* b) { return a->name < b->name; });
    return out;
}

void GSGlobalEnv::GetCacheInfo(VRQ_State* L, TObject* result) {
    if (!result) return;
    std::vector<VRGlobalCache*> entries = SnapshotCurrent();
    try {
        FillList(L, result, entries);
    } catch (...) {
        // Building the list can throw; without this the snapshot's references would never be
        // dropped.
        Release(entries);
        throw;
    }
    Release(entries);
}

void GSGlobalEnv::GetRemovedCacheInfo(VRQ_State* L, TObject* result) {
    if (!result) return;
    std::vector<VRGlobalCache*> entries;
    {
        std::lock_guard<std::mutex> hold(removedMutex_);
        for (VRGlobalCache* e : removed_)
            if (e->TryIncRef()) entries.push_back(e);
    }
    try {
        FillList(L, result, entries);
    } catch (...) {
        Release(entries);
        throw;
    }
    Release(entries);
}

// Counts expired names that have not been swept yet, and adds up shards read at different moments.
size_t GSGlobalEnv::CurrentCount() {
    size_t n = 0;
    for (size_t i = 0; i < kShards; ++i) {
        std::shared_lock hold(shards_[i].lock);
        n += shards_[i].names.size();
    }
    return n;
}

size_t GSGlobalEnv::RemovedCount() {
    std::lock_guard<std::mutex> hold(removedMutex_);
    return removed_.size();
}

void GSGlobalEnv::HoldForFork() noexcept {
    // Shards in index order, then removedMutex_. Code that takes a shard lock while holding
    // removedMutex_ would break this order and could deadlock with a fork.
    for (size_t i = 0; i < kShards; ++i) shards_[i].lock.lock();
    removedMutex_.lock();
}

void GSGlobalEnv::ReleaseInParent() noexcept {
    removedMutex_.unlock();
    for (size_t i = 0; i < kShards; ++i) shards_[i].lock.unlock();
}

void GSGlobalEnv::RemakeInChild() noexcept {
    for (size_t i = 0; i < kShards; ++i) new (&shards_[i].lock) std::shared_mutex;
    new (&removedMutex_) std::mutex;
}

void GSGlobalEnv::EraseRemoved(VRGlobalCache* entry) {
    std::lock_guard<std::mutex> hold(removedMutex_);
    removed_.erase(entry);
}

// Made on first use and never deleted. The pointer is also published in globalEnvMade, so the fork
// handlers can look for the environment without creating it.
GSGlobalEnv* VRQ_GlobalEnv() {
    static GSGlobalEnv* env = [] {
        auto* made = new GSGlobalEnv;
        globalEnvMade.store(made, std::memory_order_release);
        return made;
    }();
    return env;
}

std::vector<GSGlobalEnv*> VRQ_UserGlobalEnvs() {
    std::vector<GSGlobalEnv*> out;
    std::lock_guard<std::mutex> hold(UserMutex());
    for (auto& [n, env] : UserEnvs()) out.push_back(env);
    return out;
}

// ---- C interface -------------------------------------------------------------

int VRQ_SetGlobalCache(VRQ_State* L, const char* user, const char* name, const TObject* value, double expire) {
    // Deleting (a null value) needs no state, but storing a value does.
    if (!name || (value && !L)) return 0;
    // Exceptions stop here and become 0, so none reaches a C caller.
    try {
        return EnvFor(user)->SetCache(name, L, value, expire);
    } catch (...) {
        return 0;
    }
}

int VRQ_GetGlobalCache(VRQ_State* L, const char* user, const char* name, TObject* dest, int byCopy) {
    if (!L || !name || !dest) return 0;
    GSGlobalEnv* env = EnvFor(user);
    VRGlobalCache* entry = env->GetCache(name);
    if (!entry) return 0;
    const uint8_t tag = entry->value ? entry->value->tag : static_cast<uint8_t>(VT_NIL);
    // Tables and matrices going to another state are handed over as a reference cell unless byCopy
    // is set; other values go through GetValue, and the lookup's reference is then dropped.
    if (!byCopy && L != env->GetL() && (tag == VT_TABLE || tag == VT_MATRIX || tag == VT_FMARRAY)) {
        // The reference taken by the lookup passes to dest.
        VRQ_SetTypeGlobalCache(L, dest, entry);
        return 1;
    }
    try {
        entry->GetValue(L, dest);
    } catch (...) {
        entry->DecRef(nullptr, false);
        return 0;
    }
    entry->DecRef(nullptr, false);
    return 1;
}

// Creates the environment on the first request for a user. A null user gives null here, whereas
// EnvFor turns null into the process-wide environment.
VRQ_GlobalEnvHandle VRGetGlobalCacheForUser(const char* user) {
    if (!user) return nullptr;
    std::lock_guard<std::mutex> hold(UserMutex());
    auto& envs = UserEnvs();
    auto it = envs.find(user);
    if (it == envs.end()) it = envs.emplace(user, new GSGlobalEnv).first;
    return it->second;
}

VRQ_State* VRQ_GetLFromGlobalCache(VRGlobalCache* entry) { return entry ? entry->GetL() : nullptr; }

// Takes over a reference the caller already holds; the entry's count is not raised here. L is
// recorded with the entry through IncRelatedL.
void VRQ_SetTypeGlobalCache(VRQ_State* L, TObject* value, VRGlobalCache* entry) {
    if (!value) return;
    VRQ_FreeObjectContent(L, value);
    value->tag = VT_GLOBALCACHE;
    value->value.p = entry;
    value->aux.word = 0;
    value->own = OWN_OWNED;
    if (entry) entry->IncRelatedL(L);
}

VRGlobalCache* VRQ_AsGlobalCache(const TObject* value) {
    return value && value->tag == VT_GLOBALCACHE ? static_cast<VRGlobalCache*>(value->value.p) : nullptr;
}

int VRQ_GlobalCacheCheck(const TObject* value) { return value && value->tag == VT_GLOBALCACHE ? 1 : 0; }

// Returns 1 even for a null entry, in which case dest is left as it was.
int VRQ_ValueFromGlobalCache(VRQ_State* L, VRGlobalCache* entry, TObject* dest) {
    if (entry) entry->GetValue(L, dest);
    return 1;
}

int VRQ_GlobalCacheTMExpired(VRGlobalCache* entry) { return entry && entry->IsTMExpired() ? 1 : 0; }

int VRQ_GlobalCacheExpired(VRGlobalCache* entry) { return entry && entry->IsVersionExpired() ? 1 : 0; }

void VRQ_GlobalCacheInfo(VRQ_State* L, VRGlobalCache* entry, TObject* result) {
    if (entry) entry->GetInfo(L, result, false);
}

// Lists the process-wide environment only; user environments are reached through
// VRQ_UserGlobalEnvs.
void VRQ_GlobalCacheInfoList(VRQ_State* L, TObject* result) { VRQ_GlobalEnv()->GetCacheInfo(L, result); }

void VRQ_GlobalCacheRemovedList(VRQ_State* L, TObject* result) { VRQ_GlobalEnv()->GetRemovedCacheInfo(L, result); }
