/*
 * Orders and matches counted byte strings and UTF-16 strings, either exactly or without regard to
 * ASCII case. The counted exports first resolve both lengths with Measure and then run one of two
 * templates, ByteCompare over the raw storage or TextCompare over VR_charcmp, so VR_charcmp holds
 * the folding rule for all the "Text" forms. The prefix and suffix tests cut a slice of the same
 * length as sub and put it through the same two templates. AsciiCaseCompare, AsciiCaseCompareN and
 * GbkSameText stand apart and fold through AsciiLower or AsciiUpper.
 */
#include "text/string_compare.h"

#include <algorithm>
#include <cstring>

#include "runtime/vrqv2g.h"
#include "text/multibyte.h"
#include "text/text_length.h"

// Both texts must be non-null and end in a NUL. Folding is to lower case, which also fixes the
// order against other characters: '_' (95) sorts before 'A', taken as 97.
int AsciiCaseCompare(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        const int cx = AsciiLower(*x);
        const int cy = AsciiLower(*y);
        // Once cx equals cy, one test for zero covers the end of both texts. "AB" against "abc"
        // stops at the third byte with 0 - 99 = -99.
        if (cx != cy || cx == 0) return cx - cy;
    }
}

// Reads at most n bytes of each text and stops earlier at a common NUL; n = 0 gives 0 without
// reading either pointer.
int AsciiCaseCompareN(const char* a, const char* b, std::size_t n) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (; n > 0; --n, ++x, ++y) {
        const int cx = AsciiLower(*x);
        const int cy = AsciiLower(*y);
        if (cx != cy || cx == 0) return cx - cy;
    }
    return 0;
}

// Unequal sizes can be refused at once, since folding never changes a length; after that one index
// serves both texts.
bool GbkSameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const std::size_t n = a.size();
    // Every character so far matched, so i is a boundary of both texts.
    for (std::size_t i = 0; i < n;) {
        const std::size_t len = gbk::CharLenAt(a.data(), n, i);
        // Different character lengths at a shared boundary mean different characters, and going on
        // would put the two texts out of step.
        if (len != gbk::CharLenAt(b.data(), n, i)) return false;
        if (len == 2 ? a.compare(i, 2, b, i, 2) != 0
                     : AsciiUpper(static_cast<unsigned char>(a[i])) != AsciiUpper(static_cast<unsigned char>(b[i])))
            return false;
        i += len;
    }
    return true;
}

// A null pointer counts as an empty text, so neither strlen nor u16cslen is handed one.
std::size_t StrLen(const char* s) { return s ? std::strlen(s) : 0; }
std::size_t StrLen(const char16_t* s) { return s ? vrqv2g::u16cslen(s) : 0; }

namespace {

using text::Measure;

// Takes lengths already resolved by Measure, as a negative one would skip the loop. "ab" against
// "ABC" finds no difference in two characters and gives 2 - 3 = -1.
template <class C>
int TextCompare(const C* a, int alen, const C* b, int blen) {
    const int n = std::min(alen, blen);
    for (int i = 0; i < n; ++i) {
        // Narrow bytes count as signed values, units as unsigned ones.
        int ca;
        int cb;
        if constexpr (sizeof(C) == 1) {
            ca = static_cast<signed char>(a[i]);
            cb = static_cast<signed char>(b[i]);
        } else {
            ca = static_cast<char16_t>(a[i]);
            cb = static_cast<char16_t>(b[i]);
        }
        // A byte from 0x80 up is negative here and stays negative when isletter clears the case
        // bit, so it never folds. 0x81 against 'A' gives -127 - 65 = -192, placing it before
        // ASCII.
        const int d = VR_charcmp(ca, cb);
        if (d != 0) return d;
    }
    return alen - blen;
}

// The order differs from TextCompare's for high bytes: memcmp takes bytes as unsigned, so 0x81
// sorts after 'A' here.
template <class C>
int ByteCompare(const C* a, int alen, const C* b, int blen) {
    const int n = std::min(alen, blen);
    // With nothing in common memcmp is not called, so a null text of length 0 never reaches it.
    if (n > 0) {
        const int d = std::memcmp(a, b, static_cast<std::size_t>(n) * sizeof(C));
        if (d != 0) return d;
    }
    return alen - blen;
}

// Selects ByteCompare or TextCompare inside Starts and Ends.
enum class Match { Bytes, Text };

// Both lengths are resolved before they are compared, since a negative one only means "up to the
// NUL". The text is then cut to sublen, so the length term of the comparison is 0 and only content
// decides.
template <class C>
bool Starts(const C* sub, int sublen, const C* text, int textlen, Match how) {
    sublen = Measure(sub, sublen);
    textlen = Measure(text, textlen);
    if (textlen < sublen) return false;
    if (sublen == 0) return true;
    return how == Match::Bytes ? ByteCompare(sub, sublen, text, sublen) == 0
                               : TextCompare(sub, sublen, text, sublen) == 0;
}

// onBoundary has an effect for narrow text only; for 16-bit units the test is compiled out.
template <class C>
bool Ends(const C* sub, int sublen, const C* text, int textlen, Match how, bool onBoundary) {
    sublen = Measure(sub, sublen);
    textlen = Measure(text, textlen);
    if (textlen < sublen) return false;
    if (sublen == 0) return true;
    // The offset cannot be negative, because a text shorter than sub has already been refused.
    const C* tail = text + (textlen - sublen);
    const bool same = how == Match::Bytes ? ByteCompare(sub, sublen, tail, sublen) == 0
                                          : TextCompare(sub, sublen, tail, sublen) == 0;
    if (!same) return false;
    if constexpr (sizeof(C) == 1) {
        // Equal bytes are not enough here: "A" matches the last byte of "\x81A", but offset 1 lies
        // inside a two-byte character, so the result is false.
        if (onBoundary)
            return gbk::IsBoundary(text, static_cast<std::size_t>(textlen), static_cast<std::size_t>(textlen - sublen));
    }
    return true;
}

}  // namespace

extern "C" {

// Only the sign of the result carries meaning, since it may come straight from memcmp.
int VR_strcmp(const char* a, int alen, const char* b, int blen) {
    return ByteCompare(a, Measure(a, alen), b, Measure(b, blen));
}

int VR_wcscmp(const char16_t* a, int alen, const char16_t* b, int blen) {
    return ByteCompare(a, Measure(a, alen), b, Measure(b, blen));
}

int VR_charcmp(int a, int b) {
    if (a == b) return 0;
    // Clearing bit 0x20 gives the upper-case form: 'B' against 'a' is 66 - 65 = 1. A letter
    // against a non-letter is not folded, so '1' against 'a' is 49 - 97 = -48.
    if (isletter(a) && isletter(b)) return (a & ~0x20) - (b & ~0x20);
    return a - b;
}

int VR_textcmp(const char* a, int alen, const char* b, int blen) {
    return TextCompare(a, Measure(a, alen), b, Measure(b, blen));
}

int VR_wtextcmp(const char16_t* a, int alen, const char16_t* b, int blen) {
    return TextCompare(a, Measure(a, alen), b, Measure(b, blen));
}

bool VR_sametext(const char* a, int alen, const char* b, int blen) {
    alen = Measure(a, alen);
    blen = Measure(b, blen);
    // Folding is one unit to one unit, so texts of unequal length can be refused without a scan.
    return alen == blen && TextCompare(a, alen, b, blen) == 0;
}

bool VR_wsametext(const char16_t* a, int alen, const char16_t* b, int blen) {
    alen = Measure(a, alen);
    blen = Measure(b, blen);
    return alen == blen && TextCompare(a, alen, b, blen) == 0;
}

// The Ansi and plain prefix tests are the same call, as a prefix starts at offset 0, which is a
// boundary of any text. Where the prefix ends is not tested.
bool VR_AnsiStartsStr(const char* sub, int sublen, const char* text, int textlen) {
    return Starts(sub, sublen, text, textlen, Match::Bytes);
}
bool VR_StartsStr(const char* sub, int sublen, const char* text, int textlen) {
    return Starts(sub, sublen, text, textlen, Match::Bytes);
}
bool VR_AnsiStartsText(const char* sub, int sublen, const char* text, int textlen) {
    return Starts(sub, sublen, text, textlen, Match::Text);
}
bool VR_StartsText(const char* sub, int sublen, const char* text, int textlen) {
    return Starts(sub, sublen, text, textlen, Match::Text);
}
bool VR_AnsiEndsStr(const char* sub, int sublen, const char* text, int textlen) {
    return Ends(sub, sublen, text, textlen, Match::Bytes, true);
}
bool VR_AnsiEndsText(const char* sub, int sublen, const char* text, int textlen) {
    return Ends(sub, sublen, text, textlen, Match::Text, true);
}
bool VR_EndsStr(const char* sub, int sublen, const char* text, int textlen) {
    return Ends(sub, sublen, text, textlen, Match::Bytes, false);
}
bool VR_EndsText(const char* sub, int sublen, const char* text, int textlen) {
    return Ends(sub, sublen, text, textlen, Match::Text, false);
}

bool VR_AnsiStartsStrW(const char16_t* sub, int sublen, const char16_t* text, int textlen) {
    return Starts(sub, sublen, text, textlen, Match::Bytes);
}
bool VR_StartsStrW(const char16_t* sub, int sublen, const char16_t* text, int textlen) {
    return Starts(sub, sublen, text, textlen, Match::Bytes);
}
bool VR_AnsiStartsTextW(const char16_t* sub, int sublen, const char16_t* text, int textlen) {
    return Starts(sub, sublen, text, textlen, Match::Text);
}
bool VR_StartsTextW(const char16_t* sub, int sublen, const char16_t* text, int textlen) {
    return Starts(sub, sublen, text, textlen, Match::Text);
}
bool VR_AnsiEndsStrW(const char16_t* sub, int sublen, const char16_t* text, int textlen) {
    return Ends(sub, sublen, text, textlen, Match::Bytes, false);
}
bool VR_EndsStrW(const char16_t* sub, int sublen, const char16_t* text, int textlen) {
    return Ends(sub, sublen, text, textlen, Match::Bytes, false);
}
bool VR_AnsiEndsTextW(const char16_t* sub, int sublen, const char16_t* text, int textlen) {
    return Ends(sub, sublen, text, textlen, Match::Text, false);
}
bool VR_EndsTextW(const char16_t* sub, int sublen, const char16_t* text, int textlen) {
    return Ends(sub, sublen, text, textlen, Match::Text, false);
}

}  // extern "C"
