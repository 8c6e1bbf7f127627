// The least the date and number texts need of walking GBK text character by
// character (the runtime's multi-byte character helpers are a separate
// unit; these hidden ones are what the date parser steps over names with).
//
// A character is two bytes when a lead byte 0x81..0xFE is followed by a
// byte 0x40..0xFE other than 0x7F, or by a digit (the four-byte GB18030
// forms begin so); every other byte, NUL included, is one. The process
// locale plays no part, so a UTF-8 host reads GBK the same.
#pragma once

namespace mbcs {

inline bool IsLeadChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x81 && b <= 0xFE;
}

// The length of the character at p (1 or 2).
inline int CharLength(const char* p) {
    if (!IsLeadChar(p[0])) return 1;
    const auto t = static_cast<unsigned char>(p[1]);
    return (t >= 0x40 && t <= 0xFE && t != 0x7F) || (t >= 0x30 && t <= 0x39) ? 2 : 1;
}

// The index of the character after the one at index.
inline int NextCharIndex(const char* s, int index) { return index + CharLength(s + index); }

}  // namespace mbcs
