// Renaming the keys of tables by mapping tables.
//
// A rename moves each renamed entry's value cell whole into a work table
// under its new name, then puts the work table's entries back. String keys
// renamed to strings keep their place in the insertion order: the position
// each one left is recorded, kept current while other string keys leave, and
// taken again by its new name. The whole mapping is checked first, so a
// refused rename changes nothing.
#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/table_reshape.h"
#include "runtime/value_stream.h"

namespace {

// The entries of a map in the order renames run: string keys in index
// order, then integer keys in slot order.
std::vector<Node*> map_entries(Hash* map) {
    std::vector<Node*> out;
    out.reserve(static_cast<size_t>(map->count));
    for (uint32_t i = 0; i < map->strCount; ++i) out.push_back(map->strIndex[i]);
    for (uint32_t i = 0; i < map->size; ++i) {
        Node* n = &map->nodes[i];
        if (n->key.tag == VT_INT || n->key.tag == VT_INT64) out.push_back(n);
    }
    return out;
}

bool usable_name(uint8_t tag) {
    return tag == VT_NIL || tag == VT_INT || tag == VT_DOUBLE || tag == VT_STRING || tag == VT_INT64 ||
           tag == VT_FMREF;
}

bool present(VRQ_State* L, Hash* t, const TObject* key) { return VRQ_HashGet(L, t, key) != VRQ_GetGlobalNilObj(); }

// A table released at the end of a scope.
struct WorkTable {
    VRQ_State* L;
    Hash* t;
    ~WorkTable() {
        if (t) VRQ_GCFreeTable(L, t);
    }
};

// Every new name is of a usable kind, and no two present keys get one name.
bool check_map(VRQ_State* L, Hash* t, const std::vector<Node*>& entries, uint32_t size) {
    WorkTable targets{L, VRQ_NewHash(L, size)};
    for (const Node* n : entries) {
        const TObject* v = &n->val;
        if (!usable_name(v->tag)) return false;
        if (v->tag == VT_NIL || !present(L, t, &n->key)) continue;
        TObject* mark = VRQ_HashSet(L, targets.t, v);
        if (mark->tag != VT_NIL) return false;
        VRQ_SetInt(L, mark, 1);
    }
    return true;
}

// Recorded string positions above pos move down by one: a key before them
// left the index.
void lower_above(std::vector<uint32_t>& positions, size_t from, uint32_t pos) {
    for (size_t i = from; i < positions.size(); ++i)
        if (positions[i] > pos) --positions[i];
}

// Removes key from t; for a string key the recorded positions above the one
// it had move down.
void remove_key(VRQ_State* L, Hash* t, const TObject* key, std::vector<uint32_t>& positions, size_t from) {
    const bool isString = VRQ_NodeFromValue(VRQ_HashGet(L, t, key))->key.tag == VT_LSTR;
    uint32_t pos = 0;
    if (VRQ_DeleteIndex(L, t, key, &pos) && isString) lower_above(positions, from, pos);
}

// Moves the newest string key of t to position p of the index.
void place_string_key(Hash* t, uint32_t p) {
    const uint32_t last = t->strCount - 1;
    p = std::min(p, last);
    Node* n = t->strIndex[last];
    std::memmove(&t->strIndex[p + 1], &t->strIndex[p], (last - p) * sizeof(Node*));
    t->strIndex[p] = n;
    for (uint32_t i = p; i <= last; ++i) t->strIndex[i]->key.aux.ulen = i;
}

bool reindex2(VRQ_State* L, Hash* t, Hash* map) {
    if (t->locks) {
        vrqp_error(L, "reindex locked");
        return false;
    }
    const std::vector<Node*> entries = map_entries(map);
    if (!check_map(L, t, entries, map->size)) return false;

    WorkTable moved{L, VRQ_NewHash(L, map->size)};
    WorkTable seen{L, VRQ_NewHash(L, map->size)};
    std::vector<uint32_t> positions;
    for (Node* e : entries) {
        const TObject* k = &e->key;
        const TObject* v = &e->val;
        if (v->tag == VT_NIL) {
            if (present(L, t, k)) remove_key(L, t, k, positions, 0);
            continue;
        }
        TObject* from = VRQ_HashGet(L, t, k);
        if (from == VRQ_GetGlobalNilObj()) continue;
        Node* node = VRQ_NodeFromValue(from);
        const bool wasString = node->key.tag == VT_LSTR;
        TObject* to = VRQ_HashSet(L, moved.t, v);
        std::memcpy(static_cast<void*>(to), from, sizeof(TObject));
        from->tag = VT_NIL;
        from->own = OWN_OWNED;
        uint32_t pos = 0;
        VRQ_DeleteNode(L, t, node, &pos, -1);
        if (wasString) {
            lower_above(positions, 0, pos);
            if (v->tag == VT_STRING) positions.push_back(pos);
            if (k->tag == VT_LSTR) VRQ_SetInt(L, VRQ_HashSet(L, seen.t, v), 1);
        }
    }

    size_t next = 0;  // the next recorded position to take
    for (Node* e : map_entries(moved.t)) {
        const TObject* key = &e->key;
        if (present(L, t, key)) remove_key(L, t, key, positions, next);
        TObject* to = VRQ_HashSet(L, t, key);
        std::memcpy(static_cast<void*>(to), &e->val, sizeof(TObject));
        e->val.tag = VT_NIL;
        e->val.own = OWN_OWNED;
        if (key->tag != VT_LSTR || VRQ_HashGet(L, seen.t, key)->tag == VT_NIL || next >= positions.size()) continue;
        const uint32_t p = positions[next++];
        place_string_key(t, p);
        for (size_t i = next; i < positions.size(); ++i)
            if (positions[i] >= p) ++positions[i];
    }
    return true;
}

// A table that holds the mapping in its tree is renamed by a copy of the
// mapping, so the renames cannot change the mapping under way.
bool reindex_with(VRQ_State* L, Hash* t, Hash* map) {
    if (map != t && !VRQ_IsChildHash(t, map->nodes)) return reindex2(L, t, map);
    WorkTable copy{L, VRQ_NewHash(L, map->size)};
    VRQ_DupHash(L, copy.t, map);
    return reindex2(L, t, copy.t);
}

bool reindex(VRQ_State* L, Hash* t, const TObject* maps, int depth, int level) {
    if (depth <= 0) return true;
    if (level >= VRQ_GetMaxStreamDepth()) return false;
    if (t->locks) {
        vrqp_error(L, "reindex locked");
        return false;
    }
    TObject* first = const_cast<TObject*>(&maps[0]);
    if (first->tag == VT_GLOBALCACHE) first = VRQ_GetObjectRef(first);
    if (!first) return false;
    if (first->tag != VT_NIL) {
        if (first->tag != VT_TABLE || !first->value.h) return false;
        if (!reindex_with(L, t, first->value.h)) return false;
    }
    if (depth < 2) return true;
    for (uint32_t i = 0; i < t->size; ++i) {
        Node* n = &t->nodes[i];
        if (n->key.tag == VT_NIL) continue;
        TObject* v = &n->val;
        if (v->tag != VT_TABLE && !(v->tag == VT_GLOBALCACHE && VRQ_GetObjectRef(v) &&
                                     VRQ_GetObjectRef(v)->tag == VT_TABLE))
            continue;
        VRQ_StaticToVariable(L, v);
        if (v->tag != VT_TABLE || !v->value.h) continue;
        if (!reindex(L, v->value.h, maps + 1, depth - 1, level + 1)) return false;
    }
    return true;
}

}  // namespace

bool VRQ_Reindex2(VRQ_State* L, Hash* t, Hash* map) {
    if (!t || !map) return false;
    return reindex_with(L, t, map);
}

bool VRQ_Reindex(VRQ_State* L, Hash* t, const TObject* maps, int depth) {
    if (!t || (depth > 0 && !maps)) return false;
    return reindex(L, t, maps, depth, 0);
}
