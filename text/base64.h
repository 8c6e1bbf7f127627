// Base64 (RFC 4648 alphabet, "=" padding, no line breaks). Pure functions;
// any thread.
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include "runtime/vrq_api.h"

#ifdef __cplusplus
// Four characters for every three bytes, the last group padded to four.
std::string VR_EncodeBase64(const unsigned char* data, unsigned long len);
// Decodes groups of four alphabet characters; every other byte (white space,
// line breaks) is skipped. "=" counts only in the third and fourth place of
// a group, where it ends the group's bytes; an incomplete final group gives
// nothing. Concatenated encodings decode one after another.
std::string VR_DecodeBase64(const unsigned char* text, unsigned long len);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// The two above as heap texts freed with VRQ_Free (null when the copy
// cannot be made). The decoded copy ends at its first zero byte: hosts have
// always received decoded text this way, so binary data with zero bytes
// needs the C++ form.
VRQ_API char* VRQ_EncodeBase64(const unsigned char* data, unsigned long len);
VRQ_API char* VRQ_DecodeBase64(const unsigned char* text, unsigned long len);

VRQ_EXTERN_C_END
