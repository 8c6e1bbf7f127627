/*
 * Turns backslash escapes back into bytes in one pass from the left, asking for the length of the
 * character at each position before looking at its value, so that only a single-byte backslash
 * starts an escape.
 */
#include "text/escape_decode.h"

#include <cstring>

#include "text/hex_chars.h"
#include "text/multibyte.h"

std::string DecodeESC(const char* s) {
    std::string out;
    if (!s) return out;
    const std::size_t n = std::strlen(s);
    // No escape yields more bytes than it takes up, so this one reservation suffices.
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        const std::size_t l = gbk::CharLenAt(s, n, i);
        if (l == 2) {
            out.append(s + i, 2);
            i += 2;
            continue;
        }
        const char c = s[i++];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= n) break;  // a final backslash
        if (gbk::CharLenAt(s, n, i) == 2) {  // an escaped double-byte character stays whole
            out.append(s + i, 2);
            i += 2;
            continue;
        }
        const char e = s[i++];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        // Appended as a character, so the result can hold NULs and its size(), not strlen, gives
        // its length.
        case '0': out += '\0'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'v': out += '\v'; break;
        case 'f': out += '\f'; break;
        // Only two digits are taken: "\x412" gives "A2", and "\x4" gives "x4".
        case 'x':
            // Two hexadecimal digits give one byte; without them the x stays.
            if (i + 1 < n && IsHexChar(s[i]) && IsHexChar(s[i + 1])) {
                out += DecodeHexPair(s[i], s[i + 1]);
                i += 2;
            } else {
                out += e;
            }
            break;
        default: out += e; break;
        }
    }
    return out;
}
