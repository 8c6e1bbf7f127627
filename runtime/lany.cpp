/*
 * Implements reference-counted native objects, the registry of type managers that create and free
 * their data, and weak references to them. Creating an object looks its manager up by name, lets
 * it build the data and wraps that data in a record with one use; dropping the last use hands the
 * data back to the same manager and cuts the weak record. An object has at most one weak record,
 * which its weak cells share and which can outlive it with a null target. The conversions at the
 * end turn strong cells into weak ones and back, taking new uses before old content is released.
 */
#include "runtime/lany.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "runtime/alloc.h"
#include "runtime/fork_held.h"
#include "runtime/vrqv2g.h"

namespace {

using AnyManRegistry = absl::flat_hash_map<std::string, _TAnyMan*>;

// Room reserved up front so that registering types does not rehash the map; more names than this
// still fit, since the map grows.
constexpr size_t kRegistryRoom = 1024;

// The registry of managers by type name and the list handed out by
// VRQ_AnyManFetchAll, filled once under the fetch lock. The fork handlers
// hold that lock across fork(): a child finds the list whole.
std::shared_ptr<AnyManRegistry> gRegistry;
std::vector<_TAnyMan*> gFetched;
ForkHeldMutex gFetchMutex{ForkHoldLevel::kTables};

std::shared_ptr<AnyManRegistry> new_registry() {
    auto r = std::make_shared<AnyManRegistry>();
    r->reserve(kRegistryRoom);
    return r;
}

// The layout of one item of a string hash: next, key, value, hash.
struct HashItemView {
    // fetchAnyMan reads items through a cast to this view, so field order and widths must match
    // the real item. With 8-byte pointers, next is at 0, key at 8, value at 16 and hash at 24.
    void* next;
    char* key;
    uint64_t value;
    uint32_t hash;
};

// Without a state, a callback or an object this does nothing, so callers need not test a null host
// pointer first.
void add_host_use(VRQ_State* L, void* object) {
    if (L && L->callback && object) L->callback(L, VRQ_CB_ADDREF, object, nullptr);
}

// A count that has reached zero is not raised again, so a finished record is never brought back.
void add_weak_use(TWeakRecord* rec) {
    if (rec && rec->uses > 0) ++rec->uses;
}

}  // namespace

// ---- Managers and registry -----------------------------------------------------

_TAnyMan* VRQ_NewAnyMan(const char* name, VRQ_AnyCreate create, VRQ_AnyFree free, VRQ_AnyMethod method,
                        VRQ_AnyOperator op, void* info) {
    // Every field is assigned below, so nothing depends on what the allocator leaves in the block.
    auto* man = static_cast<_TAnyMan*>(VRQ_Malloc(sizeof(_TAnyMan)));
    if (!man) return nullptr;
    man->name = name;
    man->create = create;
    man->free = free;
    man->op = op;
    man->method = method;
    man->info = info;
    return man;
}

void VRQ_FreeAnyMan(_TAnyMan* man) { VRQ_Free(man); }

void VRQ_GetAnyMan(_TAnyMan* man, const char** name, VRQ_AnyCreate* create, VRQ_AnyFree* free,
                   VRQ_AnyMethod* method, VRQ_AnyOperator* op, void** info) {
    if (!man) return;
    if (name) *name = man->name;
    if (create) *create = man->create;
    if (free) *free = man->free;
    if (method) *method = man->method;
    if (op) *op = man->op;
    if (info) *info = man->info;
}

void VRQ_AnyManInit() { gRegistry = new_registry(); }

void VRQ_RegisterAnyMan(const char* name, _TAnyMan* man) {
    if (!name) return;
    if (!gRegistry) VRQ_AnyManInit();
    (*gRegistry)[name] = man;
}

// The result is borrowed: the registry keeps the manager, and VRQ_AnyManCleanup frees it.
_TAnyMan* VRQ_FindAnyMan(const char* name) {
    if (!name) return nullptr;
    std::shared_ptr<AnyManRegistry> reg = gRegistry;
    if (!reg) return nullptr;
    auto it = reg->find(name);
    return it == reg->end() ? nullptr : it->second;
}

void fetchAnyMan(void*, void*, HashItem* item) {
    if (!item) return;
    const auto* view = reinterpret_cast<const HashItemView*>(item);
    gFetched.push_back(reinterpret_cast<_TAnyMan*>(static_cast<uintptr_t>(view->value)));
}

uint32_t VRQ_AnyManFetchAll(_TAnyMan*** out) {
    std::lock_guard<ForkHeldMutex> hold(gFetchMutex);
    // The registry is read only while the list is empty. Managers already appended through
    // fetchAnyMan therefore count as the list, and the registry is not added to them.
    if (gFetched.empty() && gRegistry) {
        for (const auto& entry : *gRegistry) gFetched.push_back(entry.second);
    }
    if (gFetched.empty()) {
        if (out) *out = nullptr;
        return 0;
    }
    const uint64_t count = gFetched.size();
    auto* list = static_cast<_TAnyMan**>(VRQ_Malloc(static_cast<int64_t>(count * sizeof(_TAnyMan*))));
    if (!list) {
        if (out) *out = nullptr;
        return 0;
    }
    // The caller gets a copy, so freeing or changing it leaves the kept list intact for the next
    // fetch.
    std::memcpy(list, gFetched.data(), count * sizeof(_TAnyMan*));
    // With a null out the copy is released at once, yet the count is still returned, so a caller
    // can ask for the number alone.
    if (out)
        *out = list;
    else
        VRQ_Free(list);
    return static_cast<uint32_t>(count);
}

void VRQ_AnyManCleanup() {
    // The registry is detached before its managers are freed, so a lookup made after this point
    // finds no registry instead of a freed manager.
    std::shared_ptr<AnyManRegistry> reg = std::move(gRegistry);
    gRegistry.reset();
    {
        // Later fetches must not hand out the managers freed here.
        std::lock_guard<ForkHeldMutex> hold(gFetchMutex);
        gFetched.clear();
    }
    if (!reg) return;
    // A manager registered under several names is freed once.
    absl::flat_hash_set<_TAnyMan*> freed;
    // insert reports false for a pointer seen before. If names A and B both lead to one manager,
    // the first entry frees it and the second is passed over; null entries are skipped too.
    for (const auto& entry : *reg)
        if (entry.second && freed.insert(entry.second).second) VRQ_FreeAnyMan(entry.second);
    reg->clear();
}

// ---- Native objects ------------------------------------------------------------

TAny* VRQ_NewAnyWithDataEx(VRQ_State* L, _TAnyMan* man, void* data) {
    auto* a = static_cast<TAny*>(VRQ_Malloc(sizeof(TAny)));
    if (!a) return nullptr;
    a->uses = 1;
    a->man = man;
    a->data = data;
    a->weak = nullptr;
    a->reserved = nullptr;
    vrqMemAdjust(L, VRQ_ANY_BYTES);
    return a;
}

TAny* VRQ_NewAny(VRQ_State* L, const char* typeName, TObject* args, int argc) {
    _TAnyMan* man = VRQ_FindAnyMan(typeName);
    if (!man) return nullptr;
    void* data = nullptr;
    // A type without a create operation still gets an object, with null data; null counts as
    // failure only when create was called.
    if (man->create) {
        data = man->create(L, args, argc);
        if (!data) return nullptr;
    }
    TAny* a = VRQ_NewAnyWithDataEx(L, man, data);
    // Without a record the data would be lost: give it back to its type.
    if (!a && data && man->free) man->free(L, data, VT_ANY);
    return a;
}

TAny* VRQ_NewAnyEx(VRQ_State* L, const char* typeName, TObject* args, int argc) {
    return VRQ_NewAny(L, typeName, args, argc);
}

TAny* VRQ_NewAnyWithData(VRQ_State* L, const char* typeName, void* data) {
    _TAnyMan* man = VRQ_FindAnyMan(typeName);
    if (!man) return nullptr;
    return VRQ_NewAnyWithDataEx(L, man, data);
}

TAny* VRQ_FreeAny(VRQ_State* L, TAny* a, int tag) {
    if (!a) return nullptr;
    // The count is already 0 while the manager's free operation runs, so a nested call for the
    // same object returns here and does not free it twice.
    if (a->uses < 1) return a;
    if (--a->uses > 0) return a;
    if (a->man && a->man->free && a->data) a->man->free(L, a->data, tag);
    a->data = nullptr;
    // The record itself stays, because weak cells still hold uses of it; clearing its target is
    // how they learn that the object is gone.
    if (a->weak) {
        a->weak->target = nullptr;
        a->weak = nullptr;
    }
    VRQ_Free(a);
    // The object does not store its state, so the bytes are taken off the state passed with the
    // last release.
    vrqMemAdjust(L, -VRQ_ANY_BYTES);
    return nullptr;
}

void VRQ_AnyAddRef(TAny* a) {
    if (a && a->uses > 0) ++a->uses;
}

// No use is added, so the pointer is good only while someone else holds the object. Strong cells
// keep the object in value, weak cells keep the record in aux.
TAny* VRQ_GetAny(const TObject* cell) {
    if (!cell) return nullptr;
    switch (cell->tag) {
    case VT_ANY: return static_cast<TAny*>(cell->value.p);
    case VT_WEAKANY:
    case VT_WEAKSELF: {
        auto* rec = static_cast<TWeakRecord*>(cell->aux.p);
        return rec ? rec->target : nullptr;
    }
    default: return nullptr;
    }
}

bool VRQ_AnyCheck(const TObject* cell) { return cell && cell->tag == VT_ANY; }

void* VRQ_GetDataFromAny(TAny* a) { return a ? a->data : nullptr; }

void VRQ_SetDataToAny(TAny* a, void* data) {
    if (a) a->data = data;
}

_TAnyMan* VRQ_GetAnyManFromAny(TAny* a) { return a ? a->man : nullptr; }

void VRQ_SetTypeAny(VRQ_State* L, TObject* cell, TAny* a) {
    if (!cell) return;
    // The cell may already hold a. With one use for the cell and one for the caller, this release
    // takes the count from 2 to 1, and the remaining use becomes the cell's.
    VRQ_FreeObjectContent(L, cell);
    cell->tag = VT_ANY;
    cell->value.p = a;
    cell->aux.word = 0;
    cell->own = OWN_OWNED;
}

void* VRQ_FindAnyByName(VRQ_State* L, const char* name, void* q) {
    if (!L || !L->callback) return nullptr;
    return reinterpret_cast<void*>(
        static_cast<intptr_t>(L->callback(L, VRQ_CB_FIND_ANY, const_cast<char*>(name), q)));
}

void VRQ_FreeVRQObject(VRQ_State* L, void* obj) {
    if (!obj) return;
    auto* rec = static_cast<TReleaser*>(obj);
    if (rec->release) rec->release(L, rec);
}

// ---- Weak references -------------------------------------------------------------

TWeakRecord* VRQ_NewWeakPtr(VRQ_State* L, void* object) {
    if (!object) return nullptr;
    auto* target = static_cast<TAny*>(object);
    // Two weak cells on one object share a record with uses 2, and its 32 bytes are counted once.
    if (TWeakRecord* rec = target->weak) {
        ++rec->uses;
        return rec;
    }
    auto* rec = static_cast<TWeakRecord*>(VRQ_Malloc(sizeof(TWeakRecord)));
    if (!rec) return nullptr;
    rec->uses = 1;
    rec->kind = VRQ_WEAK_KIND;
    rec->target = target;
    rec->L = L;
    target->weak = rec;
    vrqMemAdjust(L, VRQ_WEAK_BYTES);
    return rec;
}

void VRQ_FreeWeakPtr(VRQ_State* L, TWeakRecord* rec) {
    if (!rec || rec->uses < 1) return;
    if (--rec->uses > 0) return;
    // A target that died first has already set this pointer to null, so no freed object is written
    // to.
    if (rec->target && rec->kind == VRQ_WEAK_KIND) rec->target->weak = nullptr;
    // The record is counted in the state that made it.
    VRQ_State* owner = rec->L ? rec->L : L;
    VRQ_Free(rec);
    vrqMemAdjust(owner, -VRQ_WEAK_BYTES);
}

namespace {

// Overwrites dst without releasing it, so a caller that must let go of old content does so first.
// The full 64-bit value is zeroed before the pointer is stored.
void set_cell(TObject* dst, uint8_t tag, void* value, void* aux) {
    dst->tag = tag;
    dst->value.i64 = 0;
    dst->value.p = value;
    dst->aux.word = 0;
    dst->aux.p = aux;
    dst->own = OWN_OWNED;
}

void set_int_zero(TObject* dst) {
    dst->tag = VT_INT;
    dst->value.i64 = 0;
    dst->aux.word = 0;
    dst->own = OWN_OWNED;
}

}  // namespace

// Each false return comes before dst is written, so a failed call leaves it as it was.
bool VRQ_MakeWeakObject(VRQ_State* L, const TObject* src, TObject* dst) {
    if (!src || !dst) return false;
    switch (src->tag) {
    case VT_INT:
        // Only integer 0 has a weak form: 0 is copied as 0, while 5 makes the call fail.
        if (src->value.i != 0) return false;
        set_int_zero(dst);
        return true;
    case VT_NIL:
        set_cell(dst, VT_NIL, nullptr, nullptr);
        return true;
    case VT_ANY: {
        TWeakRecord* rec = VRQ_NewWeakPtr(L, src->value.p);
        if (!rec) return false;
        set_cell(dst, VT_WEAKANY, nullptr, rec);
        return true;
    }
    case VT_FUNCTION:
    case VT_SELF: {
        void* releaser = src->aux.p;
        if (!releaser || !L || !L->callback) return false;
        if (!L->callback(L, VRQ_CB_WEAK_TARGET, releaser, nullptr)) return false;
        void* target = reinterpret_cast<void*>(
            static_cast<intptr_t>(L->callback(L, VRQ_CB_WEAK_TARGET, releaser, nullptr)));
        // The record tracks the object the host names for this releaser, not the host pointer,
        // which dst keeps in value with a use of its own. That use is taken last, once nothing can
        // fail.
        TWeakRecord* rec = VRQ_NewWeakPtr(L, target);
        if (!rec) return false;
        void* host = src->value.p;
        set_cell(dst, src->tag == VT_FUNCTION ? VT_WEAKFUNCTION : VT_WEAKSELF, host, rec);
        add_host_use(L, host);
        return true;
    }
    case VT_WEAKANY: {
        auto* rec = static_cast<TWeakRecord*>(src->aux.p);
        add_weak_use(rec);
        void* value = src->value.p;
        set_cell(dst, VT_WEAKANY, value, rec);
        return true;
    }
    case VT_WEAKFUNCTION:
    case VT_WEAKSELF: {
        void* host = src->value.p;
        auto* rec = static_cast<TWeakRecord*>(src->aux.p);
        add_host_use(L, host);
        add_weak_use(rec);
        set_cell(dst, src->tag, host, rec);
        return true;
    }
    default: return false;
    }
}

// A false return leaves dst untouched, since each check comes before its content is released.
bool VRQ_GetFromWeakObject(VRQ_State* L, const TObject* weak, TObject* dst) {
    if (!weak || !dst) return false;
    switch (weak->tag) {
    case VT_INT:
        if (weak->value.i != 0) return false;
        VRQ_FreeObjectContent(L, dst);
        set_int_zero(dst);
        return true;
    case VT_NIL:
        VRQ_FreeObjectContent(L, dst);
        return true;
    case VT_FUNCTION:
    case VT_ANY:
    case VT_SELF:
        // A cell that is already strong is its own result, so copying it onto itself is skipped.
        if (dst != weak) VRQ_DupObject(L, dst, weak, true);
        return true;
    case VT_WEAKANY: {
        auto* rec = static_cast<TWeakRecord*>(weak->aux.p);
        TAny* target = rec ? rec->target : nullptr;
        if (!target) return false;
        // Take the strong use before dst lets go of what it held: dst may be
        // the weak cell itself, holding the record's last use.
        VRQ_AnyAddRef(target);
        VRQ_FreeObjectContent(L, dst);
        set_cell(dst, VT_ANY, target, nullptr);
        return true;
    }
    case VT_WEAKFUNCTION:
    case VT_WEAKSELF: {
        auto* rec = static_cast<TWeakRecord*>(weak->aux.p);
        TAny* target = rec ? rec->target : nullptr;
        if (!target) return false;
        void* host = weak->value.p;
        auto* releaser = static_cast<TReleaser*>(target->data);
        // The strong cell needs a use of both the releaser and the host object. Both are taken,
        // and host is read, before dst is released, because dst may be the weak cell that holds
        // them.
        if (releaser) ++releaser->uses;
        add_host_use(L, host);
        VRQ_FreeObjectContent(L, dst);
        set_cell(dst, weak->tag == VT_WEAKFUNCTION ? VT_FUNCTION : VT_SELF, host, releaser);
        return true;
    }
    default: return false;
    }
}
