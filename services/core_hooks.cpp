// What the services give the value core when they are loaded: the sink of
// the runtime's log (the daily log file under the data directory, VRQ::log2)
// and the global cache's answers about the cells that refer to its entries
// (runtime/cache_cells.h). A constructor of the highest priority fills both
// before the program's ordinary static initialisers run, so no record and
// no cache cell comes before them.
//
// A program that links the services as a static library keeps this object
// through the link option the library passes on to it (its CMakeLists.txt
// names pyvrq_fill_core_hooks); the module takes every object anyway.
#include "runtime/cache_cells.h"
#include "runtime/runtime_log.h"
#include "services/global_cache.h"
#include "services/vrq.h"

namespace {

TObject* CachedValue(VRGlobalCache* entry) { return entry->value; }

constexpr VRQ_CacheCellHooks kCacheCellHooks{
    VRQ_GlobalCacheIncRef, VRQ_GlobalCacheDecRef, CachedValue, VRQ_GetLFromGlobalCache, VRQ_CacheToVariable,
};

}  // namespace

extern "C" __attribute__((constructor(101))) void pyvrq_fill_core_hooks() {
    SetRuntimeLogSink(&VRQ::log2);
    VRQ_SetCacheCellHooks(&kCacheCellHooks);
}
