// Estimated sizes of cached values, for the reclaim thread's memory check.
// Nesting deeper than the stream codec's limit is not counted, so a table
// that holds itself ends the walk.
#include <cstring>

#include "runtime/fixed_matrix.h"
#include "runtime/grid_compute.h"
#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "runtime/ltable.h"
#include "runtime/value_stream.h"
#include "services/global_cache.h"

namespace {

// Declared ahead because CellSize and HashSize call each other.
int64_t HashSize(const Hash* t, int depth);

// Values are not remembered between visits, so a table reachable by two paths is counted twice.
int64_t CellSize(const TObject* v, int depth) {
    if (!v || depth > VRQ_GetMaxStreamDepth()) return 0;
    const void* p = v->value.p;
    switch (v->tag) {
    case VT_STRING: {
        const int32_t len = v->aux.len;
        // A positive length is used as it stands. Otherwise the text is measured and its
        // terminator added: "abc" with length 0 gives 4.
        if (len > 0) return len;
        return v->value.s ? static_cast<int64_t>(std::strlen(v->value.s)) + 1 : 0;
    }
    case VT_TABLE: return HashSize(v->value.h, depth + 1);
    case VT_GRAPH: {
        if (!p) return 0;
        auto* g = static_cast<const TGraph*>(p);
        return HashSize(g->prop, depth + 1) + HashSize(g->data, depth + 1) + VRQ_GRAPH_BYTES;
    }
    case VT_GRAPHGROUP: {
        if (!p) return 0;
        auto* g = static_cast<const TBIGGraph*>(p);
        return HashSize(g->prop, depth + 1) + HashSize(g->data, depth + 1) + VRQ_BGRAPH_BYTES;
    }
    case VT_BINARY: return static_cast<int64_t>(v->aux.ulen) + 17;
    case VT_MATRIX: {
        if (!p) return 0;
        auto* m = static_cast<const TMatrix*>(p);
        int64_t n = static_cast<int64_t>(m->size) + 57;
        if (m->cells && m->rows >= 0 && m->cols > 0) {
            // Rows of cells plus the column-name row, as far as the block holds them.
            const uint64_t cells = (static_cast<uint64_t>(m->rows) + 1) * static_cast<uint64_t>(m->cols);
            // Caps the walk at what the block can hold, whatever rows and cols say. With 3 rows
            // and 2 columns, (3 + 1) * 2 = 8 cells are wanted, but a block with room for 6 yields
            // 6.
            const uint64_t fit = m->size / sizeof(TObject);
            for (uint64_t i = 0; i < cells && i < fit; ++i) n += CellSize(&m->cells[i], depth + 1);
        }
        return n + HashSize(m->colIndex, depth + 1);
    }
    case VT_GRIDCOMPUTE: return p ? kGridComputeBytes : 0;
    case VT_WSTRING: {
        const int32_t len = v->aux.len;
        // Two bytes a unit: length 5 gives 10, while an unmeasured two-unit text gives 2 * (2 + 1)
        // = 6.
        if (len > 0) return 2 * static_cast<int64_t>(len);
        if (!v->value.ws) return 0;
        int64_t units = 0;
        while (v->value.ws[units]) ++units;
        return 2 * (units + 1);
    }
    case VT_FMARRAY: {
        if (!p) return 0;
        auto* f = static_cast<const TFixedMatrix*>(p);
        int64_t n = 80 + 8 * (static_cast<int64_t>(f->ndims) - 1);
        // The size is added only for an array without a parent; one with a parent counts just the
        // header figure, 96 for 3 dimensions.
        if (!f->parent) n += static_cast<int64_t>(f->size);
        return n;
    }
    default: return 0;
    }
}

int64_t HashSize(const Hash* t, int depth) {
    if (!t) return 0;
    // The table's own storage: size 4 and strCapacity 8 give 128 + 176 + 64 = 368.
    int64_t n = 128 + 44 * static_cast<int64_t>(t->size) + 8 * static_cast<int64_t>(t->strCapacity);
    // Past the depth limit the table's own storage still counts, but its values are not visited,
    // which is where a table that holds itself stops.
    if (depth > VRQ_GetMaxStreamDepth() || !t->nodes) return n;
    for (uint32_t i = 0; i < t->size; ++i) {
        const Node* node = &t->nodes[i];
        // Nodes with a nil key add nothing beyond their share of the storage above. Depth is
        // passed on unchanged, as CellSize adds the level when it enters a container.
        if (node->key.tag != VT_NIL) n += CellSize(&node->val, depth);
    }
    return n;
}

}  // namespace

int64_t VRQ_CalcMemSize(const TObject* value) { return CellSize(value, 0); }

int64_t VRQ_CalcHashMemSize(const Hash* table) { return HashSize(table, 0); }
