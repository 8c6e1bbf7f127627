// Cells of tag 26 (VT_GLOBALCACHE): a value cell that refers to an entry of
// the process-wide global cache instead of holding a value. The value core
// releases, copies, compares and writes such cells, but the cache itself
// stands above it (services/global_cache.h): it fills this table of
// functions when it is loaded, and the core reaches the entry only through
// it. Only the cache makes tag-26 cells, so a program without the cache has
// none; should one turn up before the table is filled, it is treated as a
// cell that refers to nothing (no reference is taken or dropped, it has no
// value and no owner, and it stays as it is).
//
// Threads: the cache fills the table from a static initialiser, before any
// cell can refer to it; every use reads the table with one atomic load.
#pragma once

#include "runtime/lobject.h"

class VRGlobalCache;

struct VRQ_CacheCellHooks {
    // One more reference held by state L; the entry.
    VRGlobalCache* (*incRef)(VRQ_State* L, VRGlobalCache* entry);
    // Drops a reference held by L; with takeValue the last one hands back
    // the cached cell (the caller frees it), else null.
    TObject* (*decRef)(VRQ_State* L, VRGlobalCache* entry, int takeValue);
    // The cached cell (null when the entry holds none) and the state that
    // owns it.
    TObject* (*value)(VRGlobalCache* entry);
    VRQ_State* (*owner)(VRGlobalCache* entry);
    // Replaces the reference of a tag-26 cell by a private copy of the
    // cached value in L: 1; any other cell is left alone: 0.
    int (*toVariable)(VRQ_State* L, TObject* cell);
};

// Installs the table (null: none); it must live as long as the process.
// Returns the previous one.
const VRQ_CacheCellHooks* VRQ_SetCacheCellHooks(const VRQ_CacheCellHooks* hooks);

// What the value core calls; each is null-safe for the entry.
namespace cachecell {

VRGlobalCache* IncRef(VRQ_State* L, VRGlobalCache* entry);
void DecRef(VRQ_State* L, VRGlobalCache* entry);
TObject* Value(VRGlobalCache* entry);
VRQ_State* Owner(VRGlobalCache* entry);
int ToVariable(VRQ_State* L, TObject* cell);

}  // namespace cachecell
