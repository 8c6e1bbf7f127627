// Comparisons and prefix and suffix tests over counted GBK byte strings and
// counted UTF-16 strings.
//
// Lengths are signed 32-bit counts of bytes or units; a negative length
// means the text runs to its NUL, and a null text is the empty text. The
// "Text" forms ignore the case of the ASCII letters only: other bytes, GBK
// bytes among them, compare as they are whatever the process locale says.
// The "Ansi" suffix tests also require the suffix to start on a character
// boundary of the text. Pure functions; any thread.
#pragma once

#include "runtime/vrq_api.h"

#ifdef __cplusplus
#include <string_view>

// True when (c & ~0x20) is an ASCII capital letter.
VRQ_INLINE_API inline bool isletter(int c) {
    const int u = c & ~0x20;
    return u >= 'A' && u <= 'Z';
}

// Upper case of an ASCII letter; any other value as it is.
inline int AsciiUpper(int c) { return c >= 'a' && c <= 'z' ? c - 0x20 : c; }
// Lower case of an ASCII letter; any other value as it is.
inline int AsciiLower(int c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

// strcasecmp / strncasecmp folding the ASCII letters only, bytes compared as
// unsigned values, whatever the process locale.
int AsciiCaseCompare(const char* a, const char* b);
int AsciiCaseCompareN(const char* a, const char* b, std::size_t n);

// Whether a and b are the same GBK text but for the case of the ASCII
// letters that are characters of their own: both bytes of a two-byte
// character compare as they are, its trail byte being no letter even where
// it is one of A..Z or a..z ("\x81A" and "\x81a" are two characters).
bool GbkSameText(std::string_view a, std::string_view b);

// Length up to the NUL: bytes / units.
VRQ_API std::size_t StrLen(const char* s);
VRQ_API std::size_t StrLen(const char16_t* s);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// memcmp over the common length; when equal, alen - blen.
VRQ_API int VR_strcmp(const char* a, int alen, const char* b, int blen);
// memcmp over the common length of the little-endian storage (units compare
// low byte first); when equal, alen - blen.
VRQ_API int VR_wcscmp(const char16_t* a, int alen, const char16_t* b, int blen);
// 0 when equal; the difference of the upper-case forms when both are ASCII
// letters; else a - b.
VRQ_API int VR_charcmp(int a, int b);
// VR_charcmp over the common length, bytes taken as signed values (units as
// unsigned ones); the first difference, else alen - blen.
VRQ_API int VR_textcmp(const char* a, int alen, const char* b, int blen);
VRQ_API int VR_wtextcmp(const char16_t* a, int alen, const char16_t* b, int blen);
VRQ_API bool VR_sametext(const char* a, int alen, const char* b, int blen);
VRQ_API bool VR_wsametext(const char16_t* a, int alen, const char16_t* b, int blen);

// Prefix and suffix tests (sub, sublen, text, textlen): false when the text
// is shorter than sub; an empty sub always matches.
VRQ_API bool VR_AnsiStartsStr(const char* sub, int sublen, const char* text, int textlen);
VRQ_API bool VR_StartsStr(const char* sub, int sublen, const char* text, int textlen);
VRQ_API bool VR_AnsiStartsText(const char* sub, int sublen, const char* text, int textlen);
VRQ_API bool VR_StartsText(const char* sub, int sublen, const char* text, int textlen);
// The suffix must also start on a character boundary of the text.
VRQ_API bool VR_AnsiEndsStr(const char* sub, int sublen, const char* text, int textlen);
VRQ_API bool VR_AnsiEndsText(const char* sub, int sublen, const char* text, int textlen);
VRQ_API bool VR_EndsStr(const char* sub, int sublen, const char* text, int textlen);
VRQ_API bool VR_EndsText(const char* sub, int sublen, const char* text, int textlen);
// UTF-16: the Ansi and plain forms are the same (no surrogate test).
VRQ_API bool VR_AnsiStartsStrW(const char16_t* sub, int sublen, const char16_t* text, int textlen);
VRQ_API bool VR_StartsStrW(const char16_t* sub, int sublen, const char16_t* text, int textlen);
VRQ_API bool VR_AnsiStartsTextW(const char16_t* sub, int sublen, const char16_t* text, int textlen);
VRQ_API bool VR_StartsTextW(const char16_t* sub, int sublen, const char16_t* text, int textlen);
VRQ_API bool VR_AnsiEndsStrW(const char16_t* sub, int sublen, const char16_t* text, int textlen);
VRQ_API bool VR_EndsStrW(const char16_t* sub, int sublen, const char16_t* text, int textlen);
VRQ_API bool VR_AnsiEndsTextW(const char16_t* sub, int sublen, const char16_t* text, int textlen);
VRQ_API bool VR_EndsTextW(const char16_t* sub, int sublen, const char16_t* text, int textlen);

VRQ_EXTERN_C_END
