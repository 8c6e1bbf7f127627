// Decoding of the spans of HZ-encoded Chinese text: the bytes between "~{"
// and "~}" become GBK bytes (each byte below 0x80 gains its high bit, bytes
// from 0x80 up are dropped) and the markers go. Nothing else of HZ is
// interpreted: "~~", "~" before a line break and the text outside the spans
// stay as they are.
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include "runtime/vrq_api.h"

#ifdef __cplusplus
// Spans are decoded one after the other, each time the first "~{" with the
// first "~}" of the text decoded so far; the work stops when either is
// missing or the "~}" comes first. A null text gives "".
std::string UnHZCode(const char* text);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN
// UnHZCode as a heap copy the caller frees with VRQ_Free (null when it cannot
// be allocated).
VRQ_API char* VR_UnHZCode(const char* text);
VRQ_EXTERN_C_END
