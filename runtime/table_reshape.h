// Flattening a tree of tables into its leaf values, spreading a flat list
// of values into nested tables by a list of dimensions, and renaming the
// keys of a table (and of the tables nested in it) by mapping tables.
//
// Recursive walks stop at the stream codec's depth limit
// (VRQ_GetMaxStreamDepth) and at a table that reaches itself, so a cycle
// fails instead of overflowing the stack. A rename is checked over the whole
// mapping before any key moves, so a refused rename changes nothing. Used by
// one thread at a time, like the tables.
#pragma once

#ifdef __cplusplus
#include <vector>
#endif

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

struct Hash;
VRQ_C_STRUCT(Hash)

#ifdef __cplusplus
// Appends the value cells of t in iteration order; a value that is a table
// (or a global-cache reference to one) is walked in its place, depth first.
// False when the walk met a table on its own path or went deeper than the
// depth limit; out then holds the cells met before. C++ linkage: out is a
// std::vector.
VRQ_API bool VRQ_HashToVector(VRQ_State* L, Hash* t, std::vector<TObject*>& out);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// Deep copies of the leaves of src spread into dst: under 0, 1, 2, ... with
// ndims 0, else by the dimensions (VRQ_Reshape2). Entries written before a
// failure stay in dst.
VRQ_API bool VRQ_Reshape(VRQ_State* L, Hash* src, Hash* dst, const TObject* dims, int ndims);

// Spreads deep copies of n values into dst by ndims dimension cells,
// outermost first. A dimension is a count (int32, double, int64, or a typed
// array element) or a table whose entries 0 .. size-1 name the keys of that
// level. The count of values must divide evenly at every level and equal the
// last dimension.
VRQ_API bool VRQ_Reshape2(VRQ_State* L, TObject** values, int n, Hash* dst, const TObject* dims, int ndims);

// Renames the keys of t by maps[0] and, with depth >= 2, the keys of the
// tables nested in t by maps[1], ... (a nil map leaves a level as it is).
// A locked table is reported ("reindex locked") and fails.
VRQ_API bool VRQ_Reindex(VRQ_State* L, Hash* t, const TObject* maps, int depth);

// Renames the keys of t: the key K becomes the map's value under K (nil
// removes K). A string key renamed to a string keeps its place. Fails,
// changing nothing, when a new name is of a kind other than number or text,
// or when two present keys would get one name.
VRQ_API bool VRQ_Reindex2(VRQ_State* L, Hash* t, Hash* map);

VRQ_EXTERN_C_END
