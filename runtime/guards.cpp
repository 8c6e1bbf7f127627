/*
 * Destructors that give back cells, blocks, streams, graphs and counted holds when a scope ends. A
 * hold pairs lock with release on the same state, and both skip a table or matrix that state does
 * not own. GuardHash keeps one hold, while GuardHashs keeps a growing array of them and releases
 * them in the order they were added.
 */
#include "runtime/guards.h"

#include <climits>
#include <new>

#include "runtime/alloc.h"
#include "runtime/cache_cells.h"
#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "runtime/ltable.h"
#include "runtime/stream_registry.h"

GuardTObject::~GuardTObject() {
    if (!cell_) return;
    if (freeCell_)
        VRQ_FreeObj(L_, cell_);
    else
        VRQ_FreeObjectContent(L_, cell_);
}

GuardFree::~GuardFree() {
    if (block_) VRQ_Free(block_);
}

GuardFreePtr::~GuardFreePtr() {
    // The slot is read only now, so a block stored after construction is the one freed, and a slot
    // set to null frees nothing.
    if (slot_ && *slot_) VRQ_Free(*slot_);
}

GuardVRQStream::~GuardVRQStream() {
    if (handle_) VRQ_DelStrm(static_cast<TStream*>(handle_));
}

GuardGraph::~GuardGraph() {
    if (big_)
        VRQ_FreeBGraph(L_, static_cast<TBIGGraph*>(record_));
    else
        VRQ_FreeGraph(L_, static_cast<TGraph*>(record_));
}

// ---- Holds --------------------------------------------------------------------

void GuardHashValue::guard() {
    // With the flag set, a later release also lowers the lock count raised here.
    lock_ = 1;
    if (!object_) return;
    if (type_ == GUARD_TABLE)
        ++static_cast<Hash*>(object_)->locks;
    else if (type_ == GUARD_MATRIX)
        ++static_cast<TMatrix*>(object_)->locks;
}

void GuardHashValue::unguard() {
    // Clearing the flag keeps release from lowering the lock count a second time.
    lock_ = 0;
    if (!object_) return;
    if (type_ == GUARD_TABLE)
        --static_cast<Hash*>(object_)->locks;
    else if (type_ == GUARD_MATRIX)
        --static_cast<TMatrix*>(object_)->locks;
}

void GuardHashValue::lock(VRQ_State* L) {
    if (!object_) return;
    switch (type_) {
    case GUARD_TABLE: {
        auto* t = static_cast<Hash*>(object_);
        if (t->L != L) return;
        ++t->refs;
        if (lock_) ++t->locks;
        return;
    }
    case GUARD_MATRIX: {
        auto* m = static_cast<TMatrix*>(object_);
        if (m->owner != L) return;
        ++m->refs;
        if (lock_) ++m->locks;
        return;
    }
    case GUARD_GLOBALCACHE: cachecell::IncRef(L, static_cast<VRGlobalCache*>(object_)); return;
    default: return;
    }
}

void GuardHashValue::release(VRQ_State* L) {
    if (!object_) return;
    switch (type_) {
    case GUARD_TABLE: {
        auto* t = static_cast<Hash*>(object_);
        if (t->L != L) return;
        if (lock_ && t->locks > 0) --t->locks;
        // The count excludes one holder, so 0 still means somebody holds the table. From refs 0,
        // lock gives 1 and its release gives 0 without freeing; one more release frees the table.
        if (t->refs > 0)
            --t->refs;
        else
            VRQ_GCFreeTable(L, t);
        return;
    }
    case GUARD_MATRIX: {
        auto* m = static_cast<TMatrix*>(object_);
        if (m->owner != L) return;
        if (lock_ && m->locks > 0) --m->locks;
        if (m->refs > 0)
            --m->refs;
        else
            VRQ_FreeMatrix(L, m);
        return;
    }
    case GUARD_GLOBALCACHE: cachecell::DecRef(L, static_cast<VRGlobalCache*>(object_)); return;
    default: return;
    }
}

GuardHash::GuardHash(VRQ_State* L, void* object, int type, bool lock) : L_(L), hold_(object, type, lock) {
    hold_.lock(L_);
}

GuardHash::~GuardHash() { hold_.release(L_); }

GuardHashs::GuardHashs(VRQ_State* L, int capacity) : L_(L), capacity_(capacity > 0 ? capacity : 0) {
    if (capacity_ > 0) {
        entries_ = static_cast<GuardHashValue*>(
            VRQ_Malloc(static_cast<int64_t>(capacity_) * static_cast<int64_t>(sizeof(GuardHashValue))));
        // Capacity 0 makes the first Add allocate, instead of writing through a null array.
        if (!entries_) capacity_ = 0;
    }
}

GuardHashs::~GuardHashs() {
    for (int32_t i = 0; i < count_; ++i) entries_[i].release(L_);
    VRQ_Free(entries_);
}

void GuardHashs::Add(void* object, int type, bool lock) {
    if (count_ == capacity_) {
        // The list keeps its holds when it cannot grow.
        int64_t room = capacity_ > 0 ? int64_t{capacity_} * 2 : 1;
        // Room goes 0, 1, 2, 4 and so on. It is computed in 64 bits, so doubling 2^30 gives 2^31,
        // which is caught here before it could overflow the 32-bit capacity.
        if (room > INT_MAX) throw VRQ_EXC_ALLOC;
        auto* grown = static_cast<GuardHashValue*>(
            VRQ_Realloc2(entries_, static_cast<size_t>(room) * sizeof(GuardHashValue)));
        if (!grown) throw VRQ_EXC_ALLOC;
        entries_ = grown;
        capacity_ = static_cast<int32_t>(room);
    }
    GuardHashValue* e = new (&entries_[count_]) GuardHashValue(object, type, lock);
    // Counting the entry is what makes the destructor release it.
    ++count_;
    e->lock(L_);
}
