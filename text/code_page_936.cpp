#include "text/code_page_936.h"

#include <emmintrin.h>

#include "runtime/vrqv2g.h"
#include "text/multibyte.h"

namespace {

// The private-use characters of the three user-defined areas, in GB18030's
// order: 6 rows of 94 from 0xAAA1, 7 rows of 94 from 0xF8A1, then 7 rows of
// 96 from 0xA140 (trail bytes 0x40..0xA0 without 0x7F).
constexpr char16_t kUserAreaFirst = 0xE000;
constexpr char16_t kUserArea2First = 0xE234;
constexpr char16_t kUserArea3First = 0xE4C6;
constexpr char16_t kUserAreaEnd = 0xE766;

// GBK to UTF-16 that stops at the first byte it cannot read.
constexpr vrqv2g::IconvNames kGbkToU16Whole{"UTF-16LE", "GBK"};

// The private-use character of the pair (lead, trail), or 0 when the pair
// lies in no user-defined area.
char16_t UserAreaChar(unsigned char lead, unsigned char trail) {
    if (trail >= 0xA1 && trail <= 0xFE) {
        if (lead >= 0xAA && lead <= 0xAF) return static_cast<char16_t>(kUserAreaFirst + (lead - 0xAA) * 94 + (trail - 0xA1));
        if (lead >= 0xF8 && lead <= 0xFE) return static_cast<char16_t>(kUserArea2First + (lead - 0xF8) * 94 + (trail - 0xA1));
        return 0;
    }
    if (lead >= 0xA1 && lead <= 0xA7 && trail >= 0x40 && trail <= 0xA0 && trail != 0x7F) {
        return static_cast<char16_t>(kUserArea3First + (lead - 0xA1) * 96 + (trail - 0x40) - (trail > 0x7F ? 1 : 0));
    }
    return 0;
}

bool IsUserAreaChar(char16_t c) { return c >= kUserAreaFirst && c < kUserAreaEnd; }

// The two bytes of a private-use character of the user-defined areas.
void AppendUserAreaPair(char16_t c, std::string& out) {
    unsigned lead, trail;
    if (c < kUserArea2First) {
        lead = 0xAA + (c - kUserAreaFirst) / 94u;
        trail = 0xA1 + (c - kUserAreaFirst) % 94u;
    } else if (c < kUserArea3First) {
        lead = 0xF8 + (c - kUserArea2First) / 94u;
        trail = 0xA1 + (c - kUserArea2First) % 94u;
    } else {
        const unsigned k = (c - kUserArea3First) % 96u;
        lead = 0xA1 + (c - kUserArea3First) / 96u;
        trail = 0x40 + k + (k >= 0x3F ? 1 : 0);
    }
    out += static_cast<char>(lead);
    out += static_cast<char>(trail);
}

// Whether b leads pairs of a user-defined area: 0xA1..0xA7, 0xAA..0xAF or
// 0xF8..0xFE.
bool IsUserAreaLead(unsigned char b) {
    return (b >= 0xA1 && b <= 0xAF && b != 0xA8 && b != 0xA9) || (b >= 0xF8 && b != 0xFF);
}

// The first pair at or after the character boundary i that lies in a
// user-defined area; n when none. A lead byte 0x81..0xFE is walked with the
// byte after it: where that byte is no trail (the runtime's walk and the C
// library's converter take the lead alone), it is no lead either, so the
// walk meets theirs at the next boundary all the same.
std::size_t NextUserAreaPair(const char* s, std::size_t n, std::size_t i) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(s);
    while (i + 1 < n) {
        const unsigned char b = bytes[i];
        if (b < 0x80) {
            i = gbk::SkipAscii(s, n, i + 1);
        } else if (b == 0x80 || b == 0xFF) {
            ++i;
        } else if (IsUserAreaLead(b) && UserAreaChar(b, bytes[i + 1]) != 0) {
            return i;
        } else {
            i += 2;
        }
    }
    return n;
}

// Converts the n units at s, whose first user-defined character is at
// `first`, into out: the pieces between those characters through one
// converter, each character by put(at, out), which returns where the next
// piece starts; next(i) finds the next such character from i on (n when
// none). Pieces are cut at character boundaries, so each converts as it
// would inside the whole text. False when a piece fails to convert.
template <class Unit, class Out, class Next, class Put>
bool ConvertAround(vrqv2g::IconvNames names, const Unit* s, std::size_t n, std::size_t first,
                   std::size_t roomPerUnit, Next next, Put put, Out& out) {
    vrqv2g::IconvConverter cv(names);
    Out piece;
    std::size_t from = 0;
    for (std::size_t at = first;; at = next(from)) {
        if (at > from) {
            if (!cv.ConvertInto(piece, s + from, (at - from) * sizeof(Unit), (at - from) * roomPerUnit)) return false;
            out += piece;
        }
        if (at == n) return true;
        from = put(at, out);
    }
}

// Whether c is written otherwise than the C library's GBK writes it: U+30FB
// and U+2015, which keep the bytes an older converter gave them, or a
// private-use character of the user-defined areas.
bool IsOwnUnit(char16_t c) { return c == u'\u30FB' || c == u'\u2015' || IsUserAreaChar(c); }

// The first unit of s[i, n) that IsOwnUnit, or n; eight units at a time.
std::size_t NextOwnUnit(const char16_t* s, std::size_t n, std::size_t i) {
    const __m128i katakanaDot = _mm_set1_epi16(0x30FB);
    const __m128i bar = _mm_set1_epi16(0x2015);
    const __m128i areaFirst = _mm_set1_epi16(static_cast<short>(kUserAreaFirst));
    const __m128i areaLast = _mm_set1_epi16(kUserAreaEnd - 1 - kUserAreaFirst);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // v - U+E000, wrapping, is at most 0x765 exactly for the characters
        // of the areas, where taking 0x765 off it saturates to 0.
        const __m128i offset = _mm_sub_epi16(v, areaFirst);
        const __m128i inArea = _mm_cmpeq_epi16(_mm_subs_epu16(offset, areaLast), _mm_setzero_si128());
        const __m128i hit = _mm_or_si128(inArea, _mm_or_si128(_mm_cmpeq_epi16(v, katakanaDot), _mm_cmpeq_epi16(v, bar)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
    }
    while (i < n && !IsOwnUnit(s[i])) ++i;
    return i;
}

std::size_t NextUserAreaChar(const char16_t* s, std::size_t n, std::size_t i) {
    while (i < n && !IsUserAreaChar(s[i])) ++i;
    return i;
}

}  // namespace

namespace code_page_936 {

std::u16string Read(const char* s, std::size_t n) {
    if (s == nullptr || n == 0) return {};
    // Text the C library reads without a byte it cannot read, as nearly all
    // text is, holds no pair of the areas: it costs one run, and no walk.
    vrqv2g::IconvConverter whole(kGbkToU16Whole);
    std::u16string out;
    if (whole.ConvertInto(out, s, n, n)) return out;
    // A text cut inside its last character reads as the text before it: the
    // lone lead byte goes, as a byte the converter cannot read does.
    if (gbk::IsLead(static_cast<unsigned char>(s[n - 1])) && gbk::IsBoundary(s, n, n - 1)) --n;
    if (n == 0) return {};
    const std::size_t first = NextUserAreaPair(s, n, 0);
    if (first == n) return vrqv2g::MultiToU16(s, static_cast<int>(n));
    const auto next = [&](std::size_t i) { return NextUserAreaPair(s, n, i); };
    const auto put = [&](std::size_t at, std::u16string& to) {
        to += UserAreaChar(static_cast<unsigned char>(s[at]), static_cast<unsigned char>(s[at + 1]));
        return at + 2;
    };
    if (!ConvertAround(vrqv2g::kGbkToU16, s, n, first, 1, next, put, out)) return {};
    return out;
}

std::string Write(const char16_t* s, std::size_t n) {
    if (s == nullptr || n == 0) return {};
    const std::size_t own = NextOwnUnit(s, n, 0);
    if (own == n) return vrqv2g::Char16ToStringEx(s, static_cast<int>(n), "GBK");
    // U+30FB and U+2015 become the characters GBK has at their bytes.
    std::u16string text(s, n);
    bool userArea = false;
    for (std::size_t i = own; i < n; ++i) {
        if (text[i] == u'\u30FB') text[i] = u'\u00B7';
        if (text[i] == u'\u2015') text[i] = u'\u2014';
        userArea = userArea || IsUserAreaChar(text[i]);
    }
    if (!userArea) return vrqv2g::Char16ToStringEx(text.data(), static_cast<int>(n), "GBK");
    std::u16string mended;
    if (vrqv2g::ReplaceLoneSurrogates(text.data(), n, vrqv2g::kGbkStandIn, mended)) text.swap(mended);
    const char16_t* units = text.data();
    std::string out;
    const auto next = [&](std::size_t i) { return NextUserAreaChar(units, n, i); };
    const auto put = [&](std::size_t at, std::string& to) {
        AppendUserAreaPair(units[at], to);
        return at + 1;
    };
    if (!ConvertAround(vrqv2g::kU16ToGbk, units, n, NextUserAreaChar(units, n, own), 2, next, put, out)) return {};
    return out;
}

}  // namespace code_page_936
