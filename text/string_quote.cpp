/*
 * Puts text between quote characters with the inner quotes doubled, and takes such text apart
 * again. Doubled looks at every unit alike, while Quote and Extract find their quotes through
 * AnsiStrScan, whose ScanFrom helpers pass over quote values inside a double-byte character or
 * equal to a surrogate. Since both sides use the same scan, Extract pairs up the quotes that Quote
 * doubled. The exported functions wrap the string versions, copy the result to the heap and turn
 * an exception into null.
 */
#include "text/string_quote.h"

#include <cstring>

#include "runtime/vrqv2g.h"
#include "text/multibyte.h"
#include "text/text_length.h"

namespace {

// The first boundary at or after target of a NUL-terminated text (target at
// most its length), walking from the boundary p.
std::size_t WalkToZ(const char* s, std::size_t p, std::size_t target) {
    while (p < target) {
        p = gbk::SkipAscii(s, target, p);
        if (p >= target) break;
        // s[p] is not the NUL, so s[p + 1] may be read.
        p += static_cast<std::size_t>(gbk::CharLen(static_cast<unsigned char>(s[p]), static_cast<unsigned char>(s[p + 1])));
    }
    // A result beyond target means that target lies inside a character: for "\x81A" with target 1
    // the walk goes from 0 to 2.
    return p;
}

// Scans from `from` (a boundary of the text that starts at base) for c as a
// character of its own.
const char* ScanFrom(const char* base, std::size_t from, char c) {
    // p is the last known boundary and at is where the byte search resumes. Keeping p between hits
    // means the text is walked once, not again from the start for each hit.
    std::size_t p = from;
    const char* at = base + from;
    for (;;) {
        const char* hit = std::strchr(at, c);
        // strchr finds the terminator when c is NUL, and that needs no boundary test.
        if (!hit || c == '\0') return hit;
        const auto q = static_cast<std::size_t>(hit - base);
        p = WalkToZ(base, p, q);
        // The first test refuses a trail byte, the second a lead byte that begins a two-byte
        // character.
        if (p == q && VR_StrCharLength(hit) == 1) return hit;
        at = hit + 1;
    }
}

const char16_t* ScanFrom(const char16_t* at, char16_t c) {
    for (;;) {
        if (c == u'\0') return at + vrqv2g::u16cslen(at);
        const char16_t* hit = vrqv2g::u16chr(at, c);
        // Surrogate hits are passed over, so a c that is itself a surrogate ends in null.
        if (!hit || !u16::IsSurrogate(*hit)) return hit;
        at = hit + 1;
    }
}

// A null text gives just the two quote characters.
template <class C>
std::basic_string<C> Quote(const C* text, C quote) {
    std::basic_string<C> out(1, quote);
    if (text) {
        const C* at = text;
        // The test for NUL matters when quote itself is NUL: the scan then returns the terminator,
        // and going on from hit + 1 would leave the text.
        for (const C* hit; (hit = AnsiStrScan(at, quote)) != nullptr && *hit != C{}; at = hit + 1) {
            // Copies up to and including the quote, and the next line adds its double, so a"b
            // quoted with " becomes "a""b".
            out.append(at, static_cast<std::size_t>(hit - at + 1));
            out += quote;
        }
        out += at;
    }
    out += quote;
    return out;
}

// Needs no boundary test for the single quote it is called with: 0x27 lies below the GBK trail
// bytes, which begin at 0x40. The text it's becomes 'it''s'.
template <class C>
std::basic_string<C> Doubled(const C* text, C quote) {
    std::basic_string<C> out(1, quote);
    if (text)
        for (const C* p = text; *p; ++p) {
            out += *p;
            if (*p == quote) out += quote;
        }
    out += quote;
    return out;
}

// Works in two passes: the first finds the closing quote and moves p, the second copies the inner
// text. A caller tells a missing opening quote from an empty inner text by whether p moved.
template <class C>
bool Extract(const C*& p, C quote, std::basic_string<C>* inner) {
    if (!p || *p != quote) return false;
    const C* start = p + 1;
    const C* at = start;
    const C* close = nullptr;
    for (;;) {
        const C* hit = AnsiStrScan(at, quote);
        if (!hit) break;
        if (hit[1] == quote) {  // a doubled quote
            at = hit + 2;
            continue;
        }
        close = hit;
        break;
    }
    // Without a closing quote the inner text runs to the NUL, and p is left on that NUL, not after
    // it.
    const C* end = close ? close : start + std::char_traits<C>::length(start);
    p = close ? close + 1 : end;
    // p has already moved at this point, and *inner is left as it was.
    if (end == start) return false;
    if (inner) {
        // Undo the doubled quotes: every quote inside is half of a pair.
        inner->clear();
        // Undoing pairs only shortens the text, so this size is enough.
        inner->reserve(static_cast<std::size_t>(end - start));
        for (const C* q = start; q < end;) {
            const C* hit = AnsiStrScan(q, quote);
            // The scan knows nothing of end and may return the closing quote or one beyond it.
            if (!hit || hit >= end) {
                inner->append(q, static_cast<std::size_t>(end - q));
                break;
            }
            // Keeps the first quote of the pair; stepping by two drops the second.
            inner->append(q, static_cast<std::size_t>(hit - q + 1));
            q = hit + 2;
        }
    }
    return true;
}

}  // namespace

std::string QuotedStr(const char* text) { return Doubled(text, '\''); }
std::u16string QuotedStr(const char16_t* text) { return Doubled(text, u'\''); }

const char* AnsiStrScan(const char* text, char c) { return text ? ScanFrom(text, 0, c) : nullptr; }
const char16_t* AnsiStrScan(const char16_t* text, char16_t c) { return text ? ScanFrom(text, c) : nullptr; }

std::string AnsiQuotedStr(const char* text, char quote) { return Quote(text, quote); }
std::u16string AnsiQuotedStr(const char16_t* text, char16_t quote) { return Quote(text, quote); }

bool AnsiExtractQuotedStr(const char*& p, char quote, std::string* inner) { return Extract(p, quote, inner); }
bool AnsiExtractQuotedStr(const char16_t*& p, char16_t quote, std::u16string* inner) {
    return Extract(p, quote, inner);
}

extern "C" {

char* VR_QuotedStr(const char* text) {
    try {
        // The string is a temporary, so the caller gets a heap copy. The handler keeps an
        // exception, such as a failed allocation, from crossing the C interface.
        return text::HeapCopy(QuotedStr(text));
    } catch (...) {
        return nullptr;
    }
}

char16_t* VR_QuotedStrW(const char16_t* text) {
    try {
        return text::HeapCopy(QuotedStr(text));
    } catch (...) {
        return nullptr;
    }
}

char* VR_AnsiQuotedStr(const char* text, char quote) {
    try {
        return text::HeapCopy(AnsiQuotedStr(text, quote));
    } catch (...) {
        return nullptr;
    }
}

char16_t* VR_AnsiQuotedStrW(const char16_t* text, char16_t quote) {
    try {
        return text::HeapCopy(AnsiQuotedStr(text, quote));
    } catch (...) {
        return nullptr;
    }
}

char* VR_AnsiDeQuotedStr(const char* text, char quote) {
    try {
        std::string inner;
        const char* p = text;
        // Extraction moves its pointer by reference, so it works on the local p. An empty quoted
        // text such as '' also gives null.
        return AnsiExtractQuotedStr(p, quote, &inner) ? text::HeapCopy(inner) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

char16_t* VR_AnsiDeQuotedStrW(const char16_t* text, char16_t quote) {
    try {
        std::u16string inner;
        const char16_t* p = text;
        return AnsiExtractQuotedStr(p, quote, &inner) ? text::HeapCopy(inner) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
