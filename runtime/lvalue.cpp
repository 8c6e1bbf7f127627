// Life of a value cell: releasing its content by tag and ownership, releasing
// tables, and copying values within a state or between states.
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/runtime_log.h"
#include "runtime/vrqv2g.h"

namespace {

constexpr const char* kCrossDuplicate = "Cross duplicate type:%d can not support";

void clear_cell(TObject* c) {
    c->tag = VT_NIL;
    c->value.i64 = 0;
    c->aux.word = 0;
    c->own = OWN_OWNED;
}

void bit_copy(TObject* dst, const TObject* src) { std::memcpy(static_cast<void*>(dst), src, sizeof(TObject)); }

bool is_plain_number_or_nil(uint8_t tag) {
    return tag == VT_INT || tag == VT_DOUBLE || tag == VT_NIL || tag == VT_INT64;
}

void release_host_object(VRQ_State* L, void* object) {
    if (L && L->callback && object) L->callback(L, VRQ_CB_RELEASE, object, nullptr);
}

void add_host_use(VRQ_State* L, void* object) {
    if (L && L->callback && object) L->callback(L, VRQ_CB_ADDREF, object, nullptr);
}

void run_releaser(VRQ_State* L, void* record) {
    auto* rec = static_cast<TReleaser*>(record);
    if (rec && rec->release) rec->release(L, rec);
}

// Copy of a text block with its length word; counted in L.
void copy_string(VRQ_State* L, TObject* dst, const TObject* src) {
    const char* s = src->value.s ? src->value.s : "";
    int32_t w = src->aux.len;
    size_t bytes = w != 0 ? static_cast<uint32_t>(w) : std::strlen(s) + 1;
    auto* d = static_cast<char*>(VRQ_Malloc(static_cast<int64_t>(bytes)));
    if (!d) throw VRQ_EXC_ALLOC;
    std::memcpy(d, s, bytes);
    dst->tag = VT_STRING;
    dst->value.s = d;
    dst->aux.len = static_cast<int32_t>(bytes);
    vrqMemAdjust(L, static_cast<int64_t>(bytes));
}

void copy_wstring(VRQ_State* L, TObject* dst, const TObject* src) {
    const char16_t* s = src->value.ws ? src->value.ws : u"";
    int32_t w = src->aux.len;
    size_t units = w > 0 ? static_cast<size_t>(w) : vrqv2g::u16cslen(s) + 1;
    auto* d = static_cast<char16_t*>(VRQ_Malloc(static_cast<int64_t>(units * sizeof(char16_t))));
    if (!d) throw VRQ_EXC_ALLOC;
    std::memcpy(d, s, units * sizeof(char16_t));
    dst->tag = VT_WSTRING;
    dst->value.ws = d;
    dst->aux.len = static_cast<int32_t>(units);
    vrqMemAdjust(L, static_cast<int64_t>(2 * units));
}

void copy_binary(VRQ_State* L, TObject* dst, const TObject* src) {
    dst->tag = VT_BINARY;
    if (!src->value.p) return;
    uint64_t len = src->aux.ulen;
    auto* d = static_cast<char*>(VRQ_Malloc(static_cast<int64_t>(len + 1)));
    if (!d) throw VRQ_EXC_ALLOC;
    std::memcpy(d, src->value.p, len);
    d[len] = '\0';
    dst->value.p = d;
    dst->aux.ulen = static_cast<uint32_t>(len);
    vrqMemAdjust(L, static_cast<int64_t>(len + 1));
}

void copy_table(VRQ_State* L, TObject* dst, const TObject* src) {
    Hash* s = src->value.h;
    if (!s) return;
    Hash* t;
    if (s->L == L) {
        t = VRQ_NewHashFromHash(L, s);
        dst->tag = VT_TABLE;
        dst->value.h = t;
        VRQ_DupNewHashFromHash(L, s, t);
    } else {
        uint32_t hint = s->count > s->size / 2 ? s->size : s->size / 2;
        t = VRQ_NewHashEx(L, hint, static_cast<int>(s->strCapacity));
        dst->tag = VT_TABLE;
        dst->value.h = t;
        VRQ_DupHashEx(L, s->L, t, s);
    }
}

}  // namespace

// ---- Release ----------------------------------------------------------------

void VRQ_FreeBinary(VRQ_State* L, TObject* cell) {
    if (cell->value.p) {
        VRQ_Free(cell->value.p);
        vrqMemAdjust(L, -(static_cast<int64_t>(cell->aux.ulen) + 1));
    }
    cell->value.p = nullptr;
    cell->aux.ulen = 0;
}

void VRQ_FreeObjectContentEx(VRQ_State* L, TObject* cell, bool keep) {
    if (cell->own == OWN_OWNED) {
        cell->own = OWN_BORROWED;
        switch (cell->tag) {
        case VT_STRING:
            if (cell->aux.len != 0) {
                VRQ_Free(cell->value.p);
                vrqMemAdjust(L, -static_cast<int64_t>(cell->aux.len));
            }
            break;
        case VT_TABLE: VRQ_GCFreeTable(L, cell->value.h); break;
        case VT_FUNCTION:
        case VT_SELF:
            release_host_object(L, cell->value.p);
            run_releaser(L, cell->aux.p);
            break;
        case VT_BINARY: VRQ_FreeBinary(L, cell); break;
        case VT_EXPRESSION:
            if (L && L->callback && cell->value.p) L->callback(L, VRQ_CB_FREE_EXPRESSION, cell->value.p, nullptr);
            break;
        case VT_EXPRESSION2:
            if (L && L->callback && cell->value.p) L->callback(L, VRQ_CB_FREE_EXPRESSION2, cell->value.p, nullptr);
            break;
        case VT_REF:
        case VT_REF2:
            if (cell->value.p) run_releaser(L, cell->value.p);
            break;
        case VT_WSTRING:
            if (cell->aux.len > 0) {
                VRQ_Free(cell->value.p);
                vrqMemAdjust(L, -2 * static_cast<int64_t>(cell->aux.len));
            }
            break;
        default:
            // Interned strings live until the state's collection; numbers
            // and tags without content release nothing. Kinds whose modules
            // are not part of this build release nothing either.
            break;
        }
    }
    cell->tag = VT_NIL;
    if (!keep) {
        cell->own = OWN_OWNED;
        cell->value.i64 = 0;
        cell->aux.word = 0;
    }
}

void VRQ_FreeObjectContent(VRQ_State* L, TObject* cell) { VRQ_FreeObjectContentEx(L, cell, false); }

void VRQ_GCFreeTable(VRQ_State* L, Hash* t) {
    if (!t) return;
    if (t->refs > 0) {
        --t->refs;
        return;
    }
    VRQ_State* owner = t->L ? t->L : L;
    for (uint32_t i = 0; i < t->size; ++i) {
        Node* n = &t->nodes[i];
        uint8_t kt = n->key.tag;
        if (kt != VT_INT && kt != VT_INT64 && kt != VT_LSTR) continue;
        if (is_plain_number_or_nil(n->val.tag)) continue;
        VRQ_FreeObjectContentEx(owner, &n->val, true);
    }
    {
        TGuardForL guard(owner, lgsMutex);
        if (owner->tables == t) {
            owner->tables = t->nextTable;
            if (t->nextTable) t->nextTable->prevTable = nullptr;
        } else {
            if (t->prevTable) t->prevTable->nextTable = t->nextTable;
            if (t->nextTable) t->nextTable->prevTable = t->prevTable;
        }
    }
    VRQ_FreeHash(owner, t);
}

// ---- Copy -------------------------------------------------------------------

void VRQ_DupObjectEx(VRQ_State* L, VRQ_State* srcL, TObject* dst, const TObject* src, bool deep) {
    if (dst == src) return;
    VRQ_FreeObjectContent(L, dst);
    if (src->own == OWN_CONST && L == srcL) {
        bit_copy(dst, src);
        return;
    }
    if (!deep) {
        bit_copy(dst, src);
        const_cast<TObject*>(src)->own = OWN_BORROWED;
        return;
    }

    const uint8_t tag = src->tag;
    const bool sameState = L == srcL;
    auto cross = [&]() {
        clear_cell(dst);
        vrqp_error(srcL, fmtstring::format(kCrossDuplicate, static_cast<int>(static_cast<int8_t>(tag))).c_str());
    };

    dst->own = OWN_OWNED;
    switch (tag) {
    case VT_INT:
    case VT_DOUBLE:
    case VT_INT64:
        dst->tag = tag;
        dst->value.i64 = src->value.i64;
        dst->aux.word = 0;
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
    case VT_BINARY: copy_binary(L, dst, src); break;
    case VT_WSTRING: copy_wstring(L, dst, src); break;
    case VT_CFUNCTION:
        dst->tag = tag;
        dst->value = src->value;
        dst->aux = src->aux;
        break;
    case VT_FUNCTION:
    case VT_SELF:
        if (!sameState) return cross();
        add_host_use(L, src->value.p);
        bit_copy(dst, src);
        dst->own = OWN_OWNED;
        if (src->aux.p) ++static_cast<TReleaser*>(src->aux.p)->uses;
        break;
    case VT_EXPRESSION:
    case VT_EXPRESSION2:
        if (!sameState) return cross();
        bit_copy(dst, src);
        dst->own = OWN_OWNED;
        if (src->value.p) {
            int32_t uses;
            std::memcpy(&uses, src->value.p, sizeof uses);
            ++uses;
            std::memcpy(src->value.p, &uses, sizeof uses);
        }
        break;
    case VT_REF:
    case VT_REF2:
        if (!sameState) return cross();
        bit_copy(dst, src);
        dst->own = OWN_OWNED;
        if (src->value.p) ++static_cast<TReleaser*>(src->value.p)->uses;
        break;
    default:
        // Tags without content of their own, and kinds whose modules are not
        // part of this build, are shared as borrowed bit copies.
        bit_copy(dst, src);
        dst->own = OWN_BORROWED;
        break;
    }
}

void VRQ_DupObject(VRQ_State* L, TObject* dst, const TObject* src, bool deep) {
    VRQ_DupObjectEx(L, L, dst, src, deep);
}

void VRQ_DupHashEx(VRQ_State* L, VRQ_State*, Hash* dst, const Hash* src) {
    VRQ_State* S = src->L;
    for (uint32_t i = 0; i < src->strCount; ++i) {
        Node* n = src->strIndex[i];
        TObject* v = S == L ? VRQ_HashSet(L, dst, &n->key)
                            : VRQ_HashSetSZStringEx(L, dst, n->key.value.ls->str, static_cast<int>(n->key.value.ls->len));
        VRQ_DupObjectEx(L, S, v, &n->val, true);
    }
    for (uint32_t i = 0; i < src->size; ++i) {
        Node* n = &src->nodes[i];
        if (n->key.tag != VT_INT && n->key.tag != VT_INT64) continue;
        TObject* v = VRQ_HashSet(L, dst, &n->key);
        VRQ_DupObjectEx(L, S, v, &n->val, true);
    }
}

void VRQ_DupHash(VRQ_State* L, Hash* dst, const Hash* src) { VRQ_DupHashEx(L, L, dst, src); }
