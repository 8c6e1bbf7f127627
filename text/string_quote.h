// Quoting and unquoting of GBK and UTF-16 text.
//
// The Ansi forms take a quote character only where it is a character of
// its own: a GBK byte inside a double-byte character (a trail byte such as
// the '\' of 乗, or a lead byte) or a surrogate unit is never taken for it.
// Results that are heap texts are freed with VRQ_Free. Pure functions; any
// thread.
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include "runtime/vrq_api.h"

#ifdef __cplusplus
// 'text' with every single quote doubled, byte or unit-wise. A null text is
// empty.
std::string QuotedStr(const char* text);
std::u16string QuotedStr(const char16_t* text);

// The first c of the NUL-terminated text that is a character of its own, or
// null; c = NUL finds the terminating NUL.
VRQ_API const char* AnsiStrScan(const char* text, char c);
VRQ_API const char16_t* AnsiStrScan(const char16_t* text, char16_t c);

// The text between two quote characters, each of its own quote characters
// doubled.
std::string AnsiQuotedStr(const char* text, char quote);
std::u16string AnsiQuotedStr(const char16_t* text, char16_t quote);

// Reads a quoted text at p. False (p unchanged) when p is null or does not
// point at the quote character. Otherwise p moves past the closing quote,
// or to the NUL when there is none, and *inner receives the text between
// the quotes (the rest of the text when unclosed) with each doubled quote
// undone; the result is false when that inner text is empty.
bool AnsiExtractQuotedStr(const char*& p, char quote, std::string* inner);
bool AnsiExtractQuotedStr(const char16_t*& p, char16_t quote, std::u16string* inner);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

VRQ_API char* VR_QuotedStr(const char* text);
VRQ_API char16_t* VR_QuotedStrW(const char16_t* text);
VRQ_API char* VR_AnsiQuotedStr(const char* text, char quote);
VRQ_API char16_t* VR_AnsiQuotedStrW(const char16_t* text, char16_t quote);
// AnsiExtractQuotedStr at the start of text as a heap text; null when it
// gives false. Where the quoted part ended is not told.
VRQ_API char* VR_AnsiDeQuotedStr(const char* text, char quote);
VRQ_API char16_t* VR_AnsiDeQuotedStrW(const char16_t* text, char16_t quote);

VRQ_EXTERN_C_END
