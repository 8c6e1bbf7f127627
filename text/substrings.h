// Cutting, inserting, repeating and reversing parts of GBK and UTF-16 text.
//
// Texts are counted (s, slen); a negative slen means the text runs to its
// NUL unless a function says otherwise. The "B" forms count bytes; the
// others count characters and never cut one in two. Results are heap texts
// freed with VRQ_Free; a length goes to *outLen when that is not null. No
// function reads outside its text, and none allocates more than INT_MAX
// bytes or units: such a result is null (length 0). Pure functions; any
// thread.
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// s[0, start) + sub + s[start + count, slen), positions in bytes (units).
// Null when start < 0, count < 0 or start + count > slen.
VRQ_API char* VR_StuffString(const char* s, int slen, int start, int count, const char* sub, int sublen,
                             int* outLen);
VRQ_API char16_t* VR_StuffStringW(const char16_t* s, int slen, int start, int count, const char16_t* sub,
                                  int sublen, int* outLen);
// The same with start and count in characters; null when either lies beyond
// the text.
VRQ_API char* VR_AnsiStuffString(const char* s, int slen, int start, int count, const char* sub, int sublen,
                                 int* outLen);
VRQ_API char16_t* VR_AnsiStuffStringW(const char16_t* s, int slen, int start, int count, const char16_t* sub,
                                      int sublen, int* outLen);

// n copies of s[0, slen); "" when n < 1.
VRQ_API char* VR_DupeString(const char* s, int slen, int n);
VRQ_API char16_t* VR_DupeStringW(const char16_t* s, int slen, int n);

// The bytes (units) in reverse order; "" when slen < 1.
VRQ_API char* VR_ReverseBString(const char* s, int slen);
VRQ_API char16_t* VR_ReverseBStringW(const char16_t* s, int slen);
// The characters in reverse order, each keeping its own bytes (a surrogate
// pair moves whole); "" when slen < 1.
VRQ_API char* VR_AnsiReverseString(const char* s, int slen);
VRQ_API char16_t* VR_AnsiReverseStringW(const char16_t* s, int slen);

// The first / last min(slen, n) bytes; null for a negative n.
VRQ_API char* VR_LeftBStr(const char* s, int slen, int n, int* outLen);
VRQ_API char* VR_RightBStr(const char* s, int slen, int n, int* outLen);
// min(n, slen - start) bytes from start when 0 <= start < slen; else null.
VRQ_API char* VR_MidBStr(const char* s, int slen, int start, int n, int* outLen);

// The first n characters; the whole text when n < 0 or n > slen or the text
// ends first.
VRQ_API char* VR_LeftStr(const char* s, int slen, int n, int* outLen);
// The last n characters; the whole text when it has no more; null for a
// negative slen.
VRQ_API char* VR_RightStr(const char* s, int slen, int n, int* outLen);
// VR_LeftStr of the text from character start on; null when start < 0,
// start > slen or the text holds fewer than start characters.
VRQ_API char* VR_MidStr(const char* s, int slen, int start, int n, int* outLen);

VRQ_EXTERN_C_END
