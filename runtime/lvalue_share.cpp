// Life of a value cell, part three: copies that share tables and typed arrays
// by reference where that is safe, and the containment test that keeps a
// table from becoming its own member.
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "runtime/cell_bits.h"
#include "runtime/fixed_matrix.h"
#include "runtime/guards.h"
#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "runtime/lobject.h"
#include "runtime/ltable.h"

namespace {

bool inside(const void* p, const void* begin, uint64_t bytes) {
    auto a = reinterpret_cast<uintptr_t>(begin);
    auto x = reinterpret_cast<uintptr_t>(p);
    return begin && x >= a && x - a < bytes;
}

// Walks the containers reachable from a table or matrix, each once (shared
// tables may form cycles), looking for the one whose storage holds p.
class ChildSearch {
public:
    explicit ChildSearch(const void* p) : p_(p) {}

    bool inTable(const Hash* t) {
        push(VT_TABLE, t);
        return run();
    }
    bool inMatrix(const TMatrix* m) {
        push(VT_MATRIX, m);
        return run();
    }

private:
    struct Item {
        uint8_t tag;
        const void* object;
    };

    void push(uint8_t tag, const void* object) {
        if (object && seen_.insert(object).second) todo_.push_back({tag, object});
    }

    // Queues what a value holds that may contain cells.
    void pushValue(const TObject* v) {
        switch (v->tag) {
        case VT_TABLE: push(VT_TABLE, v->value.h); break;
        case VT_MATRIX: push(VT_MATRIX, v->value.p); break;
        case VT_GRAPH:
            if (auto* g = static_cast<const TGraph*>(v->value.p)) {
                push(VT_TABLE, g->data);
                push(VT_TABLE, g->prop);
            }
            break;
        case VT_GRAPHGROUP:
            if (auto* g = static_cast<const TBIGGraph*>(v->value.p)) {
                push(VT_TABLE, g->data);
                push(VT_TABLE, g->prop);
            }
            break;
        default: break;
        }
    }

    bool table(const Hash* t) {
        if (t->count == 0) return false;
        if (inside(p_, t->nodes, uint64_t{t->size} * sizeof(Node))) return true;
        if (t->count == t->strCount) {
            for (uint32_t i = 0; i < t->strCount; ++i) pushValue(&t->strIndex[i]->val);
        } else {
            for (uint32_t i = 0; i < t->size; ++i)
                if (t->nodes[i].key.tag != VT_NIL) pushValue(&t->nodes[i].val);
        }
        return false;
    }

    bool matrix(const TMatrix* m) {
        if (inside(p_, m->cells, m->size)) return true;
        if (!m->cells || m->rows <= 0 || m->cols <= 0) return false;
        const uint64_t cols = static_cast<uint64_t>(m->cols);
        uint64_t end = (static_cast<uint64_t>(m->rows) + 1) * cols;
        if (end > m->size / sizeof(TObject)) end = m->size / sizeof(TObject);
        for (uint64_t i = cols; i < end; ++i) pushValue(&m->cells[i]);
        return false;
    }

    bool run() {
        while (!todo_.empty()) {
            Item it = todo_.back();
            todo_.pop_back();
            bool found = it.tag == VT_TABLE ? table(static_cast<const Hash*>(it.object))
                                            : matrix(static_cast<const TMatrix*>(it.object));
            if (found) return true;
        }
        return false;
    }

    const void* p_;
    absl::flat_hash_set<const void*> seen_;
    std::vector<Item> todo_;
};

// Makes dst hold one more reference to the table or typed array of src.
void share(VRQ_State* L, TObject* dst, const TObject* src) {
    // The reference is taken before dst lets go: dst may hold the same object.
    if (src->tag == VT_TABLE)
        ++src->value.h->refs;
    else
        ++static_cast<TFixedMatrix*>(src->value.p)->refs;
    const uint8_t tag = src->tag;
    void* object = src->value.p;
    VRQ_FreeObjectContent(L, dst);
    dst->tag = tag;
    dst->value.p = object;
    dst->own = OWN_OWNED;
}

}  // namespace

bool VRQ_IsChildHash(const Hash* t, const void* p) { return t && ChildSearch(p).inTable(t); }

bool VRQ_IsChildMatrix(const TMatrix* m, const void* p) { return m && ChildSearch(p).inMatrix(m); }

bool VRQ_IsChild(const TObject* cell, const void* p, bool deep) {
    if (!cell || cell->tag != VT_TABLE || !cell->value.h) return false;
    const Hash* t = cell->value.h;
    if (deep) return VRQ_IsChildHash(t, p);
    return inside(p, t->nodes, uint64_t{t->size} * sizeof(Node));
}

void VRQ_DupObjectHashRefExCheck(VRQ_State* L, VRQ_State* srcL, TObject* dst, const TObject* src, bool deep,
                                 int check) {
    if (!deep || dst == src) return VRQ_DupObjectEx(L, srcL, dst, src, deep);

    if (src->tag == VT_FMARRAY && src->own != OWN_CONST) {
        auto* fm = static_cast<TFixedMatrix*>(src->value.p);
        if (fm && fm->owner == L && fm->capacity != 0) return share(L, dst, src);
    }

    if (src->tag == VT_TABLE && L == srcL && src->own != OWN_CONST) {
        const Hash* t = src->value.h;
        if (t && t->L == L) {
            if (check != 1 && check != 2) return share(L, dst, src);
            if (!VRQ_IsChild(src, dst, check == 2)) return share(L, dst, src);
            // dst lies inside the table: copy it aside first, so the copy
            // still sees dst's old value, then put the copy in dst.
            TObject work;
            GuardTObject guard(L, &work, false);
            VRQ_DupObjectEx(L, srcL, &work, src, true);
            VRQ_FreeObjectContent(L, dst);
            cellbits::Copy(dst, &work);
            cellbits::Clear(&work);
            return;
        }
    }

    VRQ_DupObjectEx(L, srcL, dst, src, true);
}

void VRQ_DupObjectHashRefEx(VRQ_State* L, VRQ_State* srcL, TObject* dst, const TObject* src, bool deep) {
    VRQ_DupObjectHashRefExCheck(L, srcL, dst, src, deep, 0);
}

void VRQ_DupObjectHashRef(VRQ_State* L, TObject* dst, const TObject* src, bool deep) {
    VRQ_DupObjectHashRefExCheck(L, L, dst, src, deep, 0);
}

void VRQ_DupObjectHashRefEx2(VRQ_State* L, VRQ_State* srcL, TObject* dst, const TObject* src, bool deep) {
    VRQ_DupObjectHashRefExCheck(L, srcL, dst, src, deep, 1);
}

void VRQ_DupObjectHashRef2(VRQ_State* L, TObject* dst, const TObject* src, bool deep) {
    VRQ_DupObjectHashRefExCheck(L, L, dst, src, deep, 1);
}

void VRQ_DupObjectHashRefEx3(VRQ_State* L, VRQ_State* srcL, TObject* dst, const TObject* src, bool deep) {
    VRQ_DupObjectHashRefExCheck(L, srcL, dst, src, deep, 2);
}

void VRQ_DupObjectHashRef3(VRQ_State* L, TObject* dst, const TObject* src, bool deep) {
    VRQ_DupObjectHashRefExCheck(L, L, dst, src, deep, 2);
}
