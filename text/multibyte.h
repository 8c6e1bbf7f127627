// Character boundaries of the runtime's narrow text (GBK) and of UTF-16.
//
// A GBK character is one byte, or two: a lead byte 0x81..0xFE followed by a
// trail byte 0x40..0xFE other than 0x7F, or by a digit (the first half of a
// four-byte GB18030 sequence, walked as two). A lead byte without such a
// trail is a character of its own, and so are 0x80 and 0xFF. Boundaries
// follow from this rule alone, never from the process locale, so a UTF-8 or
// Latin-1 host walks GBK text exactly as a Chinese one does.
//
// A UTF-16 character is one unit, or a high surrogate (0xD800..0xDBFF)
// followed by a low surrogate (0xDC00..0xDFFF).
//
// Lengths and indexes are signed 32-bit counts of bytes or units. Counted
// forms never read at or past their length; the forms over NUL-terminated
// text read at most the NUL. Pure functions; any thread.
#pragma once

#include "runtime/vrq_api.h"

#ifdef __cplusplus
// ---- The rule, for the text subsystem's own walks -------------------------

namespace gbk {

inline bool IsLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

// Whether b completes a two-byte character after a lead byte.
inline bool IsTrail(unsigned char b) {
    return (b >= 0x40 && b <= 0xFE && b != 0x7F) || (b >= '0' && b <= '9');
}

// Length of the character that starts with b0 when b1 follows it (pass 0
// when nothing follows).
inline int CharLen(unsigned char b0, unsigned char b1) { return IsLead(b0) && IsTrail(b1) ? 2 : 1; }

// Length of the character at s[i] of a text of n bytes (i < n).
inline std::size_t CharLenAt(const char* s, std::size_t n, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (!IsLead(b0) || i + 1 >= n) return 1;
    return IsTrail(static_cast<unsigned char>(s[i + 1])) ? 2 : 1;
}

// The first index at or after i (a character boundary) whose byte is 0x80 or
// above, or n: every byte skipped is an ASCII character of its own.
std::size_t SkipAscii(const char* s, std::size_t n, std::size_t i);

// Whether k (0 <= k <= n) is a character boundary of s[0, n): the walk from
// the start reaches it. Decided from the bytes just before k: a byte outside
// the lead range always ends a character, so only the run of lead-range
// bytes before k is looked at.
bool IsBoundary(const char* s, std::size_t n, std::size_t k);

// The start of the character that covers byte k (k < n), by the same rule.
std::size_t CharStart(const char* s, std::size_t n, std::size_t k);

// The length of s[0, n) without a lead byte left alone at its very end: a
// text cut inside its last character keeps the characters before the cut.
inline std::size_t WithoutCutTail(const char* s, std::size_t n) {
    return n > 0 && IsLead(static_cast<unsigned char>(s[n - 1])) && IsBoundary(s, n, n - 1) ? n - 1 : n;
}

// Number of characters of s[0, n).
std::size_t CountChars(const char* s, std::size_t n);

// Byte offset after the first `chars` characters of s[0, n), at most n; the
// characters actually walked are stored in *walked when it is not null.
std::size_t AdvanceChars(const char* s, std::size_t n, std::size_t chars, std::size_t* walked = nullptr);

}  // namespace gbk

namespace u16 {

inline bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
inline bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Length of the character at s[i] of a text of n units (i < n).
inline std::size_t CharLenAt(const char16_t* s, std::size_t n, std::size_t i) {
    return IsHigh(s[i]) && i + 1 < n && IsLow(s[i + 1]) ? 2 : 1;
}

}  // namespace u16

// ---- Helpers of the runtime (C++) ------------------------------------------

// The first byte of a GBK double-byte character, 0x81..0xFE.
VRQ_INLINE_API inline bool IsLeadChar(char c) { return gbk::IsLead(static_cast<unsigned char>(c)); }
// Any surrogate unit, 0xD800..0xDFFF.
VRQ_INLINE_API inline bool IsLeadChar(char16_t c) { return u16::IsSurrogate(c); }

// Length of the character at p (1 at the NUL).
int StrCharLength(const char* p);
// index plus the length of the character there; no range check.
VRQ_API int NextCharIndex(const char* s, int index);
VRQ_API int NextCharIndex(const char16_t* s, int index);
// The next character; narrow: one past the NUL when p points at it (callers
// stop at the NUL first); UTF-16: p itself at the NUL.
VRQ_API const char* StrNextChar(const char* p);
VRQ_API const char16_t* StrNextChar(const char16_t* p);
// The first unit c of s, or null; the NUL is never found.
VRQ_API const char16_t* stringchr(const char16_t* s, char16_t c);

// Byte type of s[index]: 0 a single byte (or not part of a multi-byte
// character), 1 the first byte of a multi-byte character, 2 a later one. 0
// for a null text, a negative index or an index at or past the NUL.
VRQ_API int ByteTypeTest(const char* s, int index);
VRQ_API int StrByteType(const char* s, int index);
// UTF-16: 1 for a high surrogate, 2 for a low one, 0 otherwise. The
// ByteTypeTest form does no range check; StrByteType gives 0 outside
// 0..length-1.
VRQ_API int ByteTypeTest(const char16_t* s, int index);
VRQ_API int StrByteType(const char16_t* s, int index);

// ---- Exported functions ------------------------------------------------------
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// Length of the character at p: 2 for a lead byte with its trail, else 1 (a
// NUL counts one byte).
VRQ_API int VR_StrCharLength(const char* p);
// 1 when index is outside 0..len-1; else the length of the character there
// (one that the text's end cuts counts 1).
VRQ_API int VR_CharLength(const char* s, int len, int index);
VRQ_API int VR_CharLengthW(const char16_t* s, int len, int index);
// index + 1 outside 0..len-1; else index plus the character's length.
VRQ_API int VRQ_NextCharIndex(const char* s, int len, int index);
VRQ_API int VRQ_NextCharIndexW(const char16_t* s, int len, int index);
// Byte type as ByteTypeTest, 0 also for an index at or past strlen(s).
VRQ_API int VR_ByteType(const char* s, int index);
VRQ_API int VR_ByteTypeW(const char16_t* s, int index);

// Byte (unit) index b to the index of the character that covers it; b = len
// gives the number of characters. -1 when b < 0 or b > len.
VRQ_API int VR_ElementToCharIndex(const char* s, int len, int b);
VRQ_API int VR_ElementToCharIndexW(const char16_t* s, int len, int b);
// Character index c to the byte (unit) offset where it starts; c equal to
// the number of characters gives len. -1 when c < 0, c > len, len < 1 with c
// > 0, or the text holds fewer than c characters.
VRQ_API int VR_CharToElementIndex(const char* s, int len, int c);
VRQ_API int VR_CharToElementIndexW(const char16_t* s, int len, int c);
// Bytes of the first n characters, at most len; 0 for n < 1; a negative len
// is returned as it is. The UTF-16 form gives min(len, n) units.
VRQ_API int VR_CharToElementLen(const char* s, int len, int n);
VRQ_API int VR_CharToElementLenW(const char16_t* s, int len, int n);
// Characters that the first min(len, b) bytes (units) touch, a character
// cut by that end counting whole; 0 for a count below 1.
VRQ_API int VR_ElementToCharLen(const char* s, int len, int b);
VRQ_API int VR_ElementToCharLenW(const char16_t* s, int len, int b);

VRQ_EXTERN_C_END
