#include "text/multibyte.h"

#include "text/gbk_blocks.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

// ---- Walking -------------------------------------------------------------------

namespace gbk {

namespace {

// Sixteen bytes at a time: the high bits of a block say at once whether it
// holds anything but ASCII.
std::size_t SkipAsciiSse2(const char* s, std::size_t n, std::size_t i) {
    while (i + 16 <= n) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const int high = _mm_movemask_epi8(block);
        if (high != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
        i += 16;
    }
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

// Sixty-four bytes at a time where the processor has AVX2.
__attribute__((target("avx2"))) std::size_t SkipAsciiAvx2(const char* s, std::size_t n, std::size_t i) {
    while (i + 64 <= n) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0) {
            const auto ha = static_cast<unsigned>(_mm256_movemask_epi8(a));
            if (ha != 0) return i + static_cast<std::size_t>(__builtin_ctz(ha));
            const auto hb = static_cast<unsigned>(_mm256_movemask_epi8(b));
            return i + 32 + static_cast<std::size_t>(__builtin_ctz(hb));
        }
        i += 64;
    }
    return SkipAsciiSse2(s, n, i);
}

using SkipFn = std::size_t (*)(const char*, std::size_t, std::size_t);

SkipFn ChooseSkip() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &SkipAsciiAvx2 : &SkipAsciiSse2;
}

const SkipFn g_skip = ChooseSkip();

}  // namespace

std::size_t SkipAscii(const char* s, std::size_t n, std::size_t i) {
    // Short stretches are cheaper without the call through the pointer.
    if (i + 16 > n) {
        while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
        return i;
    }
    return g_skip(s, n, i);
}

bool IsBoundary(const char* s, std::size_t n, std::size_t k) {
    if (k == 0) return true;
    // The run of lead-range bytes that ends at k - 1 starts on a boundary
    // (the byte before it ended a character), and inside it every lead byte
    // takes the next one as its trail: the run pairs up from its start.
    std::size_t run = 0;
    while (run < k && IsLead(static_cast<unsigned char>(s[k - 1 - run]))) ++run;
    if (run % 2 == 0) return true;
    // k - 1 starts a character: k is inside it when it has its trail.
    return k >= n || !IsTrail(static_cast<unsigned char>(s[k]));
}

std::size_t CharStart(const char* s, std::size_t n, std::size_t k) {
    return IsBoundary(s, n, k) ? k : k - 1;
}

std::size_t CountChars(const char* s, std::size_t n) { return n - CountTrails(s, n); }

std::size_t AdvanceChars(const char* s, std::size_t n, std::size_t chars, std::size_t* walked) {
    return CharStartAfter(s, n, chars, walked);
}

}  // namespace gbk

// ---- Helpers -------------------------------------------------------------------

int StrCharLength(const char* p) { return VR_StrCharLength(p); }

int NextCharIndex(const char* s, int index) { return index + VR_StrCharLength(s + index); }

int NextCharIndex(const char16_t* s, int index) {
    return u16::IsHigh(s[index]) && u16::IsLow(s[index + 1]) ? index + 2 : index + 1;
}

const char* StrNextChar(const char* p) { return p + VR_StrCharLength(p); }

const char16_t* StrNextChar(const char16_t* p) {
    if (*p == u'\0') return p;
    return u16::IsHigh(p[0]) && u16::IsLow(p[1]) ? p + 2 : p + 1;
}

const char16_t* stringchr(const char16_t* s, char16_t c) {
    if (!s) return nullptr;
    for (; *s; ++s)
        if (*s == c) return s;
    return nullptr;
}

namespace {

// Byte type of s[index] of a NUL-terminated text, with index before the NUL.
int NarrowByteType(const char* s, int index) {
    const auto k = static_cast<std::size_t>(index);
    if (!gbk::IsBoundary(s, k + 1, k)) return 2;
    // s[k + 1] is a byte of the text or its NUL.
    return gbk::IsLead(static_cast<unsigned char>(s[k])) && gbk::IsTrail(static_cast<unsigned char>(s[k + 1]))
               ? 1
               : 0;
}

// Whether index lies before the NUL of s (which is read no further).
bool BeforeNul(const char* s, int index) {
    return index >= 0 && std::memchr(s, 0, static_cast<std::size_t>(index) + 1) == nullptr;
}

bool BeforeNul(const char16_t* s, int index) {
    if (index < 0) return false;
    for (int i = 0; i <= index; ++i)
        if (s[i] == u'\0') return false;
    return true;
}

int WideType(char16_t c) {
    if (u16::IsHigh(c)) return 1;
    if (u16::IsLow(c)) return 2;
    return 0;
}

}  // namespace

int ByteTypeTest(const char* s, int index) {
    if (!s || index < 0 || s[index] == '\0') return 0;
    return NarrowByteType(s, index);
}

int StrByteType(const char* s, int index) { return ByteTypeTest(s, index); }

int ByteTypeTest(const char16_t* s, int index) { return s ? WideType(s[index]) : 0; }

int StrByteType(const char16_t* s, int index) { return VR_ByteTypeW(s, index); }

// ---- Exported ------------------------------------------------------------------

extern "C" {

int VR_StrCharLength(const char* p) {
    if (!p) return 1;
    return gbk::CharLen(static_cast<unsigned char>(p[0]), p[0] == '\0' ? 0 : static_cast<unsigned char>(p[1]));
}

int VR_CharLength(const char* s, int len, int index) {
    if (!s || index < 0 || index >= len) return 1;
    return static_cast<int>(gbk::CharLenAt(s, static_cast<std::size_t>(len), static_cast<std::size_t>(index)));
}

int VR_CharLengthW(const char16_t* s, int len, int index) {
    if (!s || index < 0 || index >= len) return 1;
    return static_cast<int>(u16::CharLenAt(s, static_cast<std::size_t>(len), static_cast<std::size_t>(index)));
}

int VRQ_NextCharIndex(const char* s, int len, int index) {
    if (!s || index < 0 || index >= len) return index + 1;
    return index + VR_CharLength(s, len, index);
}

int VRQ_NextCharIndexW(const char16_t* s, int len, int index) {
    if (!s || index < 0 || index >= len) return index + 1;
    return index + VR_CharLengthW(s, len, index);
}

int VR_ByteType(const char* s, int index) {
    if (!s || !BeforeNul(s, index)) return 0;
    return NarrowByteType(s, index);
}

int VR_ByteTypeW(const char16_t* s, int index) {
    if (!s || !BeforeNul(s, index)) return 0;
    return WideType(s[index]);
}

int VR_ElementToCharIndex(const char* s, int len, int b) {
    if (b < 0 || b > len) return -1;
    if (b == 0) return 0;
    if (!s) return -1;
    // The character that covers byte b is the last one to start at or before it.
    const auto upTo = static_cast<std::size_t>(b == len ? b : b + 1);
    const std::size_t trails = gbk::CountTrails(s, upTo);
    return static_cast<int>(b == len ? upTo - trails : static_cast<std::size_t>(b) - trails);
}

int VR_ElementToCharIndexW(const char16_t* s, int len, int b) {
    if (b < 0 || b > len) return -1;
    if (b == 0) return 0;
    if (!s) return -1;
    const auto n = static_cast<std::size_t>(len);
    const auto target = static_cast<std::size_t>(b);
    std::size_t count = 0;
    for (std::size_t i = 0; i < target; ++count) {
        const std::size_t l = u16::CharLenAt(s, n, i);
        if (i + l > target) break;
        i += l;
    }
    return static_cast<int>(count);
}

int VR_CharToElementIndex(const char* s, int len, int c) {
    if (c < 0 || c > len) return -1;
    if (c == 0) return 0;
    if (len < 1 || !s) return -1;
    std::size_t walked = 0;
    const std::size_t at = gbk::AdvanceChars(s, static_cast<std::size_t>(len), static_cast<std::size_t>(c), &walked);
    return walked < static_cast<std::size_t>(c) ? -1 : static_cast<int>(at);
}

int VR_CharToElementIndexW(const char16_t* s, int len, int c) {
    if (c < 0 || c > len) return -1;
    if (c == 0) return 0;
    if (len < 1 || !s) return -1;
    const auto n = static_cast<std::size_t>(len);
    std::size_t i = 0;
    for (int k = 0; k < c; ++k) {
        if (i >= n) return -1;
        i += u16::CharLenAt(s, n, i);
    }
    return static_cast<int>(i);
}

int VR_CharToElementLen(const char* s, int len, int n) {
    if (n < 1) return 0;
    n = std::min(n, len);
    if (len == 0) return 0;
    if (len < 0) return len;
    if (!s) return 0;
    return static_cast<int>(gbk::AdvanceChars(s, static_cast<std::size_t>(len), static_cast<std::size_t>(n)));
}

int VR_CharToElementLenW(const char16_t* s, int len, int n) {
    if (n < 1) return 0;
    return std::min(len, n);
}

int VR_ElementToCharLen(const char* s, int len, int b) {
    const int m = std::min(len, b);
    if (m < 1 || !s) return 0;
    // Every byte of the first m starts a character unless it is a trail.
    const auto bytes = static_cast<std::size_t>(m);
    return static_cast<int>(bytes - gbk::CountTrails(s, bytes));
}

int VR_ElementToCharLenW(const char16_t* s, int len, int b) {
    const int m = std::min(len, b);
    if (m < 1 || !s) return 0;
    const auto n = static_cast<std::size_t>(len);
    const auto limit = static_cast<std::size_t>(m);
    std::size_t count = 0;
    for (std::size_t i = 0; i < limit; ++count) i += u16::CharLenAt(s, n, i);
    return static_cast<int>(count);
}

}  // extern "C"
