// Table flattening, reshaping and reindexing.
#include "runtime/table_reshape.h"

#include <algorithm>
#include <cstring>

#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/lvalue_internal.h"
#include "runtime/value_stream.h"

namespace {

// The table a value stands for: its own, or a global-cache reference's.
Hash* reshape_table_of(TObject* v) {
    if (v->tag == VT_GLOBALCACHE) v = VRQ_GetObjectRef(v);
    return v && v->tag == VT_TABLE ? v->value.h : nullptr;
}

// Depth-first walk; path holds the tables from the root to the current one.
bool flatten(Hash* t, std::vector<TObject*>& out, std::vector<const Hash*>& path, int limit) {
    // path.size() is the depth of the current table's parents. With a limit of 3, the root and two
    // levels below it pass, and a fourth level fails the walk.
    if (static_cast<int>(path.size()) >= limit) return false;
    // Only tables on the current path count as a cycle. A table reached through two siblings is
    // allowed, and its leaves are listed twice, because the pop at the end takes it off the path.
    if (std::find(path.begin(), path.end(), t) != path.end()) return false;
    path.push_back(t);
    for (Node* n = VRQ_HashGetFirstNode(t); n; n = VRQ_HashGetNextNode(t, n)) {
        TObject* v = &n->val;
        if (Hash* inner = reshape_table_of(v)) {
            if (!flatten(inner, out, path, limit)) return false;
        } else {
            // The list holds pointers to the live cells, not copies, so the tables must not change
            // while it is in use.
            out.push_back(v);
        }
    }
    path.pop_back();
    return true;
}

// The size a dimension cell gives; false for a cell that gives none.
bool dimension_size(TObject* dim, int64_t& size, Hash*& keys) {
    // A null keys tells the caller that the level is numbered from 0; otherwise the dimension is a
    // table whose entries name the level, and its length is the size.
    keys = nullptr;
    switch (dim->tag) {
    case VT_INT: size = dim->value.i; return true;
    case VT_DOUBLE: size = lvalue::TruncInt64(lvalue::Nudge(dim->value.d)); return true;
    case VT_INT64: size = dim->value.i64; return true;
    case VT_TABLE:
    case VT_GLOBALCACHE:
        keys = reshape_table_of(dim);
        if (!keys) return false;
        size = VRQ_HashGetN64(keys);
        return true;
    case VT_FMREF: {
        lvalue::FmElement e;
        if (!lvalue::FmElementOf(dim, &e)) return false;
        if (e.type == 1) {
            double d;
            // Copying the bytes out puts no alignment demand on the element's address.
            std::memcpy(&d, e.ptr, sizeof d);
            size = lvalue::TruncInt64(d);
        } else if (e.type == 18 || e.type == 20) {
            std::memcpy(&size, e.ptr, sizeof size);
        } else if (e.type == 0) {
            int32_t i;
            std::memcpy(&i, e.ptr, sizeof i);
            size = i;
        } else {
            return false;
        }
        return true;
    }
    default: return false;
    }
}

// Any other kind of key in a dimension table, nil included, fails the reshape.
bool usable_level_key(uint8_t tag) {
    return tag == VT_INT || tag == VT_DOUBLE || tag == VT_STRING || tag == VT_LSTR || tag == VT_INT64 ||
           tag == VT_WSTRING;
}

// Splits the values into d equal runs and hands each to the next dimension. Six values with
// dimensions 2 and 3 give per = 3: entry 0 takes values 0 to 2 and entry 1 takes 3 to 5, so the
// last dimension varies fastest. A failure part way leaves the entries already written in dst.
bool reshape(VRQ_State* L, TObject** values, int64_t n, Hash* dst, const TObject* dims, int ndims) {
    int64_t d = 0;
    Hash* keys = nullptr;
    if (!dimension_size(const_cast<TObject*>(&dims[0]), d, keys)) return false;
    // The last dimension must use up its run exactly, so the product of all dimensions has to
    // equal the number of values.
    if (ndims == 1 && n != d) return false;
    // d above n could only pass with no values at all, and would make d
    // empty tables before failing at the last level.
    if (d < 1 || d > n || n % d != 0) return false;
    const int64_t per = n / d;
    for (int64_t i = 0; i < d; ++i) {
        TObject* entry;
        if (keys) {
            const TObject* key = VRQ_HashGetInt64(keys, i);
            if (!usable_level_key(key->tag)) return false;
            // A named entry must be new to dst, which also refuses a name repeated in keys. A
            // numbered entry may already exist and is overwritten.
            if (VRQ_HashGet(L, dst, key) != VRQ_GetGlobalNilObj()) return false;
            entry = VRQ_HashSet(L, dst, key);
        } else {
            entry = VRQ_HashSetInt64(L, dst, i);
        }
        if (ndims == 1) {
            VRQ_DupObject(L, entry, values[i], true);
            continue;
        }
        // A numbered entry may hold an old value, so its content is released before the cell
        // becomes a table. The size asked for is capped at 1 << 20, however long the run is.
        VRQ_FreeObjectContent(L, entry);
        VRQ_ForceTable(L, entry, static_cast<uint32_t>(std::min<int64_t>(per, 1 << 20)));
        if (!reshape(L, values + i * per, per, entry->value.h, dims + 1, ndims - 1)) return false;
    }
    return true;
}

}  // namespace

// Leaves are appended to out. When the walk fails, those found so far remain there.
bool VRQ_HashToVector(VRQ_State*, Hash* t, std::vector<TObject*>& out) {
    if (!t) return true;
    std::vector<const Hash*> path;
    return flatten(t, out, path, VRQ_GetMaxStreamDepth());
}

bool VRQ_Reshape2(VRQ_State* L, TObject** values, int n, Hash* dst, const TObject* dims, int ndims) {
    if (!dst || !dims || ndims < 1 || n < 0 || (n > 0 && !values)) return false;
    if (ndims > VRQ_GetMaxStreamDepth()) return false;
    return reshape(L, values, n, dst, dims, ndims);
}

bool VRQ_Reshape(VRQ_State* L, Hash* src, Hash* dst, const TObject* dims, int ndims) {
    // Zero dimensions is valid here, unlike in VRQ_Reshape2: the leaves are then stored flat under
    // 0, 1, 2 and so on.
    if (!src || !dst || ndims < 0) return false;
    std::vector<TObject*> leaves;
    std::vector<const Hash*> path;
    if (!flatten(src, leaves, path, VRQ_GetMaxStreamDepth())) return false;
    // VRQ_Reshape2 takes its count as an int, so a longer list would not survive the cast below.
    if (leaves.size() > static_cast<size_t>(INT32_MAX)) return false;

    // Writing into dst must not move the cells being read: when dst lies in
    // src's tree the leaves are copied aside first.
    TObject* aside = nullptr;
    if (VRQ_IsChildHash(src, dst->nodes) || src == dst) {
        // At least one cell is requested even for no leaves, and the same count is passed again
        // when the copies are freed.
        aside = VRQ_NewObjects(std::max<size_t>(leaves.size(), 1));
        if (!aside) throw VRQ_EXC_ALLOC;
        for (size_t i = 0; i < leaves.size(); ++i) {
            VRQ_DupObject(L, &aside[i], leaves[i], true);
            // From here on the list points at the copies, so filling dst cannot disturb what is
            // read.
            leaves[i] = &aside[i];
        }
    }
    bool ok = true;
    try {
        if (ndims == 0) {
            for (size_t i = 0; i < leaves.size(); ++i)
                VRQ_DupObject(L, VRQ_HashSetInt64(L, dst, static_cast<int64_t>(i)), leaves[i], true);
        } else {
            ok = VRQ_Reshape2(L, leaves.data(), static_cast<int>(leaves.size()), dst, dims, ndims);
        }
    } catch (...) {
        // An exception while dst is being filled still releases the copies before it goes on to
        // the caller.
        if (aside) VRQ_FreeObjs(L, aside, std::max<size_t>(leaves.size(), 1));
        throw;
    }
    if (aside) VRQ_FreeObjs(L, aside, std::max<size_t>(leaves.size(), 1));
    return ok;
}
