#include "text/code_page_936.h"

#include <emmintrin.h>

#include "runtime/gbk_user_areas.h"
#include "runtime/vrqv2g.h"
#include "text/multibyte.h"

namespace {

// GBK to UTF-16 that stops at the first byte it cannot read.
constexpr vrqv2g::IconvNames kGbkToU16Whole{"UTF-16LE", "GBK"};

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
        } else if (gbk_user_areas::IsLead(b) && gbk_user_areas::CharOf(b, bytes[i + 1]) != 0) {
            return i;
        } else {
            i += 2;
        }
    }
    return n;
}

// Whether c is written otherwise than the C library's GBK writes it: U+30FB
// and U+2015 keep the bytes an older converter gave them.
bool IsOlderConvertersChar(char16_t c) { return c == u'\u30FB' || c == u'\u2015'; }

// The first unit of s[0, n) that IsOlderConvertersChar, or n; eight units
// at a time.
std::size_t FirstOlderConvertersChar(const char16_t* s, std::size_t n) {
    const __m128i katakanaDot = _mm_set1_epi16(0x30FB);
    const __m128i bar = _mm_set1_epi16(0x2015);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, katakanaDot), _mm_cmpeq_epi16(v, bar)));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
    }
    while (i < n && !IsOlderConvertersChar(s[i])) ++i;
    return i;
}

}  // namespace

namespace code_page_936 {

std::u16string Read(const char* s, std::size_t n) { return Reader().Read(s, n); }

std::u16string Reader::Read(const char* s, std::size_t n) {
    if (s == nullptr || n == 0) return {};
    // Text the C library reads without a byte it cannot read, as nearly all
    // text is, holds no pair of the areas: it costs one run, and no walk.
    if (!whole_.IsOpen()) whole_.Open(kGbkToU16Whole);
    std::u16string out;
    if (whole_.ConvertInto(out, s, n, n)) return out;
    // A text cut inside its last character reads as the text before it: the
    // lone lead byte goes, as a byte the converter cannot read does.
    n = gbk::WithoutCutTail(s, n);
    if (n == 0) return {};
    if (!lenient_.IsOpen()) lenient_.Open(vrqv2g::kGbkToU16);
    const std::size_t first = NextUserAreaPair(s, n, 0);
    if (first == n) return vrqv2g::MultiToU16(lenient_, s, n);
    const auto next = [&](std::size_t i) { return NextUserAreaPair(s, n, i); };
    const auto convert = [&](const char* run, std::size_t bytes, std::u16string& piece) {
        return lenient_.ConvertInto(piece, run, bytes, bytes);
    };
    const auto put = [&](std::size_t at, std::u16string& to) {
        to += gbk_user_areas::CharOf(static_cast<unsigned char>(s[at]), static_cast<unsigned char>(s[at + 1]));
        return at + 2;
    };
    if (!gbk_user_areas::ConvertAround(s, n, first, next, convert, put, out)) return {};
    return out;
}

std::string Write(const char16_t* s, std::size_t n) {
    if (s == nullptr || n == 0) return {};
    // Char16ToString writes the characters of the user-defined areas as
    // their pairs; U+30FB and U+2015 are this code page's own.
    const std::size_t own = FirstOlderConvertersChar(s, n);
    if (own == n) return vrqv2g::Char16ToString(s, static_cast<int>(n));
    // U+30FB and U+2015 become the characters GBK has at their bytes.
    std::u16string text(s, n);
    for (std::size_t i = own; i < n; ++i) {
        if (text[i] == u'\u30FB') text[i] = u'\u00B7';
        if (text[i] == u'\u2015') text[i] = u'\u2014';
    }
    return vrqv2g::Char16ToString(text.data(), static_cast<int>(n));
}

// ---- The characters of single pairs ---------------------------------------

namespace detail {

std::atomic<const char16_t*> g_pairRows[kLeadLast - kLeadFirst + 1];

// Threads that race build the row each; the first to publish wins and the
// others drop their copy.
const char16_t* BuildPairRow(unsigned lead) {
    std::atomic<const char16_t*>& slot = g_pairRows[lead - kLeadFirst];
    auto* fresh = new char16_t[kTrailLast - kTrailFirst + 1]();
    // What Read gives a pair alone: the C library's character where it reads
    // the pair whole, else the private-use character of an area, else none.
    vrqv2g::IconvConverter whole(kGbkToU16Whole);
    for (unsigned t = kTrailFirst; t <= kTrailLast; ++t) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(t)};
        char16_t c = 0;
        std::size_t written = 0;
        if (!whole.Convert(pair, 2, &c, sizeof c, &written) || written != sizeof c) c = 0;
        if (c == 0) c = gbk_user_areas::CharOf(static_cast<unsigned char>(lead), static_cast<unsigned char>(t));
        fresh[t - kTrailFirst] = c;
    }
    const char16_t* expected = nullptr;
    if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
    delete[] fresh;
    return expected;
}

}  // namespace detail

bool ReadsEveryByte(const char* s, std::size_t n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(s);
    for (std::size_t i = 0; i < n;) {
        const unsigned b = bytes[i];
        if (b <= 0x80) {
            ++i;
            continue;
        }
        if (b > kLeadLast || i + 1 >= n) return false;
        const unsigned t = bytes[i + 1];
        if (t < kTrailFirst || t > kTrailLast || PairRow(b)[t - kTrailFirst] == 0) return false;
        i += 2;
    }
    return true;
}

}  // namespace code_page_936
