/*
 * Builds and releases graph and graph-group records, each owning two tables. Construction makes
 * the record, then the tables, and undoes the finished steps if a table throws, so the caller gets
 * a whole record or an exception. The state's memory count gains the record's size only after
 * that, so the failure paths have no record bytes to take back.
 */
#include "runtime/lgraph.h"

#include <cstring>

#include "runtime/alloc.h"
#include "runtime/ltable.h"

namespace {

constexpr uint32_t kGraphTableHint = 4;

// Two new tables of L; the first is released again when the second fails.
void new_table_pair(VRQ_State* L, Hash*& prop, Hash*& data) {
    prop = VRQ_NewHash(L, kGraphTableHint);
    try {
        data = VRQ_NewHash(L, kGraphTableHint);
    } catch (...) {
        VRQ_GCFreeTable(L, prop);
        prop = nullptr;
        throw;
    }
}

}  // namespace

TGraph* VRQ_NewGraph(VRQ_State* L, const char* name, uint32_t style) {
    // A zero-filled record: the name's unused bytes stay zero.
    auto* g = static_cast<TGraph*>(VRQ_Realloc(L, nullptr, sizeof(TGraph)));
    g->style = style;
    if (name) {
        // A 40-character name keeps its first 31 characters; byte 32 is never written and stays
        // zero as the terminator.
        size_t n = strnlen(name, VRQ_GRAPH_NAME_MAX);
        std::memcpy(g->name, name, n);
    }
    try {
        new_table_pair(L, g->prop, g->data);
    } catch (...) {
        VRQ_Free(g);
        throw;
    }
    vrqMemAdjust(L, VRQ_GRAPH_BYTES);
    return g;
}

TBIGGraph* VRQ_NewBGraph(VRQ_State* L) {
    auto* g = static_cast<TBIGGraph*>(VRQ_Realloc(L, nullptr, sizeof(TBIGGraph)));
    try {
        new_table_pair(L, g->prop, g->data);
    } catch (...) {
        VRQ_Free(g);
        throw;
    }
    vrqMemAdjust(L, VRQ_BGRAPH_BYTES);
    return g;
}

void VRQ_FreeGraph(VRQ_State* L, TGraph* g) {
    if (!g) return;
    VRQ_GCFreeTable(L, g->prop);
    VRQ_GCFreeTable(L, g->data);
    VRQ_Free(g);
    vrqMemAdjust(L, -VRQ_GRAPH_BYTES);
}

void VRQ_FreeBGraph(VRQ_State* L, TBIGGraph* g) {
    if (!g) return;
    VRQ_GCFreeTable(L, g->prop);
    VRQ_GCFreeTable(L, g->data);
    VRQ_Free(g);
    vrqMemAdjust(L, -VRQ_BGRAPH_BYTES);
}
