// Changing the kind of a value cell, and making graphs from tables.
#include <cstring>

#include "runtime/lgraph.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/lvalue_internal.h"

namespace {

// Turns a cell into another kind and builds graph cells from tables. VRQ_SetType reads the old
// number before it releases the cell, then either stores it converted or has make_empty_cell
// supply empty content. A number carries over only to another number kind; from anything else the
// new content starts at zero or empty. The two encoders obtain an empty graph through VRQ_SetType
// and then fill it.
void put_double(TObject* cell, double v) {
    cell->tag = VT_DOUBLE;
    cell->value.d = v;
    cell->own = OWN_OWNED;
}

// Gives a released (nil) cell the empty content of the kind. Kinds that live
// in a state stay nil without one.
void make_empty_cell(VRQ_State* L, TObject* cell, int type) {
    switch (type) {
    case VT_STRING: VRQ_SetStringEx(L, cell, "", 0); return;
    case VT_WSTRING: VRQ_SetWStringEx(L, cell, u"", 0); return;
    case VT_TABLE:
        if (L) VRQ_ForceTable(L, cell, 4);
        return;
    // The interned kind starts as a single space, not as an empty text.
    case VT_LSTR: VRQ_SetStringIndex(L, cell, " "); return;
    case VT_GRAPH:
        if (!L) return;
        // The tag follows the pointer, so the cell is not marked as a graph before one exists.
        cell->value.p = VRQ_NewGraph(L, nullptr, 0);
        cell->tag = VT_GRAPH;
        return;
    case VT_GRAPHGROUP:
        if (!L) return;
        cell->value.p = VRQ_NewBGraph(L);
        cell->tag = VT_GRAPHGROUP;
        return;
    case VT_BINARY:
        cell->tag = VT_BINARY;
        cell->value.p = nullptr;
        cell->aux.ulen = 0;
        return;
    // Other kinds get just the tag; the payload stays as the release left it.
    default: cell->tag = static_cast<uint8_t>(type); return;
    }
}

}  // namespace

void VRQ_SetType(VRQ_State* L, TObject* cell, int type) {
    if (!cell) return;
    // Has to precede the equal-kind return below, which would otherwise skip it for a table.
    if (type == VT_TABLE && cell->tag == VT_TABLE) VRQ_StaticToVariable(L, cell);
    const int from = cell->tag;
    if (from == type) return;

    if (from == VT_DOUBLE) {
        // This request has its own code, so the equality test above does not catch it.
        if (type == VRQ_TYPE_AS_DOUBLE) return;
        const double x = cell->value.d;
        VRQ_FreeObjectContent(L, cell);
        // Rounds before truncating, with halves going to the even neighbour: 2.5 gives 2, 3.5
        // gives 4.
        if (type == VT_INT) return VRQ_SetInt(L, cell, lvalue::TruncInt32(VRQ_Round(x)));
        if (type == VT_INT64) return VRQ_SetInt64(L, cell, lvalue::TruncInt64(VRQ_Round(x)));
        return make_empty_cell(L, cell, type);
    }

    // Both widths are read now because the release discards them; from later picks the valid one.
    const int32_t i32 = cell->value.i;
    const int64_t i64 = cell->value.i64;
    VRQ_FreeObjectContent(L, cell);
    switch (type) {
    // A 64-bit value keeps its low 32 bits, so 4294967303 becomes 7.
    case VT_INT: return VRQ_SetInt(L, cell, from == VT_INT64 ? static_cast<int32_t>(i64) : 0);
    case VT_INT64: return VRQ_SetInt64(L, cell, from == VT_INT ? i32 : 0);
    case VT_DOUBLE:
    case VRQ_TYPE_AS_DOUBLE:
        return put_double(cell, from == VT_INT ? i32 : from == VT_INT64 ? static_cast<double>(i64) : 0.0);
    default: return make_empty_cell(L, cell, type);
    }
}

void VRQ_EncodeGraph(VRQ_State* L, TObject* cell, uint32_t style, const char* name, Hash* data, Hash* prop) {
    if (!cell || !L) return;
    // Needed although VRQ_SetType releases too: on a cell that is already a graph it returns at
    // once, and the old graph would be filled again.
    VRQ_FreeObjectContent(L, cell);
    VRQ_SetType(L, cell, VT_GRAPH);
    auto* g = static_cast<TGraph*>(cell->value.p);
    if (!g) return;
    g->style = style;
    if (name) {
        // As strncpy: a name of 32 bytes or more fills the field without a
        // terminator.
        size_t n = strnlen(name, sizeof g->name);
        // Zeroing the whole field ends a shorter name, since the copy brings no terminator along.
        std::memset(g->name, 0, sizeof g->name);
        std::memcpy(g->name, name, n);
    }
    // The graph has its own tables and takes in the content; the caller's table is not attached to
    // it.
    if (data) VRQ_DupHash(L, g->data, data);
    if (prop) VRQ_DupHash(L, g->prop, prop);
}

void VRQ_EncodeGroupGraph(VRQ_State* L, TObject* cell, Hash* data, Hash* prop) {
    if (!cell || !L) return;
    // As in VRQ_EncodeGraph, an existing group would otherwise be kept and reused.
    VRQ_FreeObjectContent(L, cell);
    VRQ_SetType(L, cell, VT_GRAPHGROUP);
    auto* g = static_cast<TBIGGraph*>(cell->value.p);
    if (!g) return;
    if (data) VRQ_DupHash(L, g->data, data);
    if (prop) VRQ_DupHash(L, g->prop, prop);
}
