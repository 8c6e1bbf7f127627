// Typed arrays seen through the value access layer: the element an element
// reference designates, and the detaching of shared arrays and views.
#include "runtime/fixed_matrix.h"
#include "runtime/lvalue_access.h"
#include "runtime/lvalue_internal.h"

namespace lvalue {

bool FmElementOf(const TObject* cell, FmElement* out) {
    TFixedMatrix* fm = nullptr;
    uint32_t depth = 0;
    uint64_t offset = 0;
    if (!VRQ_FMGetRef(cell, fm, depth, offset) || !fm || depth != fm->ndims) return false;
    const uint64_t width = vrqFMElementSize(fm->type);
    if (offset > fm->size || fm->size - offset < width) return false;
    uint8_t* p = VRQ_FMGetBufferByOffset(fm, offset);
    if (!p) return false;
    out->ptr = p;
    out->type = fm->type;
    return true;
}

}  // namespace lvalue

int VRQ_FixedMatrixToVariable(VRQ_State* L, TObject* cell) {
    if (!cell || cell->tag != VT_FMARRAY) return 0;
    auto* fm = static_cast<TFixedMatrix*>(cell->value.p);
    if (!fm || (!fm->parent && VRQ_FixedMatrixCheckRefs(fm) == 0)) return 0;
    TFixedMatrix* copy = VRQ_CreateFixedMatrixFromFixedMatrix(L, fm);
    if (!copy) throw VRQ_EXC_ALLOC;
    VRQ_FreeObjectContent(L, cell);
    cell->tag = VT_FMARRAY;
    cell->value.p = copy;
    cell->own = OWN_OWNED;
    return 1;
}
