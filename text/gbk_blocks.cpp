#include "text/gbk_blocks.h"

#include <immintrin.h>

#include <cstring>

namespace gbk {

namespace {

constexpr std::uint64_t kEven = 0x5555555555555555ull;
constexpr std::uint64_t kOdd = ~kEven;

struct Masks {
    std::uint64_t lead;   // 0x81..0xFE
    std::uint64_t trail;  // 0x40..0xFE but 0x7F, or a digit
};

// ---- Classifying 64 bytes ------------------------------------------------------

struct Sse2 {
    // Unsigned lo <= x <= hi, byte by byte.
    static __m128i InRange(__m128i x, unsigned char lo, unsigned char hi) {
        const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(lo)));
        return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(hi - lo))), d);
    }
    static bool Ascii(const char* p) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        for (int k = 1; k < 4; ++k) v = _mm_or_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)));
        return _mm_movemask_epi8(v) == 0;
    }
    static Masks Classify(const char* p) {
        Masks m{0, 0};
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i lead = InRange(v, 0x81, 0xFE);
            const __m128i trail = _mm_or_si128(
                _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)), InRange(v, 0x40, 0xFE)), InRange(v, 0x30, 0x39));
            m.lead |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(lead))) << (16 * k);
            m.trail |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(trail))) << (16 * k);
        }
        return m;
    }
};

struct Avx2 {
    __attribute__((target("avx2"))) static __m256i InRange(__m256i x, unsigned char lo, unsigned char hi) {
        const __m256i d = _mm256_sub_epi8(x, _mm256_set1_epi8(static_cast<char>(lo)));
        return _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(static_cast<char>(hi - lo))), d);
    }
    __attribute__((target("avx2"))) static bool Ascii(const char* p) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        return _mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0;
    }
    __attribute__((target("avx2"))) static Masks Classify(const char* p) {
        Masks m{0, 0};
        for (int k = 0; k < 2; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
            const __m256i lead = InRange(v, 0x81, 0xFE);
            const __m256i trail = _mm256_or_si256(
                _mm256_andnot_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x7F)), InRange(v, 0x40, 0xFE)),
                InRange(v, 0x30, 0x39));
            m.lead |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(lead))) << (32 * k);
            m.trail |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(trail))) << (32 * k);
        }
        return m;
    }
};

// ---- Walking block by block -----------------------------------------------------

// What carries from one block to the next.
struct Carry {
    bool lead = false;   // the last byte was in the lead range
    bool inRun = false;  // ... and a possible trail position
    bool runOdd = false; // ... at an odd offset of its run
};

// The trail mask of one block. In a block, a byte can be a trail only where
// the byte before it is in the lead range and the byte itself is a valid
// trail; in a run of such positions the trails are those at even offsets from
// the run's start (lead-range bytes pair up from the start of their run).
template <class K>
inline std::uint64_t BlockTrails(const char* p, Carry& c) {
    if (!c.lead && K::Ascii(p)) {
        // ASCII after a byte that leads nothing: no trail, no run.
        c.inRun = false;
        c.runOdd = false;
        return 0;
    }
    const Masks m = K::Classify(p);
    const std::uint64_t x = ((m.lead << 1) | (c.lead ? 1u : 0u)) & m.trail;
    // Run starts; a run carried over from the last block starts there.
    const std::uint64_t starts = x & ~((x << 1) | (c.inRun ? 1u : 0u));
    std::uint64_t evenStarts = starts & kEven;
    // A carried-over run whose byte 0 sits at an even offset behaves like a
    // run that starts at the even position 0.
    if ((x & 1) && c.inRun && c.runOdd) evenStarts |= 1;
    // Adding a run's start bit carries through the run: what it clears are
    // the runs that start at even positions.
    const std::uint64_t evenRuns = x & ~(x + evenStarts);
    const std::uint64_t trails = (evenRuns & kEven) | ((x & ~evenRuns) & kOdd);
    c.lead = (m.lead >> 63) != 0;
    c.inRun = (x >> 63) != 0;
    c.runOdd = c.inRun && (trails >> 63) == 0;
    return trails;
}

// The last, short block, padded with zero bytes (neither leads nor trails).
template <class K>
inline std::uint64_t TailTrails(const char* p, std::size_t length, Carry& c) {
    char padded[64] = {};
    std::memcpy(padded, p, length);
    return BlockTrails<K>(padded, c);
}

template <class K>
inline std::size_t CountImpl(const char* s, std::size_t n) {
    Carry c;
    std::size_t trails = 0;
    std::size_t at = 0;
    for (; at + 64 <= n; at += 64) trails += static_cast<std::size_t>(__builtin_popcountll(BlockTrails<K>(s + at, c)));
    if (at < n) trails += static_cast<std::size_t>(__builtin_popcountll(TailTrails<K>(s + at, n - at, c)));
    return trails;
}

template <class K>
inline std::size_t StartImpl(const char* s, std::size_t n, std::size_t chars, std::size_t* walked) {
    Carry c;
    std::size_t passed = 0;
    for (std::size_t at = 0; at < n; at += 64) {
        const std::size_t length = n - at < 64 ? n - at : 64;
        const std::uint64_t trails = length == 64 ? BlockTrails<K>(s + at, c) : TailTrails<K>(s + at, length, c);
        std::uint64_t startsHere = ~trails & (length == 64 ? ~0ull : (1ull << length) - 1);
        const auto count = static_cast<std::size_t>(__builtin_popcountll(startsHere));
        if (passed + count > chars) {
            // The wanted start lies in this block: drop the starts before it.
            for (std::size_t k = chars - passed; k > 0; --k) startsHere &= startsHere - 1;
            if (walked) *walked = chars;
            return at + static_cast<std::size_t>(__builtin_ctzll(startsHere));
        }
        passed += count;
    }
    if (walked) *walked = passed;
    return n;
}

// Whole walks compiled once for each instruction set, so that the block
// steps inline into their loops.
__attribute__((flatten)) std::size_t CountSse2(const char* s, std::size_t n) { return CountImpl<Sse2>(s, n); }
__attribute__((target("avx2"), flatten)) std::size_t CountAvx2(const char* s, std::size_t n) {
    return CountImpl<Avx2>(s, n);
}
__attribute__((flatten)) std::size_t StartSse2(const char* s, std::size_t n, std::size_t chars, std::size_t* walked) {
    return StartImpl<Sse2>(s, n, chars, walked);
}
__attribute__((target("avx2"), flatten)) std::size_t StartAvx2(const char* s, std::size_t n, std::size_t chars,
                                                               std::size_t* walked) {
    return StartImpl<Avx2>(s, n, chars, walked);
}

bool HasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

const bool g_avx2 = HasAvx2();

}  // namespace

std::size_t CountTrails(const char* s, std::size_t n) { return g_avx2 ? CountAvx2(s, n) : CountSse2(s, n); }

std::size_t CharStartAfter(const char* s, std::size_t n, std::size_t chars, std::size_t* walked) {
    return g_avx2 ? StartAvx2(s, n, chars, walked) : StartSse2(s, n, chars, walked);
}

}  // namespace gbk
