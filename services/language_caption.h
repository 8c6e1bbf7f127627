// The process's language (read from the configuration) and captions in
// several languages. Any thread.
#pragma once

#ifdef __cplusplus
#include <atomic>
#include <string>
#endif

#include "runtime/vrq_api.h"

#ifdef __cplusplus
// The cached language identifier: -1 until first read, then 0 or more.
extern std::atomic<int> VRQLanguageID;

// Piece `language` of a caption text whose pieces are separated by '|' (a
// '|' of its own: never the trail byte of 亅), or the last piece when there
// are not that many (a negative language included). A text that starts with
// "^$" names a key of the resource file instead, whose value, with its
// backslash escapes undone, is the caption text. A null text gives "".
std::string GetCaptionByLanguageID(const char* text, int language);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// Key "Language" of section "system" of GlobalV.ini, read on the first call
// from the configuration home (kind 2) and then, as an override, from this
// module's directory; a negative or missing value is 0. Later calls return
// the cached value.
VRQ_API int VR_GetLanguageId(void);
// GetCaptionByLanguageID as a heap text freed with VRQ_Free; null when it
// cannot be allocated.
VRQ_API char* VR_GetCaptionByLanguageID(const char* text, int language);
// The caption for VR_GetLanguageId().
VRQ_API char* VR_LanguageText(const char* text);

VRQ_EXTERN_C_END
