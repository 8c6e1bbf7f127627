// Life of a value cell, part four: equality of two cells, following a
// reference cell to its target, and two small tests of GB18030 text.
#include <cstring>

#include "runtime/cache_cells.h"
#include "runtime/lany.h"
#include "runtime/lobject.h"
#include "runtime/vrqv2g.h"

namespace {

uint64_t cell_text_length(const TObject* c) {
    const char* s = c->value.s;
    int32_t w = c->aux.len;
    // The length word counts the terminator: 4 means 3 characters. Only a word of 0 leads to
    // strlen.
    if (w != 0) return static_cast<uint32_t>(w) - 1;
    return s ? std::strlen(s) : 0;
}

uint64_t wide_length(const TObject* c) {
    const char16_t* s = c->value.ws;
    int32_t w = c->aux.len;
    if (w != 0) return static_cast<uint32_t>(w) - 1;
    return s ? vrqv2g::u16cslen(s) : 0;
}

bool equal_strings(const TObject* a, const TObject* b) {
    if (cell_text_length(a) != cell_text_length(b)) return false;
    const char* x = a->value.s ? a->value.s : "";
    // A null text counts as empty, so it equals a cell holding "" with a length word of 1.
    const char* y = b->value.s ? b->value.s : "";
    return std::strcmp(x, y) == 0;
}

bool equal_wide(const TObject* a, const TObject* b) {
    if (wide_length(a) != wide_length(b)) return false;
    const char16_t* x = a->value.ws ? a->value.ws : u"";
    const char16_t* y = b->value.ws ? b->value.ws : u"";
    return vrqv2g::u16cscmp(x, y) == 0;
}

bool same_any_data(const TObject* a, const TObject* b) {
    auto* x = static_cast<const TAny*>(a->value.p);
    auto* y = static_cast<const TAny*>(b->value.p);
    // If either record is missing, the cells are equal only when both are. Otherwise two different
    // records count as equal when they wrap the same data pointer.
    if (!x || !y) return x == y;
    return x->data == y->data;
}

}  // namespace

bool vrqO_equalObj(const TObject* a, const TObject* b) {
    // No conversion between tags: the int 1 and the double 1.0 differ.
    if (a->tag != b->tag) return false;
    switch (a->tag) {
    case VT_INT: return a->value.i == b->value.i;
    // By IEEE rules NaN differs from itself, and 0.0 equals -0.0.
    case VT_DOUBLE: return a->value.d == b->value.d;
    case VT_STRING: return equal_strings(a, b);
    case VT_WSTRING: return equal_wide(a, b);
    // Compares the block's address, not its bytes, so a deep copy of a non-null binary is unequal
    // to its source.
    case VT_BINARY: return a->aux.ulen == b->aux.ulen && a->value.p == b->value.p;
    case 3:
    case VT_TABLE:
    case VT_LSTR:
    case VT_GRAPH:
    case VT_GRAPHGROUP:
    case 14:
    case 15:
    case 18:
    case VT_INT64:
    // Identity of the object, not content: two tables with the same entries are unequal.
    case VT_CFUNCTION: return a->value.i64 == b->value.i64;
    case VT_FUNCTION:
    case VT_SELF:
    case VT_WEAKFUNCTION:
    case VT_WEAKSELF: return a->value.i64 == b->value.i64 && a->aux.word == b->aux.word;
    case VT_ANY: return same_any_data(a, b);
    case VT_WEAKANY: return a->aux.word == b->aux.word;
    case VT_NIL:
    case VT_NONE: return true;
    default: return std::memcmp(a, b, sizeof(TObject)) == 0;
    }
}

TObject* VRQ_GetObjectRef(TObject* cell) {
    switch (cell->tag) {
    case VT_GLOBALCACHE: {
        // Follows one step only; a target that is itself a reference is returned as it is. Without
        // a target the cell itself comes back, so callers need no null test.
        TObject* cached = cachecell::Value(static_cast<VRGlobalCache*>(cell->value.p));
        return cached ? cached : cell;
    }
    case VT_REF:
    case VT_REF2: {
        auto* target = static_cast<TObject*>(cell->aux.p);
        return target ? target : cell;
    }
    default: return cell;
    }
}

bool VRQ_IsGB18030Char(uint8_t b1, uint8_t b2) {
    if (b1 < 0x81 || b1 > 0xFE) return false;
    // The digits 0x30 to 0x39 as second byte begin a four-byte character, the other ranges end a
    // two-byte one. 0x7F and 0xFF are excluded.
    return (b2 >= 0x40 && b2 <= 0x7E) || (b2 >= 0x80 && b2 <= 0xFE) || (b2 >= 0x30 && b2 <= 0x39);
}

bool VRQ_IsGB18030(const char* text) {
    if (!text || text[0] == '\0') return false;
    // text[1] can be read because text[0] is not the terminator. If text[1] is, it falls in none
    // of the ranges and the answer is false.
    return VRQ_IsGB18030Char(static_cast<uint8_t>(text[0]), static_cast<uint8_t>(text[1]));
}
