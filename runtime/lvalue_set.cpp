// Number setters. A typed-array element reference has its element set
// instead of being overwritten.
#include <climits>
#include <cstring>

#include "runtime/lvalue_access.h"
#include "runtime/lvalue_internal.h"

namespace lvalue {

// Stores numbers in cells. The integer and real setters first ask element_of whether the cell
// refers to a typed-array element; if so, the value is converted to the element's type and written
// there, and the cell stays a reference. Otherwise the old content is released before tag and
// value change, since the old tag decides whether there is anything to release. VRQ_SetBool skips
// the element test and replaces the cell itself.
void PrepareForNumber(VRQ_State* L, TObject* cell) {
    switch (cell->tag) {
    case VT_INT:
    case VT_DOUBLE:
    case VT_NIL:
    case 18:
    case VT_INT64: break;
    default: VRQ_FreeObjectContent(L, cell); break;
    }
    cell->own = OWN_OWNED;
}

void ReportTooLong(VRQ_State* L, const char* text) {
    if (L && L->callback) L->callback(L, VRQ_CB_ERROR, const_cast<char*>(text), nullptr);
}

}  // namespace lvalue

namespace {

using lvalue::FmElement;

template <class T>
void store_element(const FmElement& e, T v) {
    // A byte copy puts no alignment demand on the element's address.
    std::memcpy(e.ptr, &v, sizeof v);
}

void store_int64(const FmElement& e, int64_t v) {
    switch (e.type) {
    case VT_DOUBLE: store_element(e, static_cast<double>(v)); break;
    // Keeps the low 32 bits: 4294967301 is stored as 5.
    case VT_INT: store_element(e, static_cast<int32_t>(v)); break;
    default: store_element(e, v); break;
    }
}

void store_double(const FmElement& e, double v) {
    switch (e.type) {
    case VT_DOUBLE: store_element(e, v); break;
    // Truncates instead of rounding, so 2.9 becomes 2 and -2.9 becomes -2.
    case VT_INT: store_element(e, lvalue::TruncInt32(v)); break;
    default: store_element(e, lvalue::TruncInt64(v)); break;
    }
}

// The element an element reference designates, when the cell is one.
bool element_of(const TObject* cell, FmElement* e) { return cell->tag == VT_FMREF && lvalue::FmElementOf(cell, e); }

void put_int(VRQ_State* L, TObject* cell, int32_t v, int32_t mark) {
    lvalue::PrepareForNumber(L, cell);
    cell->tag = VT_INT;
    // Clears all 64 bits first, as the next line writes only 32 of them.
    cell->value.i64 = 0;
    cell->value.i = v;
    // Booleans and integers share the tag, and this mark alone tells them apart; the 0 from
    // VRQ_SetInt wipes an earlier boolean mark.
    cell->aux.ulen = static_cast<uint32_t>(mark);
}

}  // namespace

void VRQ_SetBool(VRQ_State* L, TObject* cell, int v) { put_int(L, cell, v, VRQ_BOOL_MARK); }

void VRQ_SetInt(VRQ_State* L, TObject* cell, int v) {
    FmElement e;
    if (element_of(cell, &e)) return store_int64(e, v);
    put_int(L, cell, v, 0);
}

void VRQ_SetInt64(VRQ_State* L, TObject* cell, int64_t v) {
    FmElement e;
    if (element_of(cell, &e)) return store_int64(e, v);
    lvalue::PrepareForNumber(L, cell);
    cell->tag = VT_INT64;
    cell->value.i64 = v;
}

void VRQ_SetIntPtr(VRQ_State* L, TObject* cell, intptr_t v) { VRQ_SetInt64(L, cell, v); }

void VRQ_SetIntAuto(VRQ_State* L, TObject* cell, int64_t v) {
    // 2147483647 still becomes a VT_INT, 2147483648 a VT_INT64.
    if (v >= INT32_MIN && v <= INT32_MAX)
        VRQ_SetInt(L, cell, static_cast<int32_t>(v));
    else
        VRQ_SetInt64(L, cell, v);
}

void VRQ_SetReal(VRQ_State* L, TObject* cell, double v) {
    FmElement e;
    if (element_of(cell, &e)) return store_double(e, v);
    lvalue::PrepareForNumber(L, cell);
    cell->tag = VT_DOUBLE;
    cell->value.d = v;
}
