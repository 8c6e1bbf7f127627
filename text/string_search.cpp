/*
 * Searches and replaces within counted GBK and UTF-16 text, and looks for delimiter characters.
 * StrStr is the common gate: it refuses empty input, resolves the lengths and passes on to
 * SearchNarrow or SearchWide, and Replace calls it again for the rest after each match. The ansi
 * flag asks for matches that do not cut a character in two, and caseSensitive = false folds ASCII
 * letters; most exports only fix these two flags. Searches return pointers into the caller's text,
 * while the replacing exports return heap copies.
 */
#include "text/string_search.h"

#include <array>
#include <cstring>
#include <exception>
#include <type_traits>

#include "runtime/vrqv2g.h"
#include "text/multibyte.h"
#include "text/string_compare.h"
#include "text/text_length.h"

namespace {

using text::Measure;

// The first boundary at or after target, walking from the boundary p.
std::size_t WalkTo(const char* s, std::size_t n, std::size_t p, std::size_t target) {
    // A result greater than target tells the caller that target is the second byte of a character.
    while (p < target) {
        p = gbk::SkipAscii(s, target, p);
        if (p >= target) break;
        p += gbk::CharLenAt(s, n, p);
    }
    return p;
}

// Whether k (k < n) starts a two-byte character, knowing that `from` (at
// most k) is a boundary.
bool StartsPair(const char* s, std::size_t n, std::size_t from, std::size_t k) {
    // Counts the lead-range bytes directly before k, going back no further than from. The run
    // itself starts on a boundary, because the byte before it is no lead or the run begins at
    // from.
    std::size_t run = 0;
    while (k - run > from && gbk::IsLead(static_cast<unsigned char>(s[k - 1 - run]))) ++run;
    // Bytes of an even run pair off among themselves, which leaves k on a boundary. After an odd
    // run the last lead takes s[k] if that can be a trail. In 81 81 81 41, k = 2 has a run of 2
    // and starts a pair, while k = 1 has a run of 1 and is itself a trail.
    const bool boundary = run % 2 == 0 || !gbk::IsTrail(static_cast<unsigned char>(s[k]));
    // A lead byte with nothing after it starts no pair, and k + 1 < n also keeps the next read
    // inside the text.
    return boundary && gbk::IsLead(static_cast<unsigned char>(s[k])) && k + 1 < n &&
           gbk::IsTrail(static_cast<unsigned char>(s[k + 1]));
}

// Both sides must hold at least m units. It folds unit by unit and knows nothing of character
// boundaries, which are left to the callers.
template <class C>
bool FoldEqual(const C* a, const C* b, std::size_t m) {
    for (std::size_t i = 0; i < m; ++i) {
        const int ca = static_cast<std::make_unsigned_t<C>>(a[i]);
        const int cb = static_cast<std::make_unsigned_t<C>>(b[i]);
        if (ca != cb && AsciiUpper(ca) != AsciiUpper(cb)) return false;
    }
    return true;
}

// A match at the boundary q ends well unless its last byte starts a pair.
bool EndsWell(const char* s, std::size_t n, std::size_t q, std::size_t m) {
    // Needs m of at least 1. For the text "a\x81A" and the match "a\x81" at 0, last is 1, where a
    // pair starts, so the match would cut that character and is refused.
    const std::size_t last = q + m - 1;
    if (s[last] == '\0') return true;
    return !StartsPair(s, n, q, last);
}

// The case-sensitive Ansi search from the boundary `start`: byte matches
// found by memmem, kept when they start on a boundary and end well.
const char* SearchOnBoundary(const char* text, std::size_t n, const char* sub, std::size_t m, std::size_t start) {
    std::size_t p = start;     // a boundary at or before the next candidate
    std::size_t from = start;  // where the byte search goes on
    // Keeps n - from at least m, so the unsigned subtraction below cannot wrap.
    while (from + m <= n) {
        const auto* hit = static_cast<const char*>(memmem(text + from, n - from, sub, m));
        if (!hit) return nullptr;
        const auto q = static_cast<std::size_t>(hit - text);
        // p only moves forward, so all candidates together cost one walk over the text.
        p = WalkTo(text, n, p, q);
        if (p == q && EndsWell(text, n, q, m)) return hit;
        // Resumes one byte on, not m, as a good match may overlap a refused one. Looking for "A"
        // in 81 41 41, the hit at 1 is a trail byte and refused, and the hit at 2 is returned.
        from = q + 1;
    }
    return nullptr;
}

// Needs 1 <= m <= n, which StrStr ensures. The case-sensitive paths use memmem; the case-blind one
// steps through the text itself.
const char* SearchNarrow(const char* text, std::size_t n, const char* sub, std::size_t m, bool ansi,
                         bool caseSensitive) {
    if (caseSensitive) {
        if (!ansi) return static_cast<const char*>(memmem(text, n, sub, m));
        return SearchOnBoundary(text, n, sub, m, 0);
    }
    // The folded first byte is a cheap filter that spares most positions the full FoldEqual.
    const int first = AsciiUpper(static_cast<unsigned char>(sub[0]));
    for (std::size_t p = 0; p + m <= n;) {
        if (AsciiUpper(static_cast<unsigned char>(text[p])) == first && FoldEqual(text + p, sub, m) &&
            (!ansi || EndsWell(text, n, p, m)))
            return text + p;
        // In ansi mode p moves by whole characters and so is always a boundary, which is why only
        // the end of a match is tested above. Plain mode tries every byte.
        p += ansi ? gbk::CharLenAt(text, n, p) : 1;
    }
    return nullptr;
}

const char16_t* SearchWide(const char16_t* text, std::size_t n, const char16_t* sub, std::size_t m, bool ansi,
                           bool caseSensitive) {
    for (std::size_t p = 0; p + m <= n;) {
        // memcmp counts bytes, hence the factor; here only equality matters, not the order.
        const bool same = caseSensitive ? std::memcmp(text + p, sub, m * sizeof(char16_t)) == 0
                                        : FoldEqual(text + p, sub, m);
        // An ansi match may not end on a high surrogate, whether or not a low one follows it in
        // the text.
        if (same && (!ansi || !u16::IsHigh(text[p + m - 1]))) return text + p;
        // Stepping by character keeps an ansi match from starting on the second half of a pair.
        p += ansi ? u16::CharLenAt(text, n, p) : 1;
    }
    return nullptr;
}

// Goes from left to right and never searches what it has put in: replacing "a" by "aa" in "aba"
// gives "aabaa". An empty old text finds nothing, so the text comes back unchanged.
template <class C>
std::basic_string<C> Replace(const C* text, int tlen, const C* old, int oldlen, const C* nw, int newlen, bool ansi,
                             bool caseSensitive) {
    // The lengths are resolved once, because the loop subtracts from restlen and a negative count
    // would not stand for a length there.
    tlen = Measure(text, tlen);
    oldlen = Measure(old, oldlen);
    newlen = Measure(nw, newlen);
    std::basic_string<C> out;
    out.reserve(static_cast<std::size_t>(tlen));
    const C* rest = text;
    int restlen = tlen;
    while (restlen > 0) {
        // The search restarts right after the last match. In ansi mode that is a boundary, because
        // a match that cuts a character is never returned. A rest that begins with a NUL counts as
        // empty in StrStr, and is then copied as it stands.
        const C* hit = StrStr(rest, restlen, old, oldlen, ansi, caseSensitive);
        if (!hit) break;
        out.append(rest, static_cast<std::size_t>(hit - rest));
        // A length of 0 deletes the match, and a null nw is never handed to append.
        if (newlen > 0) out.append(nw, static_cast<std::size_t>(newlen));
        // Covers the skipped text and the match: a hit 3 units in with oldlen 2 moves on by 5.
        const int advance = static_cast<int>(hit - rest) + oldlen;
        rest += advance;
        restlen -= advance;
    }
    // Adds what follows the last match, or the whole text when there was none; the guard keeps a
    // null text out of append.
    if (restlen > 0) out.append(rest, static_cast<std::size_t>(restlen));
    return out;
}

// Runs Replace for the C interface. The result string is local, so it is copied to the heap, and
// an exception ends in the handler instead of reaching the caller.
template <class C>
C* ReplaceCopy(const C* text, int tlen, const C* old, int oldlen, const C* nw, int newlen, int* outLen, bool ansi,
               bool caseSensitive) {
    try {
        const auto r = Replace(text, tlen, old, oldlen, nw, newlen, ansi, caseSensitive);
        return text::HeapCopy(std::basic_string_view<C>(r), outLen);
    } catch (...) {
        return text::NoText<C>(outLen);
    }
}

// A null text, a zero length or a first NUL; the first unit is read only
// when the length leaves one.
template <class C>
bool EmptyCounted(const C* s, int len) {
    return !s || len == 0 || *s == C(0);
}

}  // namespace

std::size_t FindOnBoundary(std::string_view text, std::string_view sub, std::size_t from) {
    // An empty sub has to be refused here, since EndsWell takes the last byte of the match. from
    // must be a boundary of the text; from equal to the size is allowed and finds nothing.
    if (sub.empty() || from > text.size()) return std::string_view::npos;
    const char* hit = SearchOnBoundary(text.data(), text.size(), sub.data(), sub.size(), from);
    return hit ? static_cast<std::size_t>(hit - text.data()) : std::string_view::npos;
}

const char* StrStr(const char* text, int tlen, const char* sub, int slen, bool ansi, bool caseSensitive) {
    // Tested before Measure, so a text whose first byte is NUL counts as empty even when its
    // length says otherwise.
    if (EmptyCounted(text, tlen) || EmptyCounted(sub, slen)) return nullptr;
    tlen = Measure(text, tlen);
    slen = Measure(sub, slen);
    // From here both lengths are positive and sub fits in the text, so the casts to size_t cannot
    // turn a negative count into a huge one.
    if (tlen == 0 || slen == 0 || tlen < slen) return nullptr;
    return SearchNarrow(text, static_cast<std::size_t>(tlen), sub, static_cast<std::size_t>(slen), ansi,
                        caseSensitive);
}

const char16_t* StrStr(const char16_t* text, int tlen, const char16_t* sub, int slen, bool ansi,
                       bool caseSensitive) {
    // The same gate as in the narrow version, counted in 16-bit units.
    if (EmptyCounted(text, tlen) || EmptyCounted(sub, slen)) return nullptr;
    tlen = Measure(text, tlen);
    slen = Measure(sub, slen);
    if (tlen == 0 || slen == 0 || tlen < slen) return nullptr;
    return SearchWide(text, static_cast<std::size_t>(tlen), sub, static_cast<std::size_t>(slen), ansi,
                      caseSensitive);
}

// Unlike the exported replacing functions, this one lets an allocation failure reach the caller as
// an exception.
std::string ReplaceStr(const char* text, int tlen, const char* old, int oldlen, const char* nw, int newlen,
                       bool ansi, bool caseSensitive) {
    return Replace(text, tlen, old, oldlen, nw, newlen, ansi, caseSensitive);
}

std::u16string ReplaceStr(const char16_t* text, int tlen, const char16_t* old, int oldlen, const char16_t* nw,
                          int newlen, bool ansi, bool caseSensitive) {
    return Replace(text, tlen, old, oldlen, nw, newlen, ansi, caseSensitive);
}

// Returns a byte index, or -1 for a null argument or no match. Which of the two scans runs depends
// on whether a delimiter lies in the lead range.
int LastDelimiter(const char* delimiters, const char* text) {
    if (!delimiters || !text) return -1;
    // A table by byte value makes each test one lookup. The entry for NUL stays false, as the loop
    // ends there.
    std::array<bool, 256> in{};
    bool leadInSet = false;
    for (const char* d = delimiters; *d; ++d) {
        const auto b = static_cast<unsigned char>(*d);
        in[b] = true;
        leadInSet = leadInSet || gbk::IsLead(b);
    }
    const std::size_t n = std::strlen(text);
    // Without lead bytes in the set, the scan can run from the end and stop at its first good
    // match, so a long text need not be walked whole.
    if (!leadInSet) {
        // From the end: a matching byte outside the lead range is a
        // character of its own unless it is a trail byte, which hides its
        // lead. The runs looked at by the boundary tests do not overlap.
        for (std::size_t k = n; k > 0;) {
            --k;
            if (!in[static_cast<unsigned char>(text[k])]) continue;
            if (gbk::IsBoundary(text, n, k)) return static_cast<int>(k);
            if (k == 0) break;
            // Nothing is lost by skipping the lead, as no lead byte is in the set here. With '\'
            // as the delimiter and the text 81 5C, the match at 1 is a trail, k drops to 0 and the
            // result is -1.
            --k;  // the lead before the trail
        }
        return -1;
    }
    // Delimiters in the lead range: one walk from the start. A lead counts
    // unless its trail matches too (a match on the trail hides it).
    int found = -1;
    // Goes forward by whole characters and overwrites found, so the last match remains. With only
    // 0x81 in the set, the text 81 41 gives 0; with 'A' in the set too, it gives -1.
    for (std::size_t i = 0; i < n;) {
        const std::size_t l = gbk::CharLenAt(text, n, i);
        if (in[static_cast<unsigned char>(text[i])] && (l == 1 || !in[static_cast<unsigned char>(text[i + 1])]))
            found = static_cast<int>(i);
        i += l;
    }
    return found;
}

int LastDelimiter(const char16_t* delimiters, const char16_t* text) {
    if (!delimiters || !text) return -1;
    const std::size_t n = vrqv2g::u16cslen(text);
    for (std::size_t k = n; k > 0;) {
        --k;
        // k is always below n, so text[k] is not the NUL and cannot match the terminator of
        // delimiters.
        if (!vrqv2g::u16chr(delimiters, text[k])) continue;
        // A matching low surrogate is not taken, and the unit before it is then stepped over as
        // well.
        if (!u16::IsLow(text[k])) return static_cast<int>(k);
        if (k == 0) break;
        --k;
    }
    return -1;
}

extern "C" {

// The result points into text and needs no freeing; null means not found or empty input.
const char* VR_StrStr(const char* text, int tlen, const char* sub, int slen, bool ansi) {
    return StrStr(text, tlen, sub, slen, ansi, true);
}
bool VR_AnsiContainsStr(const char* text, int tlen, const char* sub, int slen) {
    return StrStr(text, tlen, sub, slen, true, true) != nullptr;
}
bool VR_ContainsStr(const char* text, int tlen, const char* sub, int slen) {
    return StrStr(text, tlen, sub, slen, false, true) != nullptr;
}
// Case-blind and always on character boundaries; unlike VR_StrStr it leaves the caller no ansi
// choice.
const char* VR_TextText(const char* text, int tlen, const char* sub, int slen) {
    return StrStr(text, tlen, sub, slen, true, false);
}
bool VR_AnsiContainsText(const char* text, int tlen, const char* sub, int slen) {
    return StrStr(text, tlen, sub, slen, true, false) != nullptr;
}
bool VR_ContainsText(const char* text, int tlen, const char* sub, int slen) {
    return StrStr(text, tlen, sub, slen, false, false) != nullptr;
}

const char16_t* VR_StrStrW(const char16_t* text, int tlen, const char16_t* sub, int slen, bool ansi) {
    return StrStr(text, tlen, sub, slen, ansi, true);
}
bool VR_AnsiContainsStrW(const char16_t* text, int tlen, const char16_t* sub, int slen) {
    return StrStr(text, tlen, sub, slen, true, true) != nullptr;
}
bool VR_ContainsStrW(const char16_t* text, int tlen, const char16_t* sub, int slen) {
    return StrStr(text, tlen, sub, slen, false, true) != nullptr;
}
const char16_t* VR_TextTextW(const char16_t* text, int tlen, const char16_t* sub, int slen) {
    return StrStr(text, tlen, sub, slen, true, false);
}
bool VR_AnsiContainsTextW(const char16_t* text, int tlen, const char16_t* sub, int slen) {
    return StrStr(text, tlen, sub, slen, true, false) != nullptr;
}
bool VR_ContainsTextW(const char16_t* text, int tlen, const char16_t* sub, int slen) {
    return StrStr(text, tlen, sub, slen, false, false) != nullptr;
}

// Works on NUL-terminated text and tests only where a match starts, not where it ends: "a\x81" is
// found in "a\x81A" here, while the ansi form of StrStr refuses it.
const char* VR_AnsiStrPos(const char* text, const char* sub) {
    if (!text || !sub || *text == '\0' || *sub == '\0') return nullptr;
    const std::size_t n = std::strlen(text);
    const std::size_t m = std::strlen(sub);
    std::size_t p = 0;
    for (std::size_t from = 0; from + m <= n;) {
        const auto* hit = static_cast<const char*>(memmem(text + from, n - from, sub, m));
        if (!hit) return nullptr;
        const auto q = static_cast<std::size_t>(hit - text);
        // p carries on from the last candidate, as in SearchOnBoundary.
        p = WalkTo(text, n, p, q);
        if (p == q) return hit;
        from = q + 1;
    }
    return nullptr;
}

// Takes sub first, the reverse of VR_AnsiStrPos. The byte offset of the hit is passed through
// VR_ElementToCharIndex; no hit gives -1.
int VR_AnsiPos(const char* sub, const char* text) {
    const char* hit = VR_AnsiStrPos(text, sub);
    if (!hit) return -1;
    return VR_ElementToCharIndex(text, Measure(text, -1), static_cast<int>(hit - text));
}

// In this group the last two flags are ansi and caseSensitive: the "Text" forms pass false for the
// second, and the Ansi forms pass true for the first.
char* VR_ReplaceText(const char* text, int tlen, const char* old, int oldlen, const char* nw, int newlen,
                     int* outLen) {
    return ReplaceCopy(text, tlen, old, oldlen, nw, newlen, outLen, false, false);
}
char* VR_ReplaceStr(const char* text, int tlen, const char* old, int oldlen, const char* nw, int newlen,
                    int* outLen) {
    return ReplaceCopy(text, tlen, old, oldlen, nw, newlen, outLen, false, true);
}
char* VR_AnsiReplaceText(const char* text, int tlen, const char* old, int oldlen, const char* nw, int newlen,
                         int* outLen) {
    return ReplaceCopy(text, tlen, old, oldlen, nw, newlen, outLen, true, false);
}
char* VR_AnsiReplaceStr(const char* text, int tlen, const char* old, int oldlen, const char* nw, int newlen,
                        int* outLen) {
    return ReplaceCopy(text, tlen, old, oldlen, nw, newlen, outLen, true, true);
}
char16_t* VR_ReplaceTextW(const char16_t* text, int tlen, const char16_t* old, int oldlen, const char16_t* nw,
                          int newlen, int* outLen) {
    return ReplaceCopy(text, tlen, old, oldlen, nw, newlen, outLen, false, false);
}
char16_t* VR_ReplaceStrW(const char16_t* text, int tlen, const char16_t* old, int oldlen, const char16_t* nw,
                         int newlen, int* outLen) {
    return ReplaceCopy(text, tlen, old, oldlen, nw, newlen, outLen, false, true);
}
char16_t* VR_AnsiReplaceTextW(const char16_t* text, int tlen, const char16_t* old, int oldlen, const char16_t* nw,
                              int newlen, int* outLen) {
    return ReplaceCopy(text, tlen, old, oldlen, nw, newlen, outLen, true, false);
}
char16_t* VR_AnsiReplaceStrW(const char16_t* text, int tlen, const char16_t* old, int oldlen, const char16_t* nw,
                             int newlen, int* outLen) {
    return ReplaceCopy(text, tlen, old, oldlen, nw, newlen, outLen, true, true);
}

bool VR_IsDelimiter(const char* delimiters, const char* text, int index) {
    if (!delimiters || !text || index < 0) return false;
    // This also keeps NUL away from strchr below, which would otherwise match the terminator of
    // delimiters.
    if (std::memchr(text, 0, static_cast<std::size_t>(index) + 1)) return false;  // at or past the NUL
    // Any byte type other than 0 is refused before the set is looked at.
    if (VR_ByteType(text, index) != 0) return false;
    return std::strchr(delimiters, text[index]) != nullptr;
}

bool VR_IsDelimiterW(const char16_t* delimiters, const char16_t* text, int index) {
    if (!delimiters || !text || index < 0) return false;
    // Looks at each unit up to index, so a NUL before it ends the test and nothing after that NUL
    // is read.
    for (int i = 0; i <= index; ++i)
        if (text[i] == u'\0') return false;
    const char16_t c = text[index];
    // Neither half of a surrogate pair counts as a delimiter, even if delimiters holds the same
    // unit.
    if (u16::IsSurrogate(c)) return false;
    return vrqv2g::u16chr(delimiters, c) != nullptr;
}

int VR_LastDelimiter(const char* delimiters, const char* text) { return LastDelimiter(delimiters, text); }
int VR_LastDelimiterW(const char16_t* delimiters, const char16_t* text) {
    return LastDelimiter(delimiters, text);
}

}  // extern "C"
