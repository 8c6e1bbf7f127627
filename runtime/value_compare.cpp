// The orders between value cells: text as a number, string comparison, the
// less-than relation of the sorts, the three-way comparison, the key order of
// a table and the complete-array test.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include "runtime/libc_calls.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_sort.h"

namespace {

// VRQ_GetStrValue over len bytes of text (which need not end in a NUL).
double text_value(const char* text, size_t len, int32_t& status) {
    // Null or empty text counts as a complete number 0, so in a numeric comparison "" equals "0".
    if (!text || len == 0) {
        status = 0;
        return 0;
    }
    // Only the given bytes are read: strtod works on a NUL-ended copy.
    char local[128];
    std::string heap;
    const char* s = local;
    // Up to 127 bytes fit here with their NUL; longer text goes to the heap string.
    if (len < sizeof local) {
        std::memcpy(local, text, len);
        local[len] = '\0';
    } else {
        heap.assign(text, len);
        s = heap.c_str();
    }
    char* end = nullptr;
    double v = strtod_l(s, &end, TheCLocale());
    // How much strtod consumed decides the status. "12.5%" uses 4 of 5 bytes and gives 0.125 with
    // -1; "12ab" gives 12 with 2, the length of the numeric part; "ab" gives 0 with 1. A NUL
    // inside the text stops strtod early, so such text is not a complete number.
    const size_t used = static_cast<size_t>(end - s);
    if (used == len) {
        status = 0;
    } else if (used > 0 && used + 1 == len && s[used] == '%') {
        v /= 100;
        status = -1;
    } else {
        status = used == 0 ? 1 : static_cast<int32_t>(std::min<size_t>(used, INT32_MAX));
    }
    return v;
}

int bytes_compare(const char* a, size_t lenA, const char* b, size_t lenB) {
    // The common prefix decides first, then the length, so "ab" comes before "abc". With an empty
    // side memcmp is not called, so a null pointer of length 0 is fine here.
    const size_t n = std::min(lenA, lenB);
    if (n) {
        const int c = std::memcmp(a, b, n);
        if (c) return c < 0 ? -1 : 1;
    }
    if (lenA == lenB) return 0;
    return lenA < lenB ? -1 : 1;
}

int compare_text(const char* a, size_t lenA, const char* b, size_t lenB, bool& numeric) {
    // numeric is both input and result: the first text that is not a complete number or percentage
    // clears it, and later calls sharing the flag compare bytes. "10" against "9" gives 1 while it
    // is set and -1 once it is cleared.
    if (numeric) {
        int32_t sa = 0;
        const double x = text_value(a, lenA, sa);
        if (sa == 0 || sa == -1) {
            int32_t sb = 0;
            const double y = text_value(b, lenB, sb);
            if (sb == 0 || sb == -1) return x < y ? -1 : (x > y ? 1 : 0);
        }
        numeric = false;
    }
    return bytes_compare(a, lenA, b, lenB);
}

size_t text_len(const TObject* cell) { return static_cast<size_t>(std::max<int64_t>(VRQ_StringLen(cell), 0)); }

bool is_string(uint8_t tag) { return tag == VT_STRING || tag == VT_LSTR; }
bool is_number(uint8_t tag) { return tag == VT_INT || tag == VT_DOUBLE || tag == VT_INT64; }

// Three-way order of two numbers: NaN before every number, two NaN equal.
int compare_numbers(const TObject* a, const TObject* b) {
    const uint8_t ta = a->tag, tb = b->tag;
    // Integers are compared as int64, not as double, which would make 2^53 and 2^53 + 1 equal.
    if (ta != VT_DOUBLE && tb != VT_DOUBLE) {
        const int64_t x = ta == VT_INT ? int64_t{a->value.i} : a->value.i64;
        const int64_t y = tb == VT_INT ? int64_t{b->value.i} : b->value.i64;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const double x = ta == VT_DOUBLE ? a->value.d : (ta == VT_INT ? a->value.i : static_cast<double>(a->value.i64));
    const double y = tb == VT_DOUBLE ? b->value.d : (tb == VT_INT ? b->value.i : static_cast<double>(b->value.i64));
    const bool nx = std::isnan(x), ny = std::isnan(y);
    // NaN answers false to both < and >, so without this branch it would tie with every number and
    // the sorts would lose a consistent order.
    if (nx || ny) return nx == ny ? 0 : (nx ? -1 : 1);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Three-way order of two values of compatible kinds, or 3 for kinds without
// an order of their own.
int compare_same_kind(const TObject* a, const TObject* b, bool& numeric) {
    // Only the tag of a is examined; callers must have matched both tags with VRQ_TypeMatch
    // before, or b's value would be read as the wrong kind.
    const uint8_t ta = a->tag;
    if (is_number(ta)) return compare_numbers(a, b);
    if (is_string(ta)) return compare_text(VRQ_AsString(a), text_len(a), VRQ_AsString(b), text_len(b), numeric);
    switch (ta) {
    case VT_WSTRING: {
        // A throwaway flag forces byte order for this kind and leaves the caller's numeric as it
        // was.
        bool never = false;
        return compare_text(VRQ_AsString(a), text_len(a), VRQ_AsString(b), text_len(b), never);
    }
    case VT_TABLE: {
        // Tables are ordered by entry count alone, a null one counting as 0, so different tables
        // of the same size tie.
        const Hash* x = a->value.h;
        const Hash* y = b->value.h;
        const uint64_t cx = x ? x->count : 0, cy = y ? y->count : 0;
        return cx < cy ? -1 : (cx > cy ? 1 : 0);
    }
    case 18: {
        const uint64_t x = static_cast<uint64_t>(a->value.i64), y = static_cast<uint64_t>(b->value.i64);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    default: return 3;
    }
}

bool same_value(const TObject* a, const TObject* b) {
    return a == b || (a->tag == VT_LSTR && b->tag == VT_LSTR && a->value.ls == b->value.ls);
}

int64_t key_number(const TObject* key) { return key->tag == VT_INT ? int64_t{key->value.i} : key->value.i64; }

}  // namespace

double VRQ_GetStrValue(const char* text, int32_t& status) {
    return text_value(text, text ? std::strlen(text) : 0, status);
}

int VRQ_CompStr(const char* a, int32_t lenA, const char* b, int32_t lenB, bool& numeric) {
    // A null pointer or a negative length is taken as empty text.
    const size_t la = a && lenA > 0 ? static_cast<size_t>(lenA) : 0;
    const size_t lb = b && lenB > 0 ? static_cast<size_t>(lenB) : 0;
    return compare_text(a ? a : "", la, b ? b : "", lb, numeric);
}

bool VRQ_CompObjLess(const TObject* a, const TObject* b, bool& numeric) {
    if (same_value(a, b)) return false;
    const uint8_t ta = a->tag, tb = b->tag;
    // Testing for -1 exactly turns the "no order" result 3 into not less.
    if (VRQ_TypeMatch(ta, tb)) return compare_same_kind(a, b, numeric) == -1;
    if (ta == VT_NIL) return true;
    // Nothing is less than nil. Other kinds that do not match are ranked by their tags read as
    // signed bytes, so a tag of 128 or more comes before the small ones.
    return tb != VT_NIL && static_cast<int8_t>(ta) < static_cast<int8_t>(tb);
}

int VRQ_CompObj(const TObject* a, const TObject* b, bool& numeric, bool nilFirst, bool byTag) {
    if (!a || !b) return 3;
    if (same_value(a, b)) return 0;
    const uint8_t ta = a->tag, tb = b->tag;
    if (VRQ_TypeMatch(ta, tb)) {
        // Two nils tie under either flag; with neither set they have no order.
        if (ta == VT_NIL) return nilFirst ? 0 : (byTag ? 0 : 3);
        const int c = compare_same_kind(a, b, numeric);
        return c == 3 && byTag ? 0 : c;
    }
    // Nil is placed before the tags are compared, so it leads whatever its tag's rank is.
    if (nilFirst) {
        if (ta == VT_NIL) return -1;
        if (tb == VT_NIL) return 1;
    }
    if (!byTag) return 3;
    return static_cast<int8_t>(ta) < static_cast<int8_t>(tb) ? -1 : 1;
}

void GetHashKeys(VRQ_State*, Hash* t, DynArray<TObject*>& keys, TObject*, bool withInts) {
    if (!t) return;
    bool anyString = false;
    for (uint32_t i = 0; i < t->strCount; ++i) {
        // The keys handed out are pointers into the table's own nodes, so they must not be used
        // once those nodes are moved or freed.
        TObject* key = &t->strIndex[i]->key;
        if (key->tag != VT_LSTR) continue;
        *keys++ = key;
        anyString = true;
    }
    // Integer keys are gathered when withInts is set or when a string key was found.
    if (!anyString && !withInts) return;
    // Sorting starts here, so the string keys keep their index order and entries already in keys
    // stay put.
    const uint64_t first = keys.Count();
    for (uint32_t i = 0; i < t->size; ++i) {
        TObject* key = &t->nodes[i].key;
        if (key->tag == VT_INT || key->tag == VT_INT64) *keys++ = key;
    }
    // sort_int: integer keys by value, int32 and int64 with each other.
    std::sort(keys.Items() + first, keys.Items() + keys.Count(),
              [](const TObject* a, const TObject* b) { return key_number(a) < key_number(b); });
}

bool VRQ_ArrayCompleteCheck(Hash* t, uint32_t tag) {
    if (!t || t->strCount != 0) return false;
    int64_t lo = 0, hi = 0;
    const uint32_t ints = VRQ_HashGetBounds64(t, &lo, &hi);
    // Distinct integer keys that start at 0 and number hi + 1 leave no gap. Keys 0, 1, 3 fail: hi
    // + 1 is 4 but there are 3 keys.
    if (ints == 0 || lo != 0 || static_cast<uint64_t>(hi) + 1 != ints) return false;
    // This tag value accepts values of every kind.
    if (tag == 0xFFFFFFFFu) return true;
    for (uint32_t i = 0; i < t->size; ++i) {
        const Node* n = &t->nodes[i];
        if ((n->key.tag == VT_INT || n->key.tag == VT_INT64) && n->val.tag != tag) return false;
    }
    return true;
}
