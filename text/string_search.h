// Substring search, containment, replace-all and delimiter tests over
// counted GBK byte strings and counted UTF-16 strings.
//
// The "Ansi" forms respect character boundaries: a match must start on a
// boundary and must not end inside a character (a GBK lead byte as its last
// byte, or a high surrogate). The "Text" forms ignore the case of the ASCII
// letters only. Lengths are signed 32-bit counts; a negative length means
// the text runs to its NUL. Searches return pointers into the text they
// were given; replacements return heap copies freed with VRQ_Free.
//
// Every function walks its text once from the start or from the place the
// last candidate left off: the work grows with the text, not with the
// number of candidates. Pure functions; any thread.
#pragma once

#ifdef __cplusplus
#include <string>
#include <string_view>
#endif

#include "runtime/vrq_api.h"

#ifdef __cplusplus
// The first match of sub in text, or null: null also for a null or empty
// text or sub (empty meaning a zero length or a first NUL).
VRQ_API const char* StrStr(const char* text, int tlen, const char* sub, int slen, bool ansi, bool caseSensitive);
VRQ_API const char16_t* StrStr(const char16_t* text, int tlen, const char16_t* sub, int slen, bool ansi,
                       bool caseSensitive);

// Offset of the first match of sub (not empty) in text at or after `from`,
// which must be a character boundary, that starts on a boundary and does
// not end inside a character; npos when none. Case-sensitive; lengths of
// any size.
std::size_t FindOnBoundary(std::string_view text, std::string_view sub, std::size_t from = 0);

// Every match of old replaced by new, matches searched from just after the
// previous one; an empty old text never matches. Throws only when the
// result cannot be allocated.
std::string ReplaceStr(const char* text, int tlen, const char* old, int oldlen, const char* nw, int newlen,
                       bool ansi, bool caseSensitive);
std::u16string ReplaceStr(const char16_t* text, int tlen, const char16_t* old, int oldlen, const char16_t* nw,
                          int newlen, bool ansi, bool caseSensitive);

// Index of the last byte (unit) of the NUL-terminated text that occurs in
// the delimiters and starts a character of the text, or -1. A trail byte
// never counts and hides the lead before it when it matches (UTF-16: a
// matching low surrogate hides the unit before it).
VRQ_API int LastDelimiter(const char* delimiters, const char* text);
VRQ_API int LastDelimiter(const char16_t* delimiters, const char16_t* text);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

VRQ_API const char* VR_StrStr(const char* text, int tlen, const char* sub, int slen, bool ansi);
VRQ_API bool VR_AnsiContainsStr(const char* text, int tlen, const char* sub, int slen);
VRQ_API bool VR_ContainsStr(const char* text, int tlen, const char* sub, int slen);
VRQ_API const char* VR_TextText(const char* text, int tlen, const char* sub, int slen);
VRQ_API bool VR_AnsiContainsText(const char* text, int tlen, const char* sub, int slen);
VRQ_API bool VR_ContainsText(const char* text, int tlen, const char* sub, int slen);

VRQ_API const char16_t* VR_StrStrW(const char16_t* text, int tlen, const char16_t* sub, int slen, bool ansi);
VRQ_API bool VR_AnsiContainsStrW(const char16_t* text, int tlen, const char16_t* sub, int slen);
VRQ_API bool VR_ContainsStrW(const char16_t* text, int tlen, const char16_t* sub, int slen);
VRQ_API const char16_t* VR_TextTextW(const char16_t* text, int tlen, const char16_t* sub, int slen);
VRQ_API bool VR_AnsiContainsTextW(const char16_t* text, int tlen, const char16_t* sub, int slen);
VRQ_API bool VR_ContainsTextW(const char16_t* text, int tlen, const char16_t* sub, int slen);

// The first occurrence of sub in the NUL-terminated text that starts on a
// character boundary; null when either is null or empty or none does.
VRQ_API const char* VR_AnsiStrPos(const char* text, const char* sub);
// Character index of VR_AnsiStrPos(text, sub), or -1.
VRQ_API int VR_AnsiPos(const char* sub, const char* text);

// Replace-all as new heap texts; *outLen (when not null) receives the
// length. Null (length 0) when the result cannot be allocated or would be
// longer than INT_MAX.
VRQ_API char* VR_ReplaceText(const char* text, int tlen, const char* old, int oldlen, const char* nw, int newlen,
                             int* outLen);
VRQ_API char* VR_ReplaceStr(const char* text, int tlen, const char* old, int oldlen, const char* nw, int newlen,
                            int* outLen);
VRQ_API char* VR_AnsiReplaceText(const char* text, int tlen, const char* old, int oldlen, const char* nw,
                                 int newlen, int* outLen);
VRQ_API char* VR_AnsiReplaceStr(const char* text, int tlen, const char* old, int oldlen, const char* nw,
                                int newlen, int* outLen);
VRQ_API char16_t* VR_ReplaceTextW(const char16_t* text, int tlen, const char16_t* old, int oldlen,
                                  const char16_t* nw, int newlen, int* outLen);
VRQ_API char16_t* VR_ReplaceStrW(const char16_t* text, int tlen, const char16_t* old, int oldlen,
                                 const char16_t* nw, int newlen, int* outLen);
VRQ_API char16_t* VR_AnsiReplaceTextW(const char16_t* text, int tlen, const char16_t* old, int oldlen,
                                      const char16_t* nw, int newlen, int* outLen);
VRQ_API char16_t* VR_AnsiReplaceStrW(const char16_t* text, int tlen, const char16_t* old, int oldlen,
                                     const char16_t* nw, int newlen, int* outLen);

// Whether text[index] (0 <= index < strlen(text)) occurs in the
// delimiters and is a character of its own (not a byte of a multi-byte
// character; UTF-16: not a surrogate).
VRQ_API bool VR_IsDelimiter(const char* delimiters, const char* text, int index);
VRQ_API bool VR_IsDelimiterW(const char16_t* delimiters, const char16_t* text, int index);
VRQ_API int VR_LastDelimiter(const char* delimiters, const char* text);
VRQ_API int VR_LastDelimiterW(const char16_t* delimiters, const char16_t* text);

VRQ_EXTERN_C_END
