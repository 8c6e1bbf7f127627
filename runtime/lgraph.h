// Graph records: a graph (tag 8) with a style, a short name and two tables,
// and a graph group (tag 9) with two tables. Both belong to the state that
// made them and count their record size in its memBytes.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

struct Hash;
VRQ_C_STRUCT(Hash)

struct TGraph;
VRQ_C_STRUCT(TGraph)
struct TBIGGraph;
VRQ_C_STRUCT(TBIGGraph)

#ifdef __cplusplus
// Longest graph name kept, without its NUL.
inline constexpr size_t VRQ_GRAPH_NAME_MAX = 31;

// A graph, counted as 56 bytes. The name field's bytes after the text are
// always zero.
struct TGraph {
    uint32_t style;
    char name[32];
    Hash* prop;  // properties
    Hash* data;  // data
};

// A graph group, counted as 16 bytes.
struct TBIGGraph {
    Hash* prop;
    Hash* data;
};

static_assert(offsetof(TGraph, name) == 4 && offsetof(TGraph, prop) == 40 && sizeof(TGraph) == 56);
static_assert(sizeof(TBIGGraph) == 16);

inline constexpr int64_t VRQ_GRAPH_BYTES = 56;
inline constexpr int64_t VRQ_BGRAPH_BYTES = 16;
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// A new graph: at most 31 characters of name (null gives the empty name) and
// two new tables of hint 4. Allocation failures throw VRQ_EXC_ALLOC.
VRQ_API TGraph* VRQ_NewGraph(VRQ_State* L, const char* name, uint32_t style);
// A new graph group with two new tables of hint 4.
VRQ_API TBIGGraph* VRQ_NewBGraph(VRQ_State* L);
// Release both tables (one holder each) and the record; null does nothing.
VRQ_API void VRQ_FreeGraph(VRQ_State* L, TGraph* g);
VRQ_API void VRQ_FreeBGraph(VRQ_State* L, TBIGGraph* g);

VRQ_EXTERN_C_END
