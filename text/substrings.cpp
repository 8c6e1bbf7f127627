/*
 * Builds new heap texts from parts of GBK or UTF-16 input. Templates hold the work that is the
 * same for both encodings, and the exported functions choose the character type. Functions that
 * count characters first turn those counts into byte or unit offsets, then use the same copying
 * helpers as the plain byte forms. Lengths are usually settled by Measure before any range test,
 * because the tests and subtractions need the real length; the reversing functions and VR_RightStr
 * treat a negative length differently.
 */
#include "text/substrings.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "text/multibyte.h"
#include "text/text_length.h"

namespace {

using text::HeapCopy;
using text::Measure;
using text::NoText;

// Joins the head, sub and the tail. For "abcdef" with start 1, count 2 and sub "X" it appends "a",
// "X" and "def", giving "aXdef" with length 6 + 1 - 2 = 5.
template <class C>
C* Stuff(const C* s, int slen, std::int64_t start, std::int64_t count, const C* sub, int sublen, int* outLen) {
    static constexpr C kEmpty[1] = {};
    slen = Measure(s, slen);
    sublen = Measure(sub, sublen);
    // Gives the appends and the pointer sum below a real address even when the caller passed null.
    if (!s) s = kEmpty;
    // start and count are 64-bit so that their sum cannot wrap: two values of 2000000000 add up to
    // 4000000000 and are refused, where an int sum would overflow.
    if (start < 0 || count < 0 || start + count > slen) return NoText<C>(outLen);
    if (std::int64_t{slen} + sublen - count > static_cast<std::int64_t>(text::kMaxTextLength))
        return NoText<C>(outLen);
    try {
        std::basic_string<C> out;
        out.reserve(static_cast<std::size_t>(slen + sublen - count));
        out.append(s, static_cast<std::size_t>(start));
        if (sublen > 0) out.append(sub, static_cast<std::size_t>(sublen));
        out.append(s + start + count, static_cast<std::size_t>(slen - start - count));
        return HeapCopy(std::basic_string_view<C>(out), outLen);
    } catch (...) {
        return NoText<C>(outLen);
    }
}

template <class C>
C* Dupe(const C* s, int slen, int n) {
    slen = Measure(s, slen);
    // Nothing to repeat gives an allocated empty text, not null, which is kept for failures.
    // Leaving here also keeps a null s away from append.
    if (n < 1 || slen == 0) return HeapCopy(std::basic_string_view<C>());
    // The product is formed in 64 bits: 100000 units times 30000 copies is 3000000000, over the
    // limit, and gives null before anything is reserved.
    if (std::int64_t{slen} * n > static_cast<std::int64_t>(text::kMaxTextLength)) return nullptr;
    try {
        std::basic_string<C> out;
        out.reserve(static_cast<std::size_t>(slen) * static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) out.append(s, static_cast<std::size_t>(slen));
        return HeapCopy(std::basic_string_view<C>(out));
    } catch (...) {
        return nullptr;
    }
}

template <class C>
C* ReverseUnits(const C* s, int slen) {
    // A negative slen is not measured here, so callers must pass the exact length even for text
    // that ends in NUL.
    if (slen < 1 || !s) return HeapCopy(std::basic_string_view<C>());
    try {
        std::basic_string<C> out(s, static_cast<std::size_t>(slen));
        // Works on single units, so a two-byte GBK character has its bytes swapped and a surrogate
        // pair its halves.
        std::reverse(out.begin(), out.end());
        return HeapCopy(std::basic_string_view<C>(out));
    } catch (...) {
        return nullptr;
    }
}

// These overloads let ReverseChars stay one template. It needs a length of at least 1 and at most
// n - i from both: a 0 would loop forever, and a larger one would copy outside the buffers.
std::size_t CharLenOf(const char* s, std::size_t n, std::size_t i) { return gbk::CharLenAt(s, n, i); }
std::size_t CharLenOf(const char16_t* s, std::size_t n, std::size_t i) { return u16::CharLenAt(s, n, i); }

template <class C>
C* ReverseChars(const C* s, int slen) {
    if (slen < 1 || !s) return HeapCopy(std::basic_string_view<C>());
    try {
        const auto n = static_cast<std::size_t>(slen);
        std::basic_string<C> out(n, C());
        // Fills out from its end. For 'a', a two-byte character and 'b', n is 4, the lengths are
        // 1, 2 and 1, and back goes 3, 1, 0, so 'b' ends up first and the middle character keeps
        // its byte order.
        std::size_t back = n;
        for (std::size_t i = 0; i < n;) {
            const std::size_t l = CharLenOf(s, n, i);
            back -= l;
            std::copy(s + i, s + i + l, out.begin() + static_cast<std::ptrdiff_t>(back));
            i += l;
        }
        return HeapCopy(std::basic_string_view<C>(out));
    } catch (...) {
        return nullptr;
    }
}

// Checks no range itself: callers must ensure that from and count are not negative and stay within
// the text. With a null s, count has to be 0.
char* Bytes(const char* s, int from, int count, int* outLen) {
    return HeapCopy(std::string_view(s ? s + from : "", static_cast<std::size_t>(count)), outLen);
}

}  // namespace

extern "C" {

char* VR_StuffString(const char* s, int slen, int start, int count, const char* sub, int sublen, int* outLen) {
    return Stuff(s, slen, start, count, sub, sublen, outLen);
}

char16_t* VR_StuffStringW(const char16_t* s, int slen, int start, int count, const char16_t* sub, int sublen,
                          int* outLen) {
    return Stuff(s, slen, start, count, sub, sublen, outLen);
}

char* VR_AnsiStuffString(const char* s, int slen, int start, int count, const char* sub, int sublen,
                         int* outLen) {
    // Measured up front because slen - from below needs the real length, not a negative marker.
    slen = Measure(s, slen);
    const int from = VR_CharToElementIndex(s, slen, start);
    if (from < 0) return NoText<char>(outLen);
    // Counts from the converted start, not from the beginning of the text. For a two-byte
    // character followed by "ab", start 1 and count 1 give from 2 and bytes 1, so Stuff replaces
    // the "a".
    const int bytes = VR_CharToElementIndex(s ? s + from : s, slen - from, count);
    if (bytes < 0) return NoText<char>(outLen);
    return Stuff(s, slen, from, bytes, sub, sublen, outLen);
}

char16_t* VR_AnsiStuffStringW(const char16_t* s, int slen, int start, int count, const char16_t* sub,
                              int sublen, int* outLen) {
    slen = Measure(s, slen);
    const int from = VR_CharToElementIndexW(s, slen, start);
    if (from < 0) return NoText<char16_t>(outLen);
    // Offsets here are in char16_t units, which is what Stuff expects for this type.
    const int units = VR_CharToElementIndexW(s ? s + from : s, slen - from, count);
    if (units < 0) return NoText<char16_t>(outLen);
    return Stuff(s, slen, from, units, sub, sublen, outLen);
}

char* VR_DupeString(const char* s, int slen, int n) { return Dupe(s, slen, n); }
char16_t* VR_DupeStringW(const char16_t* s, int slen, int n) { return Dupe(s, slen, n); }

char* VR_ReverseBString(const char* s, int slen) { return ReverseUnits(s, slen); }
char16_t* VR_ReverseBStringW(const char16_t* s, int slen) { return ReverseUnits(s, slen); }
char* VR_AnsiReverseString(const char* s, int slen) { return ReverseChars(s, slen); }
char16_t* VR_AnsiReverseStringW(const char16_t* s, int slen) { return ReverseChars(s, slen); }

char* VR_LeftBStr(const char* s, int slen, int n, int* outLen) {
    slen = Measure(s, slen);
    if (n < 0) return NoText<char>(outLen);
    return Bytes(s, 0, std::min(slen, n), outLen);
}

char* VR_RightBStr(const char* s, int slen, int n, int* outLen) {
    slen = Measure(s, slen);
    if (n < 0) return NoText<char>(outLen);
    // An n beyond the length shrinks to slen, so the start never goes below 0. With slen 5 and n
    // 2, the copy starts at 3.
    const int count = std::min(slen, n);
    return Bytes(s, slen - count, count, outLen);
}

char* VR_MidBStr(const char* s, int slen, int start, int n, int* outLen) {
    slen = Measure(s, slen);
    // A start equal to slen is refused here, while VR_MidStr accepts it. Limiting n by slen -
    // start avoids a start + n that could overflow: slen 5, start 3 and n 9 copy 2 bytes.
    if (start < 0 || start >= slen || n < 0) return NoText<char>(outLen);
    return Bytes(s, start, std::min(n, slen - start), outLen);
}

char* VR_LeftStr(const char* s, int slen, int n, int* outLen) {
    slen = Measure(s, slen);
    // A character takes at least one byte, so n above slen must cover the whole text. Negative
    // values also leave here, before the cast to size_t would make them huge.
    if (n < 0 || n > slen) return Bytes(s, 0, slen, outLen);
    const std::size_t bytes = gbk::AdvanceChars(s, static_cast<std::size_t>(slen), static_cast<std::size_t>(n));
    return Bytes(s, 0, static_cast<int>(bytes), outLen);
}

char* VR_RightStr(const char* s, int slen, int n, int* outLen) {
    // Must come before Measure, which would read a negative length as text running to its NUL.
    if (slen < 0) return NoText<char>(outLen);
    slen = Measure(s, slen);
    const auto len = static_cast<std::size_t>(slen);
    const auto chars = static_cast<std::int64_t>(gbk::CountChars(s, len));
    // Finds how many leading characters to drop: 5 characters and n 2 give 3. A negative n makes
    // skip larger than the character count, so one of the tests below returns null; 64 bits keep
    // the subtraction from overflowing.
    const std::int64_t skip = chars - std::min<std::int64_t>(n, chars);
    if (skip < 0 || skip > slen) return NoText<char>(outLen);
    if (skip == 0) return Bytes(s, 0, slen, outLen);
    std::size_t walked = 0;
    const std::size_t from = gbk::AdvanceChars(s, len, static_cast<std::size_t>(skip), &walked);
    // Fewer characters walked than asked for means the text ended first, as with 3 characters and
    // n = -1, where skip is 4.
    if (walked < static_cast<std::size_t>(skip)) return NoText<char>(outLen);
    return Bytes(s, static_cast<int>(from), slen - static_cast<int>(from), outLen);
}

char* VR_MidStr(const char* s, int slen, int start, int n, int* outLen) {
    slen = Measure(s, slen);
    // start counts characters but is compared with bytes. That is only a quick upper limit, and
    // the walked test below makes the exact decision for multi-byte text.
    if (start < 0 || start > slen) return NoText<char>(outLen);
    std::size_t walked = 0;
    const std::size_t from =
        gbk::AdvanceChars(s, static_cast<std::size_t>(slen), static_cast<std::size_t>(start), &walked);
    if (walked < static_cast<std::size_t>(start)) return NoText<char>(outLen);
    // The remaining length is 0 or more, so VR_LeftStr does not mistake it for a request to
    // measure. A negative n therefore returns everything from start on.
    return VR_LeftStr(s ? s + from : s, slen - static_cast<int>(from), n, outLen);
}

}  // extern "C"
