// Graphs, matrices and native objects seen through the value access layer.
#include <cstring>

#include "runtime/lany.h"
#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "runtime/lvalue_access.h"

// Opens up graphs, graph groups, matrices and native objects held in cells. Each function checks
// the kind of the cell and that an object is there before it casts, and on failure leaves the
// output arguments unwritten. What it hands out are pointers into the live object, so the caller
// does not own them.
int VRQ_GetGraph(const TObject* cell, Hash** data, Hash** prop, char** name, uint32_t* style) {
    if (!cell || cell->tag != VT_GRAPH || !cell->value.p) return 0;
    auto* g = static_cast<TGraph*>(cell->value.p);
    if (data) *data = g->data;
    if (prop) *prop = g->prop;
    if (name) *name = g->name;
    if (style) *style = g->style;
    return 1;
}

int VRQ_GetGraphGroup(const TObject* cell, Hash** data, Hash** prop) {
    if (!cell || cell->tag != VT_GRAPHGROUP || !cell->value.p) return 0;
    auto* g = static_cast<TBIGGraph*>(cell->value.p);
    if (data) *data = g->data;
    if (prop) *prop = g->prop;
    return 1;
}

uint32_t VRQ_Matrix_GetSize(VRQ_State* L, const TObject* cell, uint32_t* cols, TObject** cells) {
    // A matrix may have 0 rows, so failure needs a value of its own.
    if (!cell || cell->tag != VT_MATRIX || !cell->value.p) return 0xFFFFFFFFu;
    auto* m = static_cast<TMatrix*>(cell->value.p);
    if (cols) *cols = static_cast<uint32_t>(m->cols);
    if (cells) *cells = m->cells;
    return static_cast<uint32_t>(m->rows);
}

TObject* VRQ_Matrix_Get2(VRQ_State* L, const TObject* cell, int row, int col) {
    if (!cell || cell->tag != VT_MATRIX || !cell->value.p) return nullptr;
    auto* m = static_cast<TMatrix*>(cell->value.p);
    if (row < 0 || row >= m->rows || col < 0 || col >= m->cols || !m->cells) return nullptr;
    // The first cols entries of the block come before row 0 and are skipped: with 4 columns, row
    // 0, column 2 is entry 6. Widening row first keeps the product from overflowing an int.
    return m->cells + (int64_t{row} + 1) * m->cols + col;
}

int VRQ_isVRQClass(TObject* cell, const char* className, void** data) {
    if (!VRQ_AnyCheck(cell)) return 0;
    TAny* a = VRQ_GetAny(cell);
    if (!a || !a->man) return 0;
    const char* name = a->man->name;
    // Equal pointers settle the match without comparing text; strcmp runs only when both names are
    // non-null.
    if (name != className && (!name || !className || std::strcmp(name, className) != 0)) return 0;
    if (data) *data = a->data;
    return 1;
}
