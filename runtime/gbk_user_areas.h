// The pairs of GBK's user-defined areas, as the runtime's GBK reads and
// writes them: each pair is the private-use character GB18030 gives it.
//
// The areas are 0xAAA1..0xAFFE and 0xF8A1..0xFEFE (trail bytes 0xA1..0xFE),
// and 0xA140..0xA7A0 (trail bytes 0x40..0xA0 without 0x7F). GB18030 gives
// them U+E000..U+E765, in that order: 6 rows of 94 from 0xAAA1, 7 rows of 94
// from 0xF8A1, then 7 rows of 96 from 0xA140. The C library's GBK has no
// characters there, so the conversions that keep them run its converter over
// the text between them and put each pair or character in itself
// (ConvertAround).
//
// Pure functions; any thread.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <string>

namespace gbk_user_areas {

inline constexpr char16_t kFirst = 0xE000;
inline constexpr char16_t kSecondFirst = 0xE234;
inline constexpr char16_t kThirdFirst = 0xE4C6;
// One past the last character of the areas.
inline constexpr char16_t kEnd = 0xE766;

// The private-use character of the pair (lead, trail), or 0 when the pair
// lies in no user-defined area.
constexpr char16_t CharOf(unsigned char lead, unsigned char trail) {
    if (trail >= 0xA1 && trail <= 0xFE) {
        if (lead >= 0xAA && lead <= 0xAF) return static_cast<char16_t>(kFirst + (lead - 0xAA) * 94 + (trail - 0xA1));
        if (lead >= 0xF8 && lead <= 0xFE) return static_cast<char16_t>(kSecondFirst + (lead - 0xF8) * 94 + (trail - 0xA1));
        return 0;
    }
    if (lead >= 0xA1 && lead <= 0xA7 && trail >= 0x40 && trail <= 0xA0 && trail != 0x7F) {
        return static_cast<char16_t>(kThirdFirst + (lead - 0xA1) * 96 + (trail - 0x40) - (trail > 0x7F ? 1 : 0));
    }
    return 0;
}

constexpr bool IsChar(char32_t c) { return c >= kFirst && c < kEnd; }

// Whether b leads pairs of an area: 0xA1..0xA7, 0xAA..0xAF or 0xF8..0xFE.
constexpr bool IsLead(unsigned char b) {
    return (b >= 0xA1 && b <= 0xAF && b != 0xA8 && b != 0xA9) || (b >= 0xF8 && b != 0xFF);
}

// The pair of a character of the areas (IsChar(c)), lead byte high.
constexpr unsigned PairOf(char16_t c) {
    if (c < kSecondFirst) return (0xAAu + (c - kFirst) / 94u) << 8 | (0xA1u + (c - kFirst) % 94u);
    if (c < kThirdFirst) return (0xF8u + (c - kSecondFirst) / 94u) << 8 | (0xA1u + (c - kSecondFirst) % 94u);
    const unsigned k = (c - kThirdFirst) % 96u;
    return (0xA1u + (c - kThirdFirst) / 96u) << 8 | (0x40u + k + (k >= 0x3F ? 1u : 0u));
}

inline void AppendPair(char16_t c, std::string& out) {
    const unsigned pair = PairOf(c);
    out += static_cast<char>(pair >> 8);
    out += static_cast<char>(pair & 0xFF);
}

// The first unit of s[i, n) that is a character of the areas, or n; eight
// units at a time.
inline std::size_t NextChar(const char16_t* s, std::size_t n, std::size_t i) {
    const __m128i first = _mm_set1_epi16(static_cast<short>(kFirst));
    const __m128i span = _mm_set1_epi16(kEnd - 1 - kFirst);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // v - U+E000, wrapping, is at most 0x765 exactly for the characters
        // of the areas, where taking 0x765 off it saturates to 0.
        const __m128i inArea = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(v, first), span), _mm_setzero_si128());
        const int mask = _mm_movemask_epi8(inArea);
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
    }
    while (i < n && !IsChar(s[i])) ++i;
    return i;
}

// Converts the n units at s, whose first pair or character of the areas is
// at `first`, into out: each run between them through convert(at, count,
// piece), which fills piece and returns false when the run fails to convert,
// and each of them through put(at, out), which appends it and returns where
// the next run starts; next(i) finds the next one from i on (n when none).
// The runs are cut at character boundaries, so each converts as it would
// inside the whole text. False when a run fails.
template <class Unit, class Out, class Next, class Convert, class Put>
bool ConvertAround(const Unit* s, std::size_t n, std::size_t first, Next next, Convert convert, Put put, Out& out) {
    Out piece;
    std::size_t from = 0;
    for (std::size_t at = first;; at = next(from)) {
        if (at > from) {
            if (!convert(s + from, at - from, piece)) return false;
            out += piece;
        }
        if (at == n) return true;
        from = put(at, out);
    }
}

}  // namespace gbk_user_areas
