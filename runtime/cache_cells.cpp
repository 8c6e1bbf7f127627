/*
 * Forwards the value core's operations on global-cache entries to an installed table of functions,
 * with a neutral result whenever the table, the entry or a matching cell is absent.
 */
#include "runtime/cache_cells.h"

#include <atomic>

namespace {

std::atomic<const VRQ_CacheCellHooks*> g_hooks{nullptr};

// The acquire load pairs with the release half of the exchange below, so a thread that sees the
// pointer also sees the table contents written before it was installed.
const VRQ_CacheCellHooks* Hooks() { return g_hooks.load(std::memory_order_acquire); }

}  // namespace

const VRQ_CacheCellHooks* VRQ_SetCacheCellHooks(const VRQ_CacheCellHooks* hooks) {
    return g_hooks.exchange(hooks, std::memory_order_acq_rel);
}

namespace cachecell {

VRGlobalCache* IncRef(VRQ_State* L, VRGlobalCache* entry) {
    const VRQ_CacheCellHooks* hooks = Hooks();
    return entry && hooks ? hooks->incRef(L, entry) : entry;
}

void DecRef(VRQ_State* L, VRGlobalCache* entry) {
    const VRQ_CacheCellHooks* hooks = Hooks();
    if (entry && hooks) hooks->decRef(L, entry, 0);
}

TObject* Value(VRGlobalCache* entry) {
    const VRQ_CacheCellHooks* hooks = Hooks();
    return entry && hooks ? hooks->value(entry) : nullptr;
}

VRQ_State* Owner(VRGlobalCache* entry) {
    const VRQ_CacheCellHooks* hooks = Hooks();
    return entry && hooks ? hooks->owner(entry) : nullptr;
}

int ToVariable(VRQ_State* L, TObject* cell) {
    const VRQ_CacheCellHooks* hooks = Hooks();
    return cell && cell->tag == VT_GLOBALCACHE && cell->value.p && hooks ? hooks->toVariable(L, cell) : 0;
}

}  // namespace cachecell
