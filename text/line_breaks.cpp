/*
 * Normalises line ends and wraps long lines, with one template per job serving both GBK bytes and
 * UTF-16 units. The MultiLen overloads hide the difference between the encodings: they tell the
 * templates how many units to take over unexamined. The exported functions run the string versions
 * through Copy, which turns the result into a heap text and an exception into null.
 */
#include "text/line_breaks.h"

#include "text/multibyte.h"
#include "text/text_length.h"

namespace {

// Length of a multi-byte character at s[i], or 0 when s[i] does not start
// one (a lead byte standing alone counts 1).
std::size_t MultiLen(const char* s, std::size_t n, std::size_t i) {
    // 0 sends the caller on to its tests for line ends, blanks and quotes; any other value makes
    // it step over the character.
    return gbk::IsLead(static_cast<unsigned char>(s[i])) ? gbk::CharLenAt(s, n, i) : 0;
}

std::size_t MultiLen(const char16_t* s, std::size_t n, std::size_t i) {
    return u16::IsSurrogate(s[i]) ? u16::CharLenAt(s, n, i) : 0;
}

template <class C>
std::basic_string<C> Adjust(const C* text, TTextLineBreakStyle style) {
    std::basic_string<C> out;
    if (!text) return out;
    const std::size_t n = std::char_traits<C>::length(text);
    out.reserve(n + n / 8);
    for (std::size_t i = 0; i < n;) {
        const std::size_t multi = MultiLen(text, n, i);
        if (multi > 0) {
            out.append(text + i, multi);
            i += multi;
            continue;
        }
        const C c = text[i];
        if (c == C('\r') || c == C('\n')) {
            if (style == tlbsCRLF) out += C('\r');
            out += C('\n');
            // CR LF is consumed as one line end, but LF CR as two: "a\r\n\rb" becomes "a\n\nb" in
            // LF style.
            i += (c == C('\r') && i + 1 < n && text[i + 1] == C('\n')) ? 2 : 1;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

template <class C>
bool IsBreakChar(C c) {
    return c == C('\t') || c == C(' ') || c == C('-');
}

template <class C>
bool IsQuoteChar(C c) {
    return c == C('\'') || c == C('"');
}

// Text from lineStart on is not yet copied; breakPos is the last break character seen in the line,
// or equals lineStart when there is none to use. With maxCol 4, "ab cd ef" reaches column 4 at
// 'c', so "ab " and LF are written and scanning resumes at 'c'; the result is "ab \ncd \nef".
template <class C>
std::basic_string<C> Wrap(const C* text, int maxCol) {
    std::basic_string<C> out;
    if (!text) return out;
    const std::size_t n = std::char_traits<C>::length(text);
    out.reserve(n + n / 16);
    std::size_t lineStart = 0;
    std::size_t breakPos = 0;
    std::size_t pos = 0;
    long long col = 0;
    C quote = C();
    while (pos < n) {
        const C c = text[pos];
        C trigger = c;
        const std::size_t multi = MultiLen(text, n, pos);
        if (multi > 0) {
            pos += multi;
            col += static_cast<long long>(multi);
            if (quote != C()) continue;
        } else if (quote == C() && IsQuoteChar(c)) {
            // Until the same mark returns, nothing is tested for a break, not even LF. An
            // apostrophe as in "don't" opens a quote too, so wrapping pauses until the next one.
            quote = c;
            ++pos;
            ++col;
            continue;
        } else if (quote != C() && c != quote) {
            ++pos;
            ++col;
            continue;
        } else {
            if (quote != C()) {
                quote = C();  // the closing quote counts as an ordinary character
            } else if (c == C('\n')) {
                // An LF outside quotes is copied with its line and restarts the column count.
                out.append(text + lineStart, pos + 1 - lineStart);
                lineStart = breakPos = pos + 1;
                col = 0;
                ++pos;
                continue;
            }
            ++col;
            if (IsBreakChar(c)) breakPos = pos;
            ++pos;
        }
        if (lineStart < breakPos && col >= maxCol) {
            out.append(text + lineStart, breakPos + 1 - lineStart);
            // No LF is added when the limit is reached on the very last character: "ab cd" with
            // maxCol 5 stays as it is.
            if (pos < n) {
                bool addBreak = true;
                if (IsQuoteChar(trigger) && multi == 0) {
                    // After a closing quote only what is not a blank or a line
                    // end asks for a break.
                    std::size_t j = pos;
                    C last = C();
                    while (j < n && (IsBreakChar(text[j]) || text[j] == C('\n'))) last = text[j++];
                    addBreak = j < n && last != C('\n');
                }
                if (addBreak) out += C('\n');
            }
            lineStart = breakPos = breakPos + 1;
            // Goes back to just after the break, so the characters already scanned beyond it are
            // counted again for the new line. Breaks are recorded only outside quotes, so the
            // empty quote state is right there, and lineStart has moved forward, so the loop ends.
            pos = lineStart;
            col = 0;
        }
    }
    if (lineStart < n) out.append(text + lineStart, n - lineStart);
    return out;
}

// Keeps exceptions from leaving the C functions. The string made here lives until the full
// expression ends, so the view stays valid while HeapCopy reads it.
template <class C, class F>
C* Copy(F&& make) {
    try {
        return text::HeapCopy(std::basic_string_view<C>(make()));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

std::string AdjustLineBreaks(const char* text, TTextLineBreakStyle style) { return Adjust(text, style); }
std::u16string AdjustLineBreaks(const char16_t* text, TTextLineBreakStyle style) { return Adjust(text, style); }
std::string WrapText(const char* text, int maxCol) { return Wrap(text, maxCol); }
std::u16string WrapText(const char16_t* text, int maxCol) { return Wrap(text, maxCol); }

extern "C" {

char* VR_AdjustLineBreaks(const char* text, TTextLineBreakStyle style) {
    return Copy<char>([&] { return AdjustLineBreaks(text, style); });
}
char16_t* VR_AdjustLineBreaksW(const char16_t* text, TTextLineBreakStyle style) {
    return Copy<char16_t>([&] { return AdjustLineBreaks(text, style); });
}
char* VR_WrapText(const char* text, int maxCol) {
    return Copy<char>([&] { return WrapText(text, maxCol); });
}
char16_t* VR_WrapTextW(const char16_t* text, int maxCol) {
    return Copy<char16_t>([&] { return WrapText(text, maxCol); });
}

}  // extern "C"
