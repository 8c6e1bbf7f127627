/*
 * Splits header values into fields appended to a string list, decodes URL text and resolves a URL
 * against a base. The splitter finds the bounds of a raw field and hands it to AddField, which
 * strips quotes first and decodes second, so a quote written as an escape survives. A decoding
 * failure is an integer exception that AddField absorbs for that field alone. Other exceptions
 * stop at the two C functions.
 */
#include "text/http_header.h"

#include "runtime/lobject.h"
#include "runtime/lvalue_access.h"
#include "text/hex_chars.h"
#include "text/library_seam.h"
#include "text/multibyte.h"
#include "text/stringlist/string_list.h"

std::string HTTPDecode(std::string s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else if (i + 1 < s.size() && s[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (i + 2 < s.size() && IsHexChar(s[i + 1]) && IsHexChar(s[i + 2])) {
            // Both digits were tested above because DecodeHexPair accepts anything; "%41" gives
            // 'A'.
            out += DecodeHexPair(s[i + 1], s[i + 2]);
            i += 2;
        } else {
            throw int{VRQ_EXC_MALFORMED_STREAM};
        }
    }
    return out;
}

std::string DoStripQuotes(std::string s, bool strip) {
    if (!strip) return s;
    std::string kept;
    kept.reserve(s.size());
    char open = '\0';
    // Only the quote that opened a run, seen from the end, can close it. In 'a"b' the last
    // apostrophe opens, the double quote inside is kept as text, and the first apostrophe closes,
    // leaving a"b.
    for (std::size_t i = s.size(); i > 0;) {
        const char c = s[--i];
        if (open == '\0' && (c == '\'' || c == '"')) {
            open = c;
        } else if (open != '\0' && c == open) {
            open = '\0';
        } else {
            kept += c;
        }
    }
    // The bytes were gathered last to first, so they are turned round here.
    return std::string(kept.rbegin(), kept.rend());
}

namespace {

bool InSet(char c, const char* set, int count) {
    for (int i = 0; set && i < count; ++i)
        if (set[i] == c) return true;
    return false;
}

// Length of the character at p (NUL-terminated text).
std::size_t CharStep(const char* p) { return static_cast<std::size_t>(VR_StrCharLength(p)); }

void AddField(TStringList* list, std::string field, bool decode, bool stripQuotes) {
    field = DoStripQuotes(std::move(field), stripQuotes);
    if (decode) {
        try {
            // A throw comes before the assignment, so field keeps its quote-stripped text.
            field = HTTPDecode(field);
        } catch (int) {
            // Undecodable: the field goes in as it stands.
        }
    }
    list->Add(field);
}

}  // namespace

extern "C" {

void VRQ_ExtractHeaderFields(const char* separators, int sepCount, const char* white, int whiteCount,
                             const char* content, TStringList* list, bool decode, bool stripQuotes) {
    if (!content || !*content || !list) return;
    const bool quoteSeparates = InSet('"', separators, sepCount);
    try {
        const char* p = content;
        // Each pass reads one field: head and end bound it, and next is where the following pass
        // starts.
        for (;;) {
            // White space, and line ends, before a field.
            while (*p && (InSet(*p, white, whiteCount) || *p == '\r' || *p == '\n')) ++p;
            const char* head = p;
            const char* end = p;
            const char* next = nullptr;  // null: the content ended
            for (const char* q = p;;) {
                const char c = *q;
                if (c == '\0') {
                    end = q;
                    break;
                }
                // A line feed after the CR is skipped as the next field's leading space, so
                // "a\r\nb" gives "a" and "b".
                if (c == '\r') {
                    end = q;
                    next = q + 1;
                    break;
                }
                if (c == '"' && quoteSeparates) {
                    // A quote at the very start is left out of the field; one further in stays
                    // part of it.
                    const bool leading = q == head;
                    if (leading) head = q + 1;
                    const char* close = q + 1;
                    while (*close && *close != '"') close += CharStep(close);
                    if (*close == '\0') {
                        end = close;
                        break;
                    }
                    if (leading) {
                        end = close;
                        next = close + 1;
                    } else {
                        // The closing quote belongs to the field and the one character after it is
                        // passed over. With ; and " as separators, x="a;b";c gives x="a;b" and
                        // then c.
                        end = close + 1;
                        if (close[1] != '\0') next = close + 2;
                    }
                    break;
                }
                if (InSet(c, separators, sepCount)) {
                    end = q;
                    next = q + 1;
                    break;
                }
                // A GBK trail byte can equal an ASCII separator such as '|', so the scan moves by
                // whole characters.
                q += CharStep(q);
            }
            // A field whose head is the end of the content is no field.
            if (*head != '\0') AddField(list, std::string(head, static_cast<std::size_t>(end - head)), decode, stripQuotes);
            if (!next) return;
            p = next;
        }
    } catch (...) {
        // A field that cannot be added ends the work; the fields before it stay.
    }
}

char* VRQ_GetURL(const char* base, const char* url) {
    try {
        const UriParts target = LibrarySplitUrl(url);
        if (!target.Host.empty()) return VRQ_DupString(url);
        UriParts resolved = LibrarySplitUrl(base);
        if (!target.Path.empty() && target.Path[0] == '/')
            resolved.Path = target.Path;
        else
            resolved.Path += target.Path;
        // These are taken from url even when empty, so the base's own document, parameters and
        // fragment do not survive.
        resolved.Document = target.Document;
        resolved.Params = target.Params;
        resolved.Fragment = target.Fragment;
        return VRQ_DupString(resolved.Full(3).c_str());
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
