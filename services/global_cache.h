// The process-wide shared-value cache. A language state stores a value under
// a name; the cache keeps its own deep copy in a state of its own
// (GSGlobalEnv). Other states read it back as a private copy or, for tables
// and matrices, as a value cell of tag 26 that points at the entry
// (VRGlobalCache) without copying. Entries count their references across
// states: a replaced or deleted entry stays alive (in the environment's
// removed set) while references remain. There is one process-wide
// environment and, on request, one per user name; both live until the
// process ends.
//
// Threads: any. Lock order: a name-table shard's read-write lock, then the
// environment's removed-set mutex, then an entry's owner mutex. Values are
// copied and freed outside every lock, and no host callback (the code-42
// stop request, user-name lookups, the release of host objects inside a
// freed value) is made while one of the cache's locks is held: the entries
// concerned are snapshotted with a reference each, and called after.
//
// The reclaim thread ("cache reclaim", started once by InitReclaimThread from
// the kernel initialisation) wakes every second: it drops time-expired
// entries of every environment and, when the machine is short of memory,
// asks the states still holding stale entries of the process-wide
// environment to stop (host callback code 42). It ends on the runtime's exit
// hooks, on StopReclaimThread or at unload.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

#ifdef __cplusplus
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class GSGlobalEnv;
struct VRGlobalCacheConfig;
struct VRMemoryStatus;

// Host callback code of a stop request: the state holds a stale cache entry
// and the machine is short of memory.
inline constexpr int VRQ_CB_STOP_FOR_CACHE = 42;

// Aligned to a cache line: entries read by different threads share none.
class alignas(64) VRGlobalCache {
public:
    // A new entry with one reference, holding value: a heap cell (from
    // VRQ_NewObject) whose content belongs to owner. The entry takes the cell.
    VRGlobalCache(VRQ_State* owner, TObject* value);
    // An entry of env named name, created now, expiring at expire (a VRQ
    // date-time; 0 or less: never); memsize is estimated from value.
    VRGlobalCache(GSGlobalEnv* env, TObject* value, std::string_view name, double expire);
    VRGlobalCache(const VRGlobalCache&) = delete;
    VRGlobalCache& operator=(const VRGlobalCache&) = delete;

    // One more reference, held by state L (null: no state recorded).
    VRGlobalCache* IncRef(VRQ_State* L);
    // One more reference unless the count already reached 0 (the entry is
    // being destroyed): for walks over sets that may hold dying entries.
    bool TryIncRef();
    // Records one more (or one fewer) use by L without touching the count.
    void IncRelatedL(VRQ_State* L);
    void DecRelatedL(VRQ_State* L);
    // Drops a reference of state L. The last one destroys the entry: with
    // takeValue the cached cell is detached and returned (the caller frees it
    // with VRQ_FreeObj on the owner state), otherwise it is freed and null is
    // returned. Null is also returned while the entry lives.
    TObject* DecRef(VRQ_State* L, bool takeValue);
    // The state that owns the entry's value.
    VRQ_INLINE_API VRQ_State* GetL() const { return L; }
    // A deep copy of the value into dest (freed first), owned by L.
    void GetValue(VRQ_State* L, TObject* dest);
    // Makes result a table of L with the entry's "name", "memsize", "refs",
    // "tmexpired", "createtm", "endtm", "expired", "expiredtm" and, with
    // withOwners, "owners" (user names of the holding states).
    void GetInfo(VRQ_State* L, TObject* result, bool withOwners);

    // Puts the entry into its environment's removed set (once).
    void SetRemoved();
    void SetVersionExpired();
    VRQ_INLINE_API bool IsVersionExpired() const { return versionExpired.load(std::memory_order_acquire); }
    bool IsTMExpired() const;
    // Stale for longer than graceDays: replaced or deleted, or past its
    // expire time, that long ago.
    bool IsExpiredToError(double graceDays) const;
    // Sends the stop request (callback code 42) to every state holding the
    // entry. Called without any cache lock held.
    void StopRelated();

    // References held by state L, and the holding states in address order.
    int UsesBy(VRQ_State* L);
    std::vector<VRQ_State*> Owners();
    // Entries alive in the process (for tests and diagnostics).
    static int64_t LiveCount();

    // Read by the value model in this order: the count, the owner state and
    // the cached cell.
    std::atomic<uint64_t> refs;
    VRQ_State* const L;
    TObject* value;

    GSGlobalEnv* const env;
    const std::string name;
    const double createTime;
    const double expireTime;
    int64_t memsize;
    std::atomic<bool> versionExpired{false};
    std::atomic<double> versionExpiredTime{0};
    std::atomic<bool> removed{false};

private:
    ~VRGlobalCache();

    std::mutex ownersMutex_;
    std::vector<std::pair<VRQ_State*, int>> owners_;  // uses per state, by address
};

// One cache environment: a shared language state that owns the cached
// values and the name table (names are case-sensitive, compared bytewise).
class GSGlobalEnv {
public:
    GSGlobalEnv();
    // Destroy an environment only when no reference to its entries is left
    // outside it: current entries are dropped, then the state is freed.
    ~GSGlobalEnv();
    GSGlobalEnv(const GSGlobalEnv&) = delete;
    GSGlobalEnv& operator=(const GSGlobalEnv&) = delete;

    operator VRQ_State*() { return &L_; }
    VRQ_INLINE_API VRQ_State* GetL() { return &L_; }

    // The current entry of name with one reference taken for the caller, or
    // null (absent, or its expire time is past).
    VRGlobalCache* GetCache(std::string_view name);
    // Stores a deep copy of value (from L) under name, replacing the current
    // entry; a null value deletes the name. 1 when stored or deleted, 0 when
    // there was nothing to delete or the copy failed.
    int SetCache(std::string_view name, VRQ_State* L, const TObject* value, double expire);
    VRQ_INLINE_API int DeleteCache(std::string_view name) { return SetCache(name, nullptr, nullptr, 0); }

    // Drops the entries whose expire time is past from the name table.
    void RemoveTMExpired();
    // Under memory pressure asks the holders of stale removed entries to stop
    // (see the .cpp); reads [Global Cache] and the memory status first.
    void CheckRemoved();

    // Lists the current entries in name order (keys 0, 1, ...), each with
    // its owners; and the removed entries in the set's order.
    void GetCacheInfo(VRQ_State* L, TObject* result);
    void GetRemovedCacheInfo(VRQ_State* L, TObject* result);

    // Number of current and of removed entries.
    size_t CurrentCount();
    size_t RemovedCount();

private:
    friend class VRGlobalCache;
    friend void VRQ_CheckRemovedWith(GSGlobalEnv*, const struct VRGlobalCacheConfig&, const struct VRMemoryStatus&);
    struct Shard;
    static constexpr size_t kShards = 64;

    Shard& ShardOf(std::string_view name);
    // Takes a reference on every current entry, sorted by name.
    std::vector<VRGlobalCache*> SnapshotCurrent();
    void EraseRemoved(VRGlobalCache* entry);

    VRQ_State L_{};
    Shard* shards_;
    std::mutex removedMutex_;
    std::set<VRGlobalCache*> removed_;  // replaced or deleted entries still referenced
};

// The process-wide environment; created on first use, never destroyed (tag-26
// cells of thread-local states may outlive every static destructor).
GSGlobalEnv* VRQ_GlobalEnv();
// The per-user environments made so far.
std::vector<GSGlobalEnv*> VRQ_UserGlobalEnvs();

// The memory-check step of GSGlobalEnv::CheckRemoved with the settings and
// the memory status given (for tests).
void VRQ_CheckRemovedWith(GSGlobalEnv* env, const VRGlobalCacheConfig& config, const VRMemoryStatus& status);

typedef GSGlobalEnv* VRQ_GlobalEnvHandle;
#else
typedef struct VRGlobalCache VRGlobalCache;
typedef struct GSGlobalEnv* VRQ_GlobalEnvHandle;
#endif

VRQ_EXTERN_C_BEGIN

// The owner state of the entry a tag-26 cell points at; null for other cells.
VRQ_API VRQ_State* VRQ_GetLFromGlobalCacheObj(const TObject* cell);
VRQ_API VRGlobalCache* VRQ_GlobalCacheIncRef(VRQ_State* L, VRGlobalCache* entry);
VRQ_API TObject* VRQ_GlobalCacheDecRef(VRQ_State* L, VRGlobalCache* entry, int takeValue);
// For a tag-26 cell: replaces the reference by a private copy of the cached
// value in L and returns 1. Other cells are left alone: 0.
VRQ_API int VRQ_CacheToVariable(VRQ_State* L, TObject* cell);

// Stores a copy of value under name in the user's environment (user null:
// the process-wide one); a null value deletes the name. expire is an
// absolute VRQ date-time, 0 or less for none. 1 on success, 0 when a deleted
// name did not exist or the arguments are unusable.
VRQ_API int VRQ_SetGlobalCache(VRQ_State* L, const char* user, const char* name, const TObject* value,
                               double expire);
// 1 with dest filled when name is present and not expired, else 0. Without
// byCopy a table or matrix read by another state than the cache's own comes
// back as a tag-26 reference; everything else is a private copy.
VRQ_API int VRQ_GetGlobalCache(VRQ_State* L, const char* user, const char* name, TObject* dest, int byCopy);
// The user's environment, created on first use (null user: null).
VRQ_API VRQ_GlobalEnvHandle VRGetGlobalCacheForUser(const char* user);
VRQ_API VRQ_State* VRQ_GetLFromGlobalCache(VRGlobalCache* entry);
// Makes value a tag-26 cell of L pointing at entry (its content freed
// first); the reference the caller holds passes to the cell.
VRQ_API void VRQ_SetTypeGlobalCache(VRQ_State* L, TObject* value, VRGlobalCache* entry);
VRQ_API VRGlobalCache* VRQ_AsGlobalCache(const TObject* value);
VRQ_API int VRQ_GlobalCacheCheck(const TObject* value);
VRQ_API int VRQ_ValueFromGlobalCache(VRQ_State* L, VRGlobalCache* entry, TObject* dest);
VRQ_API int VRQ_GlobalCacheTMExpired(VRGlobalCache* entry);
VRQ_API int VRQ_GlobalCacheExpired(VRGlobalCache* entry);
VRQ_API void VRQ_GlobalCacheInfo(VRQ_State* L, VRGlobalCache* entry, TObject* result);
// The process-wide environment's current and removed entries.
VRQ_API void VRQ_GlobalCacheInfoList(VRQ_State* L, TObject* result);
VRQ_API void VRQ_GlobalCacheRemovedList(VRQ_State* L, TObject* result);

// Estimated bytes of a value and of a table with its values.
VRQ_API int64_t VRQ_CalcMemSize(const TObject* value);
VRQ_API int64_t VRQ_CalcHashMemSize(const Hash* table);

// Starts the reclaim thread once per process and registers its stop with the
// runtime's exit hooks. StopReclaimThread sets it ending and joins it (once).
VRQ_API void InitReclaimThread(void);
VRQ_API void StopReclaimThread(void);
// Completed passes of the reclaim thread (for tests and diagnostics).
VRQ_API uint64_t VRQ_GlobalCacheReclaimPasses(void);

VRQ_EXTERN_C_END

#ifdef __cplusplus

// A reference to an entry for a scope (null allowed); the last one
// destroys the entry.
class GuardGlobalCache {
public:
    VRQ_INLINE_API explicit GuardGlobalCache(VRGlobalCache* entry, VRQ_State* L = nullptr) : entry_(entry), L_(L) {
        if (entry_) entry_->IncRef(L_);
    }
    VRQ_INLINE_API ~GuardGlobalCache() {
        if (entry_) entry_->DecRef(L_, false);
    }
    GuardGlobalCache(const GuardGlobalCache&) = delete;
    GuardGlobalCache& operator=(const GuardGlobalCache&) = delete;

private:
    VRGlobalCache* entry_;
    VRQ_State* L_;
};
#endif
