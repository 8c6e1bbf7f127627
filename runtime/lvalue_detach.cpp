// Detaching shared values before they are changed: cached values, tables
// and typed arrays that others hold too, and shared constants become the
// cell's own copies.
#include <cstring>

#include "runtime/lvalue_access.h"
#include "runtime/ltable.h"
#include "runtime/cache_cells.h"


int VRQ_HashToVariable(VRQ_State* L, TObject* cell) {
    if (!cell || cell->tag != VT_TABLE) return 0;
    Hash* t = cell->value.h;
    if (!t || t->L != L || VRQ_HashCheckRefs(t) == 0) return 0;
    if (cell->own == OWN_OWNED && t->refs > 0) --t->refs;
    Hash* copy = VRQ_NewHashFromHash(L, t);
    VRQ_DupNewHashFromHash(L, t, copy);
    cell->value.h = copy;
    cell->own = OWN_OWNED;
    return 1;
}

int VRQ_StaticToVariable(VRQ_State* L, TObject* cell) {
    if (!cell) return 0;
    int changed = cachecell::ToVariable(L, cell);
    if (cell->tag == VT_TABLE)
        changed |= VRQ_HashToVariable(L, cell);
    else if (cell->tag == VT_FMARRAY)
        changed |= VRQ_FixedMatrixToVariable(L, cell);
    if (cell->own == OWN_CONST) {
        // Copy from a borrowed view; the cell itself must not release the
        // shared content when the copy overwrites it.
        TObject view;
        std::memcpy(static_cast<void*>(&view), cell, sizeof(TObject));
        view.own = OWN_BORROWED;
        cell->own = OWN_BORROWED;
        VRQ_DupObject(L, cell, &view, true);
        changed = 1;
    }
    return changed;
}
