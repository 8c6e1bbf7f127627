// Life of a value cell, part two: copying a value within a state or from one
// state into another, with the tables, graphs and matrices it holds.
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/cache_cells.h"
#include "runtime/cell_bits.h"
#include "runtime/fixed_matrix.h"
#include "runtime/grid_compute.h"
#include "runtime/guards.h"
#include "runtime/lany.h"
#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/runtime_log.h"
#include "runtime/vrqv2g.h"

namespace {

constexpr const char* kCrossDuplicate = "Cross duplicate type:%d can not support";
constexpr const char* kMatrixDuplicate = "Matrix duplicate error";
constexpr const char* kFmarrayDuplicate = "fmarray duplicate error!";
constexpr const char* kTooDeep = "Value nesting too deep to duplicate";

// Deepest chain of nested copies: tables shared into each other can form a
// cycle, whose deep copy would otherwise never end.
constexpr int kMaxCopyDepth = 1000;
// One count per thread, since the nesting being measured is that of calls on one stack.
thread_local int tCopyDepth = 0;

// Counts one running VRQ_DupObjectEx call. The destructor lowers the count on early returns and
// exceptions too, so a failed copy does not use up depth for later ones.
class CopyDepth {
public:
    CopyDepth() { ++tCopyDepth; }
    ~CopyDepth() { --tCopyDepth; }
    CopyDepth(const CopyDepth&) = delete;
    CopyDepth& operator=(const CopyDepth&) = delete;
    // The asking guard is already counted, so 1000 nested copies pass and the 1001st is refused.
    bool tooDeep() const { return tCopyDepth > kMaxCopyDepth; }
};

void dup_add_host_use(VRQ_State* L, void* object) {
    if (L && L->callback && object) L->callback(L, VRQ_CB_ADDREF, object, nullptr);
}

void add_record_use(void* record) {
    if (record) ++static_cast<TReleaser*>(record)->uses;
}

// Copy of a text block with its length word; counted in L.
void copy_string(VRQ_State* L, TObject* dst, const TObject* src) {
    const char* s = src->value.s ? src->value.s : "";
    int32_t w = src->aux.len;
    // The length word includes the terminator: "abc" has 4, and with a word of 0 strlen + 1 gives
    // the same 4. The copy always records its length, even if the source did not.
    size_t bytes = w != 0 ? static_cast<uint32_t>(w) : std::strlen(s) + 1;
    auto* d = static_cast<char*>(VRQ_Malloc(static_cast<int64_t>(bytes)));
    if (!d) throw VRQ_EXC_ALLOC;
    if (src->value.s)
        std::memcpy(d, s, bytes);
    else
        std::memset(d, 0, bytes);
    // dst is written only once the block exists, so a failed allocation leaves it untouched.
    dst->tag = VT_STRING;
    dst->value.s = d;
    dst->aux.len = static_cast<int32_t>(bytes);
    vrqMemAdjust(L, static_cast<int64_t>(bytes));
}

void copy_wstring(VRQ_State* L, TObject* dst, const TObject* src) {
    const char16_t* s = src->value.ws ? src->value.ws : u"";
    int32_t w = src->aux.len;
    // Counted in 16-bit units with the terminator, hence the factor of two for the allocation and
    // for the memory charged to L.
    size_t units = w > 0 ? static_cast<size_t>(w) : vrqv2g::u16cslen(s) + 1;
    auto* d = static_cast<char16_t*>(VRQ_Malloc(static_cast<int64_t>(units * sizeof(char16_t))));
    if (!d) throw VRQ_EXC_ALLOC;
    if (src->value.ws)
        std::memcpy(d, s, units * sizeof(char16_t));
    else
        std::memset(d, 0, units * sizeof(char16_t));
    dst->tag = VT_WSTRING;
    dst->value.ws = d;
    dst->aux.len = static_cast<int32_t>(units);
    vrqMemAdjust(L, static_cast<int64_t>(2 * units));
}

void copy_binary(VRQ_State* L, TObject* dst, const TObject* src) {
    // Set before the null test, so a source without a block still makes a binary cell.
    dst->tag = VT_BINARY;
    if (!src->value.p) return;
    uint64_t len = src->aux.ulen;
    // One byte more than the data for a closing zero. Ten bytes take a block of 11 and charge 11
    // to L, while ulen stays 10.
    auto* d = static_cast<char*>(VRQ_Malloc(static_cast<int64_t>(len + 1)));
    if (!d) throw VRQ_EXC_ALLOC;
    std::memcpy(d, src->value.p, len);
    d[len] = '\0';
    dst->value.p = d;
    dst->aux.ulen = static_cast<uint32_t>(len);
    vrqMemAdjust(L, static_cast<int64_t>(len + 1));
}

// A copy of a table in L: a structural clone when L owns it, else a new table
// filled entry by entry.
Hash* clone_table(VRQ_State* L, const Hash* s, uint32_t slotHint) {
    Hash* src = const_cast<Hash*>(s);
    if (src->L == L) {
        Hash* t = VRQ_NewHashFromHash(L, src);
        try {
            VRQ_DupNewHashFromHash(L, src, t);
        } catch (...) {
            // No cell holds the new table yet, so it has to be freed here before the exception
            // travels on; otherwise it would leak.
            VRQ_GCFreeTable(L, t);
            throw;
        }
        return t;
    }
    Hash* t = VRQ_NewHashEx(L, slotHint, static_cast<int>(src->strCapacity));
    try {
        // Keys and values are made anew in L, because a structural clone is used only within one
        // state.
        VRQ_DupHashEx(L, src->L, t, src);
    } catch (...) {
        VRQ_GCFreeTable(L, t);
        throw;
    }
    return t;
}

void copy_table(VRQ_State* L, TObject* dst, const TObject* src) {
    const Hash* s = src->value.h;
    if (!s) return;
    // The hint is at least half the source's slots: 10 entries in 64 slots ask for 32, 40 entries
    // ask for 64. clone_table uses it only for a copy into another state.
    uint32_t hint = s->count > s->size / 2 ? s->size : s->size / 2;
    Hash* t = clone_table(L, s, hint);
    dst->tag = VT_TABLE;
    dst->value.h = t;
}

void copy_graph(VRQ_State* L, VRQ_State* srcL, TObject* dst, const TObject* src) {
    auto* g = static_cast<const TGraph*>(src->value.p);
    if (!g) return;
    TGraph* c = VRQ_NewGraph(L, g->name, g->style);
    // The new graph is attached to dst before its tables are filled, so if copying an entry
    // throws, the graph is still reachable through dst.
    dst->tag = VT_GRAPH;
    dst->value.p = c;
    VRQ_DupHashEx(L, srcL, c->prop, g->prop);
    VRQ_DupHashEx(L, srcL, c->data, g->data);
}

void copy_graph_group(VRQ_State* L, VRQ_State* srcL, TObject* dst, const TObject* src) {
    auto* g = static_cast<const TBIGGraph*>(src->value.p);
    if (!g) return;
    TBIGGraph* c = VRQ_NewBGraph(L);
    dst->tag = VT_GRAPHGROUP;
    dst->value.p = c;
    VRQ_DupHashEx(L, srcL, c->prop, g->prop);
    VRQ_DupHashEx(L, srcL, c->data, g->data);
}

void copy_matrix(VRQ_State* L, VRQ_State* srcL, TObject* dst, const TObject* src) {
    auto* s = static_cast<const TMatrix*>(src->value.p);
    if (!s) return;
    TMatrix* m = VRQ_NewMatrix(L);
    if (m) {
        dst->tag = VT_MATRIX;
        dst->value.p = m;
        VRQ_DupMatrixEx(L, srcL, m, s);
        // VRQ_DupMatrixEx returns nothing, so a missing cell block is the sign of failure. The
        // matrix is then freed and dst cleared before the error is raised, so that dst does not
        // keep a dangling pointer.
        if (m->cells) return;
        VRQ_FreeMatrix(L, m);
        cellbits::Clear(dst);
    }
    vrqp_error(L, kMatrixDuplicate);
}

void copy_fixed_matrix(VRQ_State* L, TObject* dst, const TObject* src) {
    auto* s = static_cast<TFixedMatrix*>(src->value.p);
    TFixedMatrix* fm = s ? VRQ_CreateFixedMatrixFromFixedMatrix(L, s) : nullptr;
    if (!fm) {
        // Cleared before the error is raised, since vrqp_error may not come back here.
        cellbits::Clear(dst);
        vrqp_error(L, kFmarrayDuplicate);
        return;
    }
    dst->tag = VT_FMARRAY;
    dst->value.p = fm;
}

// A deferred grid value is computed into dst; the source stays deferred.
void compute_grid(VRQ_State* L, TObject* dst, const TObject* src) {
    auto* rec = static_cast<TGridCompute*>(src->value.p);
    if (!rec || !rec->desc || !rec->desc->compute) return;
    int32_t code = 0;
    char* text = nullptr;
    rec->desc->compute(L, rec, dst, 1, &code, &text);
    // compute may hand back a text block, which is released here; text starts as null for the case
    // that it does not.
    VRQ_Free(text);
}

void copy_global_cache(VRQ_State* L, VRQ_State* srcL, TObject* dst, const TObject* src) {
    auto* entry = static_cast<VRGlobalCache*>(src->value.p);
    if (!entry) return;
    if (L == srcL) {
        // Within one state both cells share the entry, so its count goes up and dst is marked as
        // an owner that has a use to give back.
        cachecell::IncRef(L, entry);
        cellbits::Copy(dst, src);
        dst->own = OWN_OWNED;
        return;
    }
    // Another state gets a deep copy of the cached value instead of the entry, read as belonging
    // to the entry's owner. A cached string thus arrives as a plain VT_STRING.
    if (TObject* cached = cachecell::Value(entry)) VRQ_DupObjectEx(L, cachecell::Owner(entry), dst, cached, true);
}

}  // namespace

// ---- Cells ---------------------------------------------------------------------

void VRQ_DupObjectEx(VRQ_State* L, VRQ_State* srcL, TObject* dst, const TObject* src, bool deep) {
    // Must come before the content of dst is freed, or copying a cell onto itself would destroy
    // the value.
    if (dst == src) return;
    VRQ_FreeObjectContent(L, dst);
    CopyDepth depth;
    if (depth.tooDeep()) {
        vrqp_error(L, kTooDeep);
        return;
    }

    const uint8_t tag = src->tag;
    // Tested before the constant and shallow cases, so a deferred value is computed whichever way
    // the copy was asked for.
    if (tag == VT_GRIDCOMPUTE) return compute_grid(L, dst, src);
    // A constant is shared within its state even when deep is set, and keeps its OWN_CONST mark.
    // VRQ_StaticToVariable passes a view marked as borrowed to get past this test.
    if (src->own == OWN_CONST && L == srcL) {
        cellbits::Copy(dst, src);
        return;
    }
    if (!deep) {
        // A shallow copy moves ownership: dst takes the bits with the source's own mark, then the
        // source is marked as borrowed. In the reverse order both would be borrowed and neither
        // would release the content. The source is written to despite its const.
        cellbits::Copy(dst, src);
        const_cast<TObject*>(src)->own = OWN_BORROWED;
        return;
    }

    const bool sameState = L == srcL;
    // Refuses values that cannot leave their state. dst is cleared first, and the error is raised
    // in the source state, not in L.
    auto cross = [&]() {
        cellbits::Clear(dst);
        vrqp_error(srcL, fmtstring::format(kCrossDuplicate, static_cast<int>(static_cast<int8_t>(tag))).c_str());
    };

    switch (tag) {
    case VT_INT:
    case VT_DOUBLE:
    case VT_INT64:
        // Only the number: a truth value's marker is not copied.
        dst->tag = tag;
        // Copying all eight bytes as an int64 carries the int, the double and the int64 alike.
        dst->value.i64 = src->value.i64;
        break;
    case VT_STRING: copy_string(L, dst, src); break;
    case VT_TABLE: copy_table(L, dst, src); break;
    case VT_LSTR:
        if (src->value.ls) {
            TLstr* s = VRQ_SNewLstr(L, src->value.ls->str, src->value.ls->len);
            dst->tag = VT_LSTR;
            dst->value.ls = s;
        }
        break;
    case VT_FUNCTION:
    case VT_SELF:
        if (!sameState) return cross();
        // Two counts stand behind such a cell: the host's use of the object in value.p, and the
        // uses of the record in aux.p. Both go up, as dst is an owner in its own right.
        dup_add_host_use(L, src->value.p);
        cellbits::Copy(dst, src);
        dst->own = OWN_OWNED;
        add_record_use(src->aux.p);
        break;
    case VT_GRAPH: copy_graph(L, srcL, dst, src); break;
    case VT_GRAPHGROUP: copy_graph_group(L, srcL, dst, src); break;
    case VT_BINARY: copy_binary(L, dst, src); break;
    case VT_EXPRESSION:
    case VT_EXPRESSION2:
        if (!sameState) return cross();
        cellbits::Copy(dst, src);
        dst->own = OWN_OWNED;
        // The block begins with an int32 use count, and both cells then point at that block.
        // Raising the count is what makes the second owner valid.
        if (src->value.p) {
            int32_t uses;
            std::memcpy(&uses, src->value.p, sizeof uses);
            ++uses;
            std::memcpy(src->value.p, &uses, sizeof uses);
        }
        break;
    case VT_ANY:
        if (!sameState) return cross();
        cellbits::Copy(dst, src);
        dst->own = OWN_OWNED;
        VRQ_AnyAddRef(static_cast<TAny*>(src->value.p));
        break;
    case VT_MATRIX: copy_matrix(L, srcL, dst, src); break;
    case VT_REF:
    case VT_REF2:
        if (!sameState) return cross();
        cellbits::Copy(dst, src);
        dst->own = OWN_OWNED;
        // Here the counted record is in value.p; aux.p holds the target cell, which
        // VRQ_GetObjectRef follows.
        add_record_use(src->value.p);
        break;
    case VT_WSTRING: copy_wstring(L, dst, src); break;
    case VT_CFUNCTION:
        dst->tag = tag;
        dst->value = src->value;
        dst->aux = src->aux;
        break;
    case VT_GLOBALCACHE: copy_global_cache(L, srcL, dst, src); break;
    case VT_FMARRAY: copy_fixed_matrix(L, dst, src); break;
    case VT_WEAKANY:
    case VT_WEAKFUNCTION:
    case VT_WEAKSELF:
        if (!sameState) return cross();
        if (tag != VT_WEAKANY) dup_add_host_use(L, src->value.p);
        cellbits::Copy(dst, src);
        dst->own = OWN_OWNED;
        // A count that has reached zero is not raised again. Weak any cells have this record but
        // no host use.
        if (auto* rec = static_cast<TWeakRecord*>(src->aux.p); rec && rec->uses > 0) ++rec->uses;
        break;
    default:
        // Tags without content of their own (and string hashes, which stay
        // with their one owner) are shared as borrowed bit copies.
        cellbits::Copy(dst, src);
        dst->own = OWN_BORROWED;
        break;
    }
}

void VRQ_DupObject(VRQ_State* L, TObject* dst, const TObject* src, bool deep) {
    VRQ_DupObjectEx(L, L, dst, src, deep);
}

// ---- Tables --------------------------------------------------------------------

void VRQ_DupHashEx(VRQ_State* L, VRQ_State*, Hash* dst, const Hash* src) {
    if (!dst || !src || dst == src) return;
    // The source state comes from the table itself; the state passed as second argument is
    // ignored.
    VRQ_State* S = src->L;
    for (uint32_t i = 0; i < src->strCount; ++i) {
        Node* n = src->strIndex[i];
        // Within one state the key cell can be used directly. Otherwise the key is made anew in L
        // from its characters and length, since the string object belongs to S.
        TObject* v = S == L ? VRQ_HashSet(L, dst, &n->key)
                            : VRQ_HashSetSZStringEx(L, dst, n->key.value.ls->str, static_cast<int>(n->key.value.ls->len));
        VRQ_DupObjectEx(L, S, v, &n->val, true);
    }
    for (uint32_t i = 0; i < src->size; ++i) {
        Node* n = &src->nodes[i];
        // String keys were copied by the loop above, so this pass takes integer keys only and
        // skips the rest. dst is not emptied beforehand: its entries under other keys remain.
        if (n->key.tag != VT_INT && n->key.tag != VT_INT64) continue;
        TObject* v = VRQ_HashSet(L, dst, &n->key);
        VRQ_DupObjectEx(L, S, v, &n->val, true);
    }
}

void VRQ_DupHash(VRQ_State* L, Hash* dst, const Hash* src) { VRQ_DupHashEx(L, L, dst, src); }

// ---- Matrices ------------------------------------------------------------------

void VRQ_DupMatrixEx(VRQ_State* L, VRQ_State* srcL, TMatrix* dst, const TMatrix* src) {
    if (!dst || !src || dst == src) return;
    VRQ_State* S = src->owner ? src->owner : srcL;
    // One row more than rows, for the column heads in row 0: 2 rows of 3 columns make 9 cells. The
    // 64-bit product cannot overflow as an int product could.
    const uint64_t cells = (static_cast<uint64_t>(src->rows) + 1) * static_cast<uint64_t>(src->cols);
    // A record whose counts do not fit its block is not read past its end.
    if (src->rows < 0 || src->cols < 0 || (src->size && !src->cells) || cells * sizeof(TObject) > src->size) {
        dst->rows = dst->cols = 0;
        return;
    }
    dst->rows = src->rows;
    dst->cols = src->cols;
    dst->size = src->size;
    // The extra byte gives even a matrix of size 0 a block, which copy_matrix needs to tell
    // success from failure.
    auto* block = static_cast<TObject*>(VRQ_Malloc(static_cast<int64_t>(src->size) + 1));
    if (!block) {
        dst->rows = dst->cols = 0;
        return;
    }
    std::memset(static_cast<void*>(block), 0, static_cast<size_t>(src->size) + 1);
    // VRQ_DupObjectEx frees what its target holds, so each cell must be a valid empty one before
    // the copying begins. Spare cells past the counted ones are cleared too.
    for (uint64_t i = 0; i < src->size / sizeof(TObject); ++i) cellbits::Clear(&block[i]);
    dst->cells = block;
    vrqMemAdjust(L, static_cast<int64_t>(src->size) + 1);

    for (uint64_t i = 0; i < cells; ++i) VRQ_DupObjectEx(L, S, &block[i], &src->cells[i], true);

    if (const Hash* idx = src->colIndex) dst->colIndex = clone_table(L, idx, idx->size / 4);
}

void VRQ_DupMatrix(VRQ_State* L, TMatrix* dst, const TMatrix* src) { VRQ_DupMatrixEx(L, L, dst, src); }

// Copies the shape of a matrix: its row and column counts, the cells of row 0 and the column
// index. Values in the other rows are not copied. A cache cell is looked through to its value
// first.
bool DupMatrixStruct(VRQ_State* L, TObject* dst, const TObject* src) {
    if (!dst || !src) return false;
    VRQ_State* S = L;
    if (src->tag == VT_GLOBALCACHE && src->value.p) {
        auto* entry = static_cast<VRGlobalCache*>(src->value.p);
        S = cachecell::Owner(entry);
        src = cachecell::Value(entry);
        if (!src) return false;
    }
    if (src->tag != VT_MATRIX || !src->value.p) return false;
    auto* s = static_cast<const TMatrix*>(src->value.p);
    if (s->owner) S = s->owner;
    const int32_t cols = s->cols;
    // Row 0 must lie wholly within the block, as it is the only row read below.
    if (cols <= 0 || !s->cells || static_cast<uint64_t>(cols) * sizeof(TObject) > s->size) return false;

    // Built aside, so dst keeps its old value on each path that returns false.
    TObject made;
    GuardTObject guard(L, &made, false);
    if (!VRQ_CreateMatrix(L, &made, cols, s->rows, nullptr)) return false;
    auto* m = static_cast<TMatrix*>(made.value.p);
    for (int32_t c = 0; c < cols; ++c) VRQ_DupObjectEx(L, S, &m->cells[c], &s->cells[c], true);
    if (s->colIndex) {
        Hash* idx = clone_table(L, s->colIndex, s->colIndex->size / 4);
        Hash* old = m->colIndex;
        // The new index is in place before the old one is freed, so m does not point at a freed
        // table at any time.
        m->colIndex = idx;
        VRQ_GCFreeTable(L, old);
    }
    VRQ_FreeObjectContent(L, dst);
    cellbits::Copy(dst, &made);
    // dst now owns the matrix; made is emptied so that the guard does not release it as well.
    cellbits::Clear(&made);
    return true;
}
