// Life of a value cell, part one: heap cells and the release of a cell's
// content by its tag and ownership, and the release of tables.
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/block_cache.h"
#include "runtime/cache_cells.h"
#include "runtime/cell_bits.h"
#include "runtime/fixed_matrix.h"
#include "runtime/grid_compute.h"
#include "runtime/lany.h"
#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "runtime/lobject.h"
#include "runtime/ltable.h"
#include "runtime/string_hash.h"

namespace {

// Turns a cell's tag and ownership mark into the right way to give up its content. Cells freed
// with a state go through VRQ_FreeObjectContentEx, which lets release_content act only when the
// cell owns what it holds. A table value leads on to VRQ_GCFreeTable, which sends its slots back
// through the same function, so nested tables are released by recursion. Cells outside any state
// take the VRQ_FreeObjects path, which has no byte count to adjust and no host to call.
bool is_plain_number_or_nil(uint8_t tag) {
    return tag == VT_INT || tag == VT_DOUBLE || tag == VT_NIL || tag == VT_INT64;
}

void release_host_object(VRQ_State* L, void* object) {
    if (L && L->callback && object) L->callback(L, VRQ_CB_RELEASE, object, nullptr);
}

// The record's own function receives the record itself; nothing here frees the record afterwards.
void run_releaser(VRQ_State* L, void* record) {
    auto* rec = static_cast<TReleaser*>(record);
    if (rec && rec->release) rec->release(L, rec);
}

void free_expression(VRQ_State* L, int code, void* object) {
    if (L && L->callback && object) L->callback(L, code, object, nullptr);
}

// The release of an owning cell's content.
void release_content(VRQ_State* L, TObject* cell) {
    switch (cell->tag) {
    case VT_STRING:
        // A zero length means there is no block to free and nothing to subtract. The amount given
        // back is exactly aux.len, unlike a binary, which gives back one byte more than its
        // length.
        if (cell->aux.len != 0) {
            VRQ_Free(cell->value.p);
            vrqMemAdjust(L, -static_cast<int64_t>(cell->aux.len));
        }
        break;
    case VT_TABLE: VRQ_GCFreeTable(L, cell->value.h); break;
    case VT_FUNCTION:
    case VT_SELF:
        release_host_object(L, cell->value.p);
        run_releaser(L, cell->aux.p);
        break;
    case VT_GRAPH: VRQ_FreeGraph(L, static_cast<TGraph*>(cell->value.p)); break;
    case VT_GRAPHGROUP: VRQ_FreeBGraph(L, static_cast<TBIGGraph*>(cell->value.p)); break;
    case VT_BINARY: VRQ_FreeBinary(L, cell); break;
    case VT_EXPRESSION: free_expression(L, VRQ_CB_FREE_EXPRESSION, cell->value.p); break;
    case VT_EXPRESSION2: free_expression(L, VRQ_CB_FREE_EXPRESSION2, cell->value.p); break;
    case VT_ANY: VRQ_FreeAny(L, static_cast<TAny*>(cell->value.p), VT_ANY); break;
    case VT_MATRIX: VRQ_FreeMatrix(L, static_cast<TMatrix*>(cell->value.p)); break;
    case VT_GRIDCOMPUTE:
        VRQ_FreeGridCompute(L, static_cast<TGridCompute*>(cell->value.p), nullptr, nullptr);
        break;
    // For these tags the releaser record sits in value.p, whereas functions keep theirs in aux.p
    // beside the host object.
    case VT_REF:
    case VT_REF2:
        if (cell->value.p) run_releaser(L, cell->value.p);
        break;
    case VT_WSTRING:
        if (cell->aux.len > 0) {
            VRQ_Free(cell->value.p);
            // The length is in UTF-16 units and the count in bytes, so 5 units give back 10.
            vrqMemAdjust(L, -2 * static_cast<int64_t>(cell->aux.len));
        }
        break;
    case VT_GLOBALCACHE:
        cachecell::DecRef(L, static_cast<VRGlobalCache*>(cell->value.p));
        break;
    case VT_FMARRAY: VRQ_FreeFixedMatrix(L, static_cast<TFixedMatrix*>(cell->value.p)); break;
    case VT_STRINGHASH: {
        auto* h = static_cast<TStringHash*>(cell->value.p);
        // The cell lets go of the pointer before the entries are cleared, so code run by that
        // clearing finds no half-released hash through this cell. The hash itself is deleted last.
        cell->value.p = nullptr;
        VRQ_StringHashClearAndFreeObject(L, h);
        VRQ_StringHashDelete(h);
        break;
    }
    case VT_WEAKANY:
        if (cell->aux.p) VRQ_FreeWeakPtr(L, static_cast<TWeakRecord*>(cell->aux.p));
        break;
    case VT_WEAKFUNCTION:
    case VT_WEAKSELF:
        release_host_object(L, cell->value.p);
        if (cell->aux.p) VRQ_FreeWeakPtr(L, static_cast<TWeakRecord*>(cell->aux.p));
        break;
    default:
        // Interned strings live until the state's collection; numbers and
        // tags without content of their own release nothing.
        break;
    }
}

// The table a slot holds and owns, or null. Only a table owned here is sure
// to outlive the release of the slots before it.
const Hash* owned_table(const Node* n) {
    const uint8_t kt = n->key.tag;
    // The key is tested before the value, with the same three tags as the release loop, so a slot
    // that loop would skip is never followed as a table.
    if (kt != VT_INT && kt != VT_INT64 && kt != VT_LSTR) return nullptr;
    return n->val.tag == VT_TABLE && n->val.own == OWN_OWNED ? n->val.value.h : nullptr;
}

// Frees the owned blocks of a cell that lives outside any state.
void free_stateless(TObject* cell) {
    // Borrowed content is left alone. Of owned content, only string, UTF-16 string and binary
    // blocks are freed here; other tags need a state for their release.
    if (cell->own != OWN_OWNED) return;
    switch (cell->tag) {
    case VT_STRING:
    case VT_WSTRING:
        if (cell->aux.len != 0) VRQ_Free(cell->value.p);
        break;
    case VT_BINARY:
        if (cell->aux.ulen != 0 && cell->value.p) VRQ_Free(cell->value.p);
        break;
    default: break;
    }
}

}  // namespace

// ---- Creation ------------------------------------------------------------------

TObject* VRQ_NewObject() { return VRQ_NewObjects(1); }

TObject* VRQ_NewObjects(size_t n) {
    // Dividing the limit by the cell size keeps the product below from overflowing int64_t. A
    // request for no cells also gives null.
    if (n == 0 || n > static_cast<size_t>(INT64_MAX) / sizeof(TObject)) return nullptr;
    auto* cells = static_cast<TObject*>(VRQ_Malloc(static_cast<int64_t>(n * sizeof(TObject))));
    if (!cells) return nullptr;
    // Each cell is cleared before it is handed out, because a later release reads its tag and
    // ownership and must not find leftover heap bytes there.
    for (size_t i = 0; i < n; ++i) cellbits::Clear(&cells[i]);
    return cells;
}

// ---- Release -------------------------------------------------------------------

void VRQ_FreeBinary(VRQ_State* L, TObject* cell) {
    if (cell->value.p) {
        VRQ_Free(cell->value.p);
        vrqMemAdjust(L, -(static_cast<int64_t>(cell->aux.ulen) + 1));
    }
    cell->value.p = nullptr;
    cell->aux.ulen = 0;
}

void VRQ_FreeObjectContentEx(VRQ_State* L, TObject* cell, bool keep) {
    if (cell->own == OWN_OWNED) {
        // Ownership is dropped before the release, while the tag stays for release_content to
        // switch on. If a callback or releaser comes back to this same cell, it finds it borrowed
        // and does not free the content twice.
        cell->own = OWN_BORROWED;
        release_content(L, cell);
    }
    cell->tag = VT_NIL;
    // With keep, the old value and aux words stay behind under a nil tag, which suits cells about
    // to be discarded. Without it, the cell becomes an owned, zeroed nil ready for a new value.
    if (!keep) {
        cell->own = OWN_OWNED;
        cell->value.i64 = 0;
        cell->aux.word = 0;
    }
}

void VRQ_FreeObjectContent(VRQ_State* L, TObject* cell) { VRQ_FreeObjectContentEx(L, cell, false); }

void VRQ_FreeObj(VRQ_State* L, TObject* cell) {
    if (!cell) return;
    // The cell's memory goes in the next step, so resetting its words would be wasted work.
    VRQ_FreeObjectContentEx(L, cell, true);
    VRQ_Free(cell);
}

void VRQ_FreeObjectsContent(VRQ_State* L, TObject* cells, size_t n) {
    if (!cells) return;
    for (size_t i = 0; i < n; ++i) VRQ_FreeObjectContent(L, &cells[i]);
}

void VRQ_FreeObjs(VRQ_State* L, TObject* cells, size_t n) {
    if (!cells) return;
    VRQ_FreeObjectsContent(L, cells, n);
    VRQ_Free(cells);
}

void VRQ_FreeObjects(TObject* cells, size_t n) {
    if (!cells) return;
    for (size_t i = 0; i < n; ++i) free_stateless(&cells[i]);
    VRQ_Free(cells);
}

// One cell is treated as an array of one, matching how VRQ_NewObject allocates it.
void VRQ_FreeObject(TObject* cell) { VRQ_FreeObjects(cell, 1); }

void VRQ_GCFreeTable(VRQ_State* L, Hash* t) {
    if (!t) return;
    // refs counts the holders beyond the first: with refs at 2, two calls only count down and the
    // third frees the table.
    if (t->refs > 0) {
        --t->refs;
        return;
    }
    // The table's own state takes precedence over the caller's, since the byte counts and the
    // table list touched below belong to it. L serves only a table that records no state, and must
    // then not be null.
    VRQ_State* owner = t->L ? t->L : L;
    for (uint32_t i = 0; i < t->size; ++i) {
        Node* n = &t->nodes[i];
        // A table of rows: the record of a row a few slots ahead, and the
        // slots of a nearer one, are fetched while this one is released.
        if (i + 8 < t->size) __builtin_prefetch(owned_table(&t->nodes[i + 8]));
        // The two distances work in turn: the record of the table in slot 12 is requested at i =
        // 4, its slot array at i = 8, and the slot is released at i = 12. Reading ahead->nodes
        // here therefore profits from the earlier fetch.
        if (i + 4 < t->size) {
            if (const Hash* ahead = owned_table(&t->nodes[i + 4]))
                vrq_blocks::PrefetchForRead(ahead->nodes, static_cast<size_t>(ahead->size) * sizeof(Node));
        }
        uint8_t kt = n->key.tag;
        if (kt != VT_INT && kt != VT_INT64 && kt != VT_LSTR) continue;
        if (is_plain_number_or_nil(n->val.tag)) continue;
        VRQ_FreeObjectContentEx(owner, &n->val, true);
    }
    {
        // The lock is taken only after the slot loop, because nested tables released there take it
        // themselves. A list head has to move owner->tables; any other table is bridged by joining
        // its neighbours. This must precede VRQ_FreeHash, as the links are read from the table.
        TGuardForL guard(owner, lgsMutex);
        if (owner->tables == t) {
            owner->tables = t->nextTable;
            if (t->nextTable) t->nextTable->prevTable = nullptr;
        } else {
            if (t->prevTable) t->prevTable->nextTable = t->nextTable;
            if (t->nextTable) t->nextTable->prevTable = t->prevTable;
        }
    }
    VRQ_FreeHash(owner, t);
}

void VRQ_GCCheck(VRQ_State*) {}
