// UTF-16 text: transcoding to and from wide text without a converter, the
// NUL-terminated string functions, and numbers read from UTF-16.
#include <cstdlib>
#include <cwchar>
#include <string>

#include "runtime/vrqv2g.h"

namespace vrqv2g {
namespace {

// These ranges are inclusive. The high half and the low half meet between 0xDBFF and 0xDC00, so a
// surrogate is exactly one of the two.
constexpr bool IsSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }
constexpr bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// True when the unit at i is a high surrogate whose low partner follows
// inside the count.
bool PairAt(const char16_t* s, std::size_t i, std::size_t n) {
    // The bound is tested before s[i + 1] is read, so a high surrogate in the last place counts as
    // lone and nothing past the count is touched.
    return IsHighSurrogate(s[i]) && i + 1 < n && IsLowSurrogate(s[i + 1]);
}

// Only a to z move, down by 0x20: u'k' (0x6B) becomes u'K' (0x4B). Accented and non-Latin letters
// are left alone, so they match only when their units are equal.
char16_t FoldAscii(char16_t u) { return u >= u'a' && u <= u'z' ? char16_t(u - (u'a' - u'A')) : u; }

int Sign(char16_t a, char16_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Compares at most limit units (SIZE_MAX: no limit), folding when asked.
int Compare(const char16_t* a, const char16_t* b, std::size_t limit, bool fold) {
    // The limit is tested before either string is read, so a limit of 0 gives equality without
    // touching the pointers. With a larger limit both must be non-null.
    for (std::size_t i = 0; i < limit; ++i) {
        char16_t x = a[i], y = b[i];
        if (fold) {
            x = FoldAscii(x);
            y = FoldAscii(y);
        }
        // The order is by unit, not by code point: a surrogate such as 0xD83D sorts before 0xFF21
        // although its character is numbered higher. A string that is a prefix of the other sorts
        // first, because its terminator 0 is below every other unit.
        if (x != y) return Sign(x, y);
        // Both strings end here together. Going on would read past the terminators.
        if (x == 0) return 0;
    }
    return 0;
}

const char16_t* Find(const char16_t* hay, const char16_t* needle, bool fold) {
    if (hay == nullptr) return nullptr;
    // An empty needle is found at the start of the text, as with strstr, and a null needle is
    // treated the same way.
    if (needle == nullptr || needle[0] == 0) return hay;
    const std::size_t hayLen = u16cslen(hay);
    const std::size_t needleLen = u16cslen(needle);
    if (needleLen > hayLen) return nullptr;
    // The last start that can still hold the whole needle is hayLen - needleLen: with 5 and 2
    // units, i runs from 0 to 3, so hay[i + k] stays in front of the terminator.
    for (std::size_t i = 0; i + needleLen <= hayLen; ++i) {
        std::size_t k = 0;
        while (k < needleLen &&
               (fold ? FoldAscii(hay[i + k]) == FoldAscii(needle[k]) : hay[i + k] == needle[k])) {
            ++k;
        }
        if (k == needleLen) return hay + i;
    }
    return nullptr;
}

}  // namespace

// ---- Transcoders ----------------------------------------------------------

std::size_t _wcsu16_utf162wcs(const char16_t* src, wchar_t* dst, std::size_t n) {
    // Each unit or pair gives one wide character, so dst needs room for at most n. A NUL inside
    // the count is copied like any other unit, and no terminator is added.
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t u = src[i];
        if (!IsSurrogate(u)) {
            dst[out++] = static_cast<wchar_t>(u);
        } else if (PairAt(src, i, n)) {
            const char16_t low = src[++i];
            // Each half carries ten bits. For 0xD83D 0xDE00 the parts are 0x3D << 10 = 0xF400 and
            // 0x200, and adding 0x10000 gives 0x1F600.
            dst[out++] = static_cast<wchar_t>((((u & 0x3FF) << 10) + (low & 0x3FF)) + 0x10000);
        } else {
            // A lone surrogate costs only itself: the unit after it, a
            // character of its own, is read on its own turn.
            dst[out++] = static_cast<wchar_t>(kReplacementCharacter);
        }
    }
    return out;
}

int _wcsu16_wcs2utf16(const wchar_t* src, char16_t* dst, int n) {
    // A character may become two units, so dst must have room for 2 * n. No terminator is written,
    // and n of 0 or less writes nothing.
    int out = 0;
    for (int i = 0; i < n; ++i) {
        const std::int32_t v = static_cast<std::int32_t>(src[i]);
        if (v > 0xFFFF) {
            // The reverse of the pairing above: 0x1F600 - 0x10000 is 0xF600, whose upper bits 0x3D
            // give 0xD83D. Subtracting 0x10000 does not change the low ten bits, so the next line
            // takes them from v directly and gets 0xDE00.
            dst[out++] = static_cast<char16_t>(((v - 0x10000) >> 10) | 0xD800);
            dst[out++] = static_cast<char16_t>((v & 0x3FF) | 0xDC00);
        } else {
            dst[out++] = static_cast<char16_t>(v & 0xFFFF);
        }
    }
    return out;
}

std::wstring u16toWString(const char16_t* s, int n) {
    if (s == nullptr || n < 0) return {};
    // A count of 0 means "up to the NUL". A positive count is taken as it is, NULs included, and
    // that many units must be readable.
    const std::size_t count = n != 0 ? static_cast<std::size_t>(n) : u16cslen(s);
    std::wstring out(count, L'\0');
    // The string starts at the largest possible size and shrinks to what was written: one
    // surrogate pair has a count of 2 and leaves one character.
    out.resize(_wcsu16_utf162wcs(s, out.data(), count));
    return out;
}

std::string U16ToUTF8FromPtr(const char16_t* s, int n) {
    const std::wstring wide = u16toWString(s, n);
    if (wide.empty()) return {};
    IconvConverter cv(kWideToUtf8);
    return UnicodeToUTF8Linux(cv, wide.data(), wide.size());
}

std::u16string WtoU16String(const wchar_t* s, int n) {
    if (s == nullptr || n < 0) return {};
    const std::size_t count = n != 0 ? static_cast<std::size_t>(n) : std::wcslen(s);
    // The transcoder counts in int and may write two units for each character, so the doubled
    // count must fit in INT32_MAX. Longer text gives an empty string.
    if (count > static_cast<std::size_t>(INT32_MAX) / 2) return {};
    std::u16string out(count * 2, u'\0');
    out.resize(static_cast<std::size_t>(_wcsu16_wcs2utf16(s, out.data(), static_cast<int>(count))));
    return out;
}

bool ReplaceLoneSurrogates(const char16_t* s, std::size_t n, char16_t standIn, std::u16string& out) {
    // out is written only when a lone surrogate turns up. On false it keeps its earlier contents,
    // and the caller goes on using s.
    bool found = false;
    for (std::size_t i = 0; s != nullptr && i < n; ++i) {
        if (!IsSurrogate(s[i])) continue;
        if (PairAt(s, i, n)) {
            ++i;
            continue;
        }
        // The copy is made at the first lone surrogate, and later ones are overwritten in that
        // same copy. One unit replaces one unit, so i names the same place in s and in out.
        if (!found) out.assign(s, n);
        found = true;
        out[i] = standIn;
    }
    return found;
}

// ---- NUL-terminated strings -----------------------------------------------

std::size_t u16cslen(const char16_t* s) {
    if (s == nullptr) return 0;
    const char16_t* p = s;
    while (*p) ++p;
    return static_cast<std::size_t>(p - s);
}

int u16cscmp(const char16_t* a, const char16_t* b) { return Compare(a, b, SIZE_MAX, false); }

int u16cscasecmp(const char16_t* a, const char16_t* b) { return Compare(a, b, SIZE_MAX, true); }

int u16csncasecmp(const char16_t* a, const char16_t* b, int n) {
    // A count below 1 compares nothing and reports equality. Without this test a negative n would
    // turn into a huge unsigned limit.
    return n < 1 ? 0 : Compare(a, b, static_cast<std::size_t>(n), true);
}

const char16_t* u16csstr(const char16_t* hay, const char16_t* needle) { return Find(hay, needle, false); }

const char16_t* u16cscasestr(const char16_t* hay, const char16_t* needle) {
    return Find(hay, needle, true);
}

char16_t* u16cscpy(char16_t* dst, const char16_t* src) {
    char16_t* d = dst;
    // The test comes after the store, so the terminator is copied too and dst needs u16cslen(src)
    // + 1 units.
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

char16_t* u16csncpy(char16_t* dst, const char16_t* src, int n) {
    // A count of 0 or less lifts the limit and copies up to the terminator. With a positive n, a
    // source of n or more units leaves dst without a terminator, and a shorter one is not padded
    // as strncpy would do.
    const std::size_t limit = n <= 0 ? SIZE_MAX : static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < limit; ++i) {
        dst[i] = src[i];
        if (src[i] == 0) break;
    }
    return dst;
}

const char16_t* u16chr(const char16_t* s, char16_t c) {
    if (s == nullptr) return nullptr;
    // The terminator is not searched, so looking for 0 gives null, where strchr would return the
    // end of the string.
    for (; *s; ++s) {
        if (*s == c) return s;
    }
    return nullptr;
}

// ---- Numbers --------------------------------------------------------------

int u16toi(const char16_t* s) {
    return static_cast<int>(std::strtol(Char16ToString(s, 0).c_str(), nullptr, 10));
}

// strtol stops at the first character that cannot continue the number, gives 0 when there are no
// digits, and clamps a value out of range to LONG_MIN or LONG_MAX.
long u16tol(const char16_t* s) { return std::strtol(Char16ToString(s, 0).c_str(), nullptr, 10); }

double u16tof(const char16_t* s) { return std::strtod(Char16ToString(s, 0).c_str(), nullptr); }

double u16tod(const char16_t* s, char16_t** end) {
    const std::string text = Char16ToString(s, 0);
    char* stop = nullptr;
    const double value = std::strtod(text.c_str(), &stop);
    const std::size_t used = static_cast<std::size_t>(stop - text.c_str());
    // A number is ASCII, and each ASCII byte came from one unit, so the
    // bytes consumed are the units consumed.
    *end = used >= text.size() ? nullptr : const_cast<char16_t*>(s) + used;
    return value;
}

}  // namespace vrqv2g
