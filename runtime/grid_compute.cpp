/*
 * Creates counted records for values worked out on demand, and frees each at its last use. A
 * descriptor supplies the specifics: init sets up the record, compute produces the value and
 * release cleans up. Reading a cell replaces its reference to the record with the result.
 */
#include "runtime/grid_compute.h"

#include <cstring>

#include "runtime/alloc.h"

TGridCompute* VRQ_NewGridCompute(VRQ_State* L, const GridDescriptor* d) {
    auto* rec = static_cast<TGridCompute*>(VRQ_Realloc(L, nullptr, sizeof(TGridCompute)));
    vrqMemAdjust(L, kGridComputeBytes);
    rec->L = L;
    if (d && d->init) d->init(L, rec);
    rec->desc = d;
    return rec;
}

TGridCompute* VRQ_FreeGridCompute(VRQ_State* L, TGridCompute* rec, void* a, void* b) {
    if (!rec) return nullptr;
    if (rec->uses < 1) return rec;
    // With two uses, the first call leaves 1 and returns the record; the second reaches 0 and
    // frees it.
    if (--rec->uses > 0) return rec;
    if (rec->desc && rec->desc->release) rec->desc->release(L, rec, a, b);
    VRQ_Free(rec);
    vrqMemAdjust(L, -kGridComputeBytes);
    return nullptr;
}

void VRQ_CalcGridCompute(TObject* cell) {
    if (!cell || cell->tag != VT_GRIDCOMPUTE) return;
    auto* rec = static_cast<TGridCompute*>(cell->value.p);
    if (!rec || !rec->desc || !rec->desc->compute) return;
    VRQ_State* L = rec->L;
    // Computing into a scratch cell leaves the original intact on failure, so a later read can try
    // again.
    TObject work;
    int32_t code = 0;
    char* errText = nullptr;
    const int32_t ok = rec->desc->compute(L, rec, &work, 1, &code, &errText);
    VRQ_Free(errText);
    if (ok) {
        // Releasing the cell's old content drops its use of the record.
        VRQ_DupObject(L, cell, &work, false);
    } else {
        VRQ_FreeObjectContent(L, &work);
    }
}

void VRQ_PeekGrid(VRQ_State*, TObject*, bool) {}
