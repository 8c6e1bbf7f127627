// HTTP header values split into fields, URL-decoded text, quote stripping
// and relative URLs resolved against a base. Byte strings (GBK or ASCII);
// a double-byte character is always stepped over whole. Any thread; the
// list given is changed without a lock.
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include "runtime/vrq_api.h"

VRQ_C_CLASS(TStringList)

#ifdef __cplusplus
// "%%" gives '%', '%' and two hex digits their byte, '+' a blank; a '%'
// without two hex digits after it throws the integer 256.
std::string HTTPDecode(std::string s);
// With strip, removes quote pairs walking from the last byte: an apostrophe
// or double quote opens a run of that character and its next occurrence
// closes it, both removed; an unpaired opening quote is removed alone.
std::string DoStripQuotes(std::string s, bool strip);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// Appends the fields of content to list: fields end at a separator (the
// first sepCount bytes of separators) or a CR; white space (the first
// whiteCount bytes of white) is skipped before a field; a double quote in the
// separator set quotes a run that may hold separators. Each field goes
// through DoStripQuotes(stripQuotes) and, with decode, HTTPDecode; a field
// that does not decode is added as it stands. A null or empty content, or a
// null list, adds nothing.
VRQ_API void VRQ_ExtractHeaderFields(const char* separators, int sepCount, const char* white, int whiteCount,
                                     const char* content, TStringList* list, bool decode, bool stripQuotes);

// url resolved against base as a heap text freed with VRQ_Free: a URL with
// a host as it is; a path from '/' replaces the base's path, document,
// parameters and fragment; any other path is appended to the base's path.
// The result is rebuilt as a URL (UriParts::Full): the empty text when the
// base has no scheme or no host. Null when the text cannot be allocated.
VRQ_API char* VRQ_GetURL(const char* base, const char* url);

VRQ_EXTERN_C_END
