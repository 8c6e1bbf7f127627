// Conversions of value cells to C numbers, strings and lengths, and the
// binary-safe searches over explicit lengths.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "runtime/lstring.h"
#include "runtime/lvalue_access.h"
#include "runtime/lvalue_internal.h"
#include "runtime/vrqv2g.h"

namespace lvalue {

// Truncates toward zero, with the range test made first because casting an unfit double to an
// integer is undefined in C++. The lower bound is one past INT32_MIN, so -2147483648.9 still gives
// -2147483648. The negated test also sends NaN to INT32_MIN.
int32_t TruncInt32(double x) {
    if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// The lower bound is inclusive because -2^63 is itself a double. The upper bound is 2^63, as
// INT64_MAX has no exact double; values from there up, and NaN, give INT64_MIN.
int64_t TruncInt64(double x) {
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(x);
}

namespace {

// Characters strtoll and strtod may consume: blanks, signs, digits, the
// letters of hexadecimal digits, exponents, "inf" and "nan(...)", the point.
bool may_be_numeric(uint32_t c) {
    if (c >= 0x80) return false;
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds upper case onto lower: 'E' (0x45) becomes 'e' (0x65). Letters that
    // form no number pass too; the parser stops at them.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case '+': case '-': case '.': case '(': case ')': case '_': return true;
    default: return false;
    }
}

// The part of a text the C parsers can look at, as a terminated copy: the
// parsers then never read past the recorded length, even when the text has
// no terminator there. bound < 0 means up to the terminator.
template <class Ch>
std::string numeric_prefix(const Ch* s, int64_t bound) {
    std::string out;
    if (!s) return out;
    for (int64_t i = 0; bound < 0 || i < bound; ++i) {
        uint32_t c = static_cast<std::make_unsigned_t<Ch>>(s[i]);
        // Whatever passes is below 0x80, so narrowing a UTF-16 unit to char loses nothing. "12,5"
        // stops at the comma and yields "12".
        if (c == 0 || !may_be_numeric(c)) break;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// The number text of a string or UTF-16 string cell; empty for other tags.
std::string number_text(const TObject* cell) {
    int32_t w = cell->aux.len;
    // A positive aux.len counts the terminator: "123" carries 4, giving a bound of 3. Zero or less
    // means no length is recorded, so the scan runs to the terminator.
    if (cell->tag == VT_STRING) return numeric_prefix(cell->value.s, w >= 1 ? int64_t{w} - 1 : -1);
    if (cell->tag == VT_WSTRING) return numeric_prefix(cell->value.ws, w >= 1 ? int64_t{w} - 1 : -1);
    return {};
}

}  // namespace

int64_t TextToInt64(const TObject* cell) {
    std::string text = number_text(cell);
    // Cleared only after the text is built, so that an error number left by building it is not
    // taken for a parse error.
    errno = 0;
    // Base 10 stops at letters: "0x1F" gives 0 and "1e3" gives 1, where TextToDouble gives 31 and
    // 1000. An overflow is clamped to the int64 limits and sets errno to ERANGE, which the checked
    // conversions rely on.
    return std::strtoll(text.c_str(), nullptr, 10);
}

double TextToDouble(const TObject* cell) {
    std::string text = number_text(cell);
    errno = 0;
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace lvalue

using lvalue::FmElement;

namespace {

bool is_text(uint8_t tag) { return tag == VT_STRING || tag == VT_WSTRING; }

// The number of type V stored at the element.
template <class V>
V stored(const FmElement& e) {
    V v;
    // Copied bytewise, so e.ptr needs no alignment for V.
    std::memcpy(&v, e.ptr, sizeof v);
    return v;
}

// Fills the from_double slot of element_as when T is already double.
double as_is(double x) { return x; }

// An element's number as T: an int as it is, an int64 converted, a double
// made a T by from_double.
template <class T, T (*from_double)(double)>
T element_as(const FmElement& e) {
    switch (e.type) {
    case VT_INT: return stored<int32_t>(e);
    case VT_DOUBLE: return from_double(stored<double>(e));
    // With T as int32_t only the low 32 bits remain: 4294967297 becomes 1.
    default: return static_cast<T>(stored<int64_t>(e));
    }
}

}  // namespace

// ---- Numbers ------------------------------------------------------------------

int VRQ_AsInt(const TObject* cell) {
    if (!cell) return 0;
    switch (cell->tag) {
    case VT_INT: return cell->value.i;
    case VT_DOUBLE: return lvalue::TruncInt32(lvalue::Nudge(cell->value.d));
    // Keeps the low 32 bits, unlike a double, which becomes INT32_MIN when it is out of range.
    case VT_INT64: return static_cast<int32_t>(cell->value.i64);
    case VT_STRING:
    case VT_WSTRING: return static_cast<int32_t>(lvalue::TextToInt64(cell));
    case VT_FMREF: {
        FmElement e;
        // An element of type double is truncated without the Nudge that a plain double cell gets.
        // A reference that FmElementOf cannot resolve counts as 0.
        return lvalue::FmElementOf(cell, &e) ? element_as<int32_t, lvalue::TruncInt32>(e) : 0;
    }
    default: return 0;
    }
}

int64_t VRQ_AsInt64(const TObject* cell) {
    if (!cell) return 0;
    switch (cell->tag) {
    case VT_INT: return cell->value.i;
    case VT_DOUBLE: return lvalue::TruncInt64(lvalue::Nudge(cell->value.d));
    case VT_INT64: return cell->value.i64;
    case VT_STRING:
    case VT_WSTRING: return lvalue::TextToInt64(cell);
    case VT_FMREF: {
        FmElement e;
        return lvalue::FmElementOf(cell, &e) ? element_as<int64_t, lvalue::TruncInt64>(e) : 0;
    }
    default: return 0;
    }
}

// Takes the 64-bit route, so a pointer-sized value survives where VRQ_AsInt would cut it to 32
// bits.
intptr_t VRQ_AsIntPtr(const TObject* cell) { return static_cast<intptr_t>(VRQ_AsInt64(cell)); }

double VRQ_AsDouble(const TObject* cell) {
    if (!cell) return 0;
    switch (cell->tag) {
    case VT_INT: return cell->value.i;
    case VT_DOUBLE: return cell->value.d;
    // Beyond 2^53 not every integer has a double: 9007199254740993 becomes 9007199254740992.
    case VT_INT64: return static_cast<double>(cell->value.i64);
    case VT_STRING:
    case VT_WSTRING: return lvalue::TextToDouble(cell);
    case VT_FMREF: {
        FmElement e;
        return lvalue::FmElementOf(cell, &e) ? element_as<double, as_is>(e) : 0;
    }
    default: return 0;
    }
}

namespace {

// The verdict of a checked conversion once out holds the value.
bool checked_result(const TObject* cell) {
    // For text the verdict rests on errno, so the caller must clear it before converting and let
    // nothing touch it in between.
    switch (cell->tag) {
    case VT_INT:
    case VT_DOUBLE:
    case VT_INT64:
    case VT_FMREF: return true;
    case VT_STRING:
    case VT_WSTRING: return errno == 0;
    default: return false;
    }
}

}  // namespace

bool VRQ_AsIntCheck(const TObject* cell, int* out) {
    if (!cell) return false;
    errno = 0;
    if (is_text(cell->tag)) {
        // A text whose number does not fit 32 bits is refused, not cut.
        int64_t v = lvalue::TextToInt64(cell);
        // "3000000000" parses as an int64 but exceeds INT32_MAX, so ERANGE is set here by hand.
        // out still receives the low 32 bits, -1294967296, and the call returns false.
        if (errno == 0 && (v < INT32_MIN || v > INT32_MAX)) errno = ERANGE;
        if (out) *out = static_cast<int32_t>(v);
        return errno == 0;
    }
    int v = VRQ_AsInt(cell);
    if (out) *out = v;
    return checked_result(cell);
}

// A null cell leaves out untouched, while a tag without a number stores 0 in it and then returns
// false.
bool VRQ_AsInt64Check(const TObject* cell, int64_t* out) {
    if (!cell) return false;
    errno = 0;
    int64_t v = VRQ_AsInt64(cell);
    if (out) *out = v;
    return checked_result(cell);
}

bool VRQ_AsIntPtrCheck(const TObject* cell, int64_t* out) { return VRQ_AsInt64Check(cell, out); }

bool VRQ_AsDoubleCheck(const TObject* cell, double* out) {
    if (!cell) return false;
    errno = 0;
    double v = VRQ_AsDouble(cell);
    if (out) *out = v;
    return checked_result(cell);
}

int VRQ_AsNoneInt(const TObject* cell) { return cell && cell->tag == VT_NONE ? cell->value.i : 0; }

// ---- Strings ------------------------------------------------------------------

char* VRQ_AsString(const TObject* cell) {
    if (!cell) return nullptr;
    switch (cell->tag) {
    case VT_STRING:
    case VT_BINARY:
    // UTF-16 text is handed out as raw bytes, not converted. The pointer is the cell's own block,
    // so it is valid only as long as that block.
    case VT_WSTRING: return static_cast<char*>(cell->value.p);
    case VT_LSTR: {
        TLstr* s = cell->value.ls;
        return s ? s->str : nullptr;
    }
    default: return nullptr;
    }
}

// Only the pointer type changes. Real UTF-16 comes out of a VT_WSTRING cell alone; other text is
// merely viewed in 16-bit units.
char16_t* VRQ_AsWString(const TObject* cell) { return reinterpret_cast<char16_t*>(VRQ_AsString(cell)); }

namespace {

int64_t wide_units(const TObject* cell) {
    int32_t w = cell->aux.len;
    if (w >= 1) return int64_t{w} - 1;
    const char16_t* s = cell->value.ws;
    return s ? static_cast<int64_t>(vrqv2g::u16cslen(s)) : 0;
}

}  // namespace

// Counts bytes without the terminator: "abc" gives 3, and UTF-16 "ab" gives 4, two per unit.
int64_t VRQ_StringLen(const TObject* cell) {
    if (!cell) return 0;
    switch (cell->tag) {
    case VT_STRING: {
        int32_t w = cell->aux.len;
        if (w >= 1) return int64_t{w} - 1;
        const char* s = cell->value.s;
        return s ? static_cast<int64_t>(std::strlen(s)) : 0;
    }
    case VT_LSTR: {
        TLstr* s = cell->value.ls;
        return s ? static_cast<int64_t>(s->len) : 0;
    }
    case VT_BINARY: return cell->aux.ulen;
    case VT_WSTRING: return 2 * wide_units(cell);
    default: return 0;
    }
}

int64_t VRQ_WStringLen(const TObject* cell) {
    if (!cell) return 0;
    if (cell->tag == VT_WSTRING) return wide_units(cell);
    // Other tags give their bytes in 16-bit units, with an odd last byte dropped: 5 bytes give 2.
    return VRQ_StringLen(cell) / 2;
}

// ---- Searches over explicit lengths --------------------------------------------

namespace {

template <class Ch>
const Ch* find_sequence(const Ch* hay, int64_t hayLen, const Ch* needle, int64_t needleLen) {
    if (hayLen < 0 || needleLen < 0) return nullptr;
    // An empty needle matches at the start, so the result is hay itself, null included.
    if (needleLen == 0) return hay;
    if (!hay || !needle || hayLen < needleLen) return nullptr;
    const Ch first = needle[0];
    // Last start at which the needle still fits: lengths 5 and 2 give 3. This keeps memcmp inside
    // the text.
    const int64_t last = hayLen - needleLen;
    for (int64_t i = 0; i <= last; ++i) {
        if (hay[i] != first) continue;
        if (std::memcmp(hay + i, needle, static_cast<size_t>(needleLen) * sizeof(Ch)) == 0) return hay + i;
    }
    return nullptr;
}

template <class Ch>
const Ch* find_unit(const Ch* s, int64_t len, Ch c) {
    if (!s || len < 1) return nullptr;
    for (int64_t i = 0; i < len; ++i)
        if (s[i] == c) return s + i;
    return nullptr;
}

}  // namespace

const char* VRQ_strstrex(const char* hay, int hayLen, const char* needle, int needleLen) {
    return find_sequence(hay, hayLen, needle, needleLen);
}

const char* VRQ_strchex(const char* s, int len, int ch) {
    if (!s || len < 1) return nullptr;
    // memchr compares unsigned bytes, so a ch of -1 looks for 0xFF. Zero bytes are searched like
    // others.
    return static_cast<const char*>(std::memchr(s, static_cast<unsigned char>(ch), static_cast<size_t>(len)));
}

const char16_t* VRQ_wstrstrex(const char16_t* hay, int hayLen, const char16_t* needle, int needleLen) {
    return find_sequence(hay, hayLen, needle, needleLen);
}

const char16_t* VRQ_wstrchex(const char16_t* s, int len, int ch) {
    // ch is cut to 16 bits, so a single UTF-16 unit is sought; len counts units, not bytes.
    return find_unit(s, len, static_cast<char16_t>(ch));
}
