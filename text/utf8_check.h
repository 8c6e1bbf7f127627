// Whether a byte text is UTF-8, by counting the bytes that sit in
// well-formed two- and three-byte sequences, and a loose classification of
// a text as ASCII, UTF-8 or neither. Neither decodes anything; overlong and
// surrogate sequences count as well-formed. Pure functions; any thread.
#pragma once

#include "runtime/vrq_api.h"

#ifdef __cplusplus
// Scans the NUL-terminated s: good counts the bytes of two-byte (C0..DF +
// continuation) and three-byte (E0..EF + two continuations) sequences,
// total those and every other byte of 0x80 or above. Returns good / total,
// or 1.0 when total is 0. A null s counts nothing.
VRQ_API double ErrorCountUTF8(const char* s, int& good, int& total);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// true when good is at least 1 and above 95% of total.
VRQ_API bool VR_IsUTF8(const char* s);
// 2: non-empty, all ASCII; 1: non-ASCII bytes that form complete sequences
// (leads C0..FF announce 1 to 5 continuations); 0 otherwise, a null or
// empty text included.
VRQ_API int VRQ_StrCheckType(const unsigned char* s);

VRQ_EXTERN_C_END
