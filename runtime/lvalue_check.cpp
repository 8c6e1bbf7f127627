// Type checks, truth values, table accessors, raw memory access for native
// callers and the user identity of a state.
#include <cstring>

#include "runtime/lany.h"
#include "runtime/lmatrix.h"
#include "runtime/lvalue_access.h"
#include "runtime/lvalue_internal.h"
#include "runtime/ltable.h"

namespace lvalue {

// Answers questions about cells without changing them, and gives native callers typed access to
// raw memory. Most type checks go through has_tag, which also absorbs a null cell, while the truth
// test picks its rule by tag. Callability and truth share WeakTarget, so a weak value whose record
// is absent or has lost its target counts as dead in both. The raw readers and writers are thin
// wrappers that fix the element type for two templates. The identity functions ask the host
// through the state's callback.
void* WeakTarget(const TObject* cell) {
    const auto* rec = static_cast<const TWeakRecord*>(cell->aux.p);
    return rec ? rec->target : nullptr;
}

}  // namespace lvalue

namespace {

bool has_tag(const TObject* cell, uint8_t tag) { return cell && cell->tag == tag; }

// A matrix cell with a null pointer counts as having no rows, which makes it false in VRQ_AsBool.
int32_t matrix_rows(const TObject* cell) {
    const auto* m = static_cast<const TMatrix*>(cell->value.p);
    return m ? m->rows : 0;
}

}  // namespace

// The cast through int8_t makes tags from 128 up negative, so a tag of 200 would come back as -56.
// Compare the result with a tag constant only after the same cast.
int VRQ_GetType(const TObject* cell) { return cell ? int{static_cast<int8_t>(cell->tag)} : int{VT_NIL}; }
bool VRQ_IntCheck(const TObject* cell) { return has_tag(cell, VT_INT); }
bool VRQ_DoubleCheck(const TObject* cell) { return has_tag(cell, VT_DOUBLE); }
bool VRQ_Int64Check(const TObject* cell) { return has_tag(cell, VT_INT64); }

bool VRQ_NumberCheck(const TObject* cell) {
    return cell && (cell->tag == VT_INT || cell->tag == VT_DOUBLE || cell->tag == VT_INT64);
}

bool VRQ_NilCheck(const TObject* cell) { return has_tag(cell, VT_NIL); }
bool VRQ_NoneCheck(const TObject* cell) { return has_tag(cell, VT_NONE); }
bool VRQ_StringCheck(const TObject* cell) { return has_tag(cell, VT_STRING); }
bool VRQ_StringIndexCheck(const TObject* cell) { return has_tag(cell, VT_LSTR); }
bool VRQ_WStringCheck(const TObject* cell) { return has_tag(cell, VT_WSTRING); }
bool VRQ_BinCheck(const TObject* cell) { return has_tag(cell, VT_BINARY); }

bool VRQ_StringCheck2(const TObject* cell) {
    return cell && (cell->tag == VT_STRING || cell->tag == VT_LSTR || cell->tag == VT_BINARY);
}

bool VRQ_StringCheckCompatible(const TObject* cell) {
    return cell && (cell->tag == VT_STRING || cell->tag == VT_LSTR);
}

bool VRQ_StringCheckAll(const TObject* cell) {
    return cell &&
           (cell->tag == VT_STRING || cell->tag == VT_LSTR || cell->tag == VT_BINARY || cell->tag == VT_WSTRING);
}

bool VRQ_HashCheck(const TObject* cell) { return has_tag(cell, VT_TABLE); }
bool VRQ_MatrixCheck(const TObject* cell) { return has_tag(cell, VT_MATRIX); }
bool VRQ_DispCheck(const TObject* cell) { return has_tag(cell, 15); }
bool VRQ_UnknownCheck(const TObject* cell) { return has_tag(cell, 14); }

bool VRQ_CallCheck(const TObject* cell) {
    if (!cell) return false;
    switch (cell->tag) {
    case VT_FUNCTION:
    case VT_SELF:
    case VT_CFUNCTION: return true;
    case VT_STRING: {
        // Only the first byte is looked at. Whether a function of that name exists is not checked,
        // so true here does not promise that a call will succeed.
        const char* s = cell->value.s;
        return s && s[0] != '\0';
    }
    case VT_WEAKFUNCTION:
    // Both weak tags need a live target; the host object in value.p plays no part in the answer.
    case VT_WEAKSELF: return lvalue::WeakTarget(cell) != nullptr;
    default: return false;
    }
}

bool VRQ_TypeMatch(int a, int b) {
    if (a == b) return true;
    // Equal tags have already matched, and the string and number tags compared below go no higher
    // than 20, so a larger a cannot match any more. A larger b needs no test of its own, as it
    // fails both groups. For example, 0 with 20 matches as two numbers, while 2 with 20 mixes a
    // string and a number and does not.
    if (a > 20) return false;
    auto is_string = [](int t) { return t == VT_STRING || t == VT_LSTR; };
    auto is_number = [](int t) { return t == VT_INT || t == VT_DOUBLE || t == VT_INT64; };
    return (is_string(a) && is_string(b)) || (is_number(a) && is_number(b));
}

// ---- Truth values ---------------------------------------------------------------

bool VRQ_HashAsBool(const Hash* t) { return t && (t->strCount != 0 || t->count != 0); }

bool VRQ_AsBool(const TObject* cell) {
    if (!cell) return false;
    switch (cell->tag) {
    case VT_INT: return cell->value.i != 0;
    case VT_DOUBLE: return cell->value.d != 0;  // NaN is true
    case VT_INT64: return cell->value.i64 != 0;
    case VT_STRING: {
        const char* s = cell->value.s;
        if (!s) return false;
        // A leading NUL does not by itself make the text empty: with a length of 3 it is still
        // true, with a length of 1 it is false. The first character is tested first, so ordinary
        // text is settled without the length.
        return s[0] != '\0' || cell->aux.len > 1;
    }
    case VT_WSTRING: {
        const char16_t* s = cell->value.ws;
        if (!s) return false;
        return s[0] != u'\0' || cell->aux.len > 1;
    }
    // Both parts are needed: a length without a block, or a block of length zero, is false.
    case VT_BINARY: return cell->aux.ulen != 0 && cell->value.p != nullptr;
    case VT_TABLE: return VRQ_HashAsBool(cell->value.h);
    case VT_MATRIX: return matrix_rows(cell) != 0;
    case VT_WEAKANY: return lvalue::WeakTarget(cell) != nullptr;
    case VT_NIL:
    case VT_NONE: return false;
    default: return true;
    }
}

// ---- Accessors ------------------------------------------------------------------

Hash* VRQ_GetHash(const TObject* cell) { return has_tag(cell, VT_TABLE) ? cell->value.h : nullptr; }

bool VRQ_IsMultiDim(const TObject* cell) {
    Hash* t = VRQ_GetHash(cell);
    if (!t) return false;
    // Walks all slots up to size rather than a count of entries, since free slots can lie between
    // used ones. The key test matters because a slot without a key may still carry an old value.
    // The search stops at the first table found and does not look inside it.
    for (uint32_t i = 0; i < t->size; ++i) {
        const Node* n = &t->nodes[i];
        if (n->key.tag != VT_NIL && n->val.tag == VT_TABLE) return true;
    }
    return false;
}

// ---- Raw memory ---------------------------------------------------------------------

namespace {

// The index is scaled by the element size, so i = 3 for a uint32_t reads bytes 12 to 15, and a
// negative index reads before p. Copying through memcpy lets p have any alignment and any
// underlying type. The caller must ensure that the whole element lies in readable memory.
template <class T>
T read_at(const void* p, int64_t i) {
    T v;
    std::memcpy(&v, static_cast<const char*>(p) + i * static_cast<int64_t>(sizeof(T)), sizeof v);
    return v;
}

// T is deduced from v, so the parameter type of each wrapper below decides both the bytes written
// and the step between elements. Changing such a type changes the memory layout that native
// callers see.
template <class T>
void write_at(void* p, int64_t i, T v) {
    std::memcpy(static_cast<char*>(p) + i * static_cast<int64_t>(sizeof(T)), &v, sizeof v);
}

}  // namespace

uint8_t VRQ_ReadByteFromPtr(const void* p, int64_t i) { return read_at<uint8_t>(p, i); }
uint16_t VRQ_ReadWordFromPtr(const void* p, int64_t i) { return read_at<uint16_t>(p, i); }
uint32_t VRQ_ReadIntFromPtr(const void* p, int64_t i) { return read_at<uint32_t>(p, i); }
int64_t VRQ_ReadInt64FromPtr(const void* p, int64_t i) { return read_at<int64_t>(p, i); }
intptr_t VRQ_ReadINTPtrFromPtr(const void* p, int64_t i) { return read_at<intptr_t>(p, i); }
double VRQ_ReadDoubleFromPtr(const void* p, int64_t i) { return read_at<double>(p, i); }
// Unlike the other readers, this one loads nothing: it returns the address of the cell inside the
// caller's array, so changes made through it reach the original.
TObject* VRQ_ReadTObjectFromPtr(void* p, int64_t i) { return static_cast<TObject*>(p) + i; }
void VRQ_WriteByteToPtr(void* p, int64_t i, uint8_t v) { write_at(p, i, v); }
void VRQ_WriteWordToPtr(void* p, int64_t i, uint16_t v) { write_at(p, i, v); }
void VRQ_WriteIntToPtr(void* p, int64_t i, uint32_t v) { write_at(p, i, v); }
void VRQ_WriteInt64ToPtr(void* p, int64_t i, int64_t v) { write_at(p, i, v); }
void VRQ_WriteINTPtrToPtr(void* p, int64_t i, intptr_t v) { write_at(p, i, v); }
void VRQ_WriteDoubleToPtr(void* p, int64_t i, double v) { write_at(p, i, v); }

// ---- User identity ---------------------------------------------------------------

const char* VRQ_GetOrigUserIDFromL(VRQ_State* L) {
    if (!L || !L->callback) return nullptr;
    // The callback's integer result carries a pointer, narrowed through intptr_t to pointer width.
    // The text is not copied here, so the caller gets the host's own pointer.
    return reinterpret_cast<const char*>(static_cast<intptr_t>(L->callback(L, VRQ_CB_USER_ID, nullptr, nullptr)));
}

const char* VRQ_GetUserNameFromL(VRQ_State* L) {
    // The host context is tested before the callback is used. A state that has a host but no
    // callback still yields null, so callers must be ready for that as well as for "local".
    if (!L || !L->host) return "local";
    return VRQ_GetOrigUserIDFromL(L);
}
