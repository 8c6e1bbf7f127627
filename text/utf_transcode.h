// UTF-8 <-> UTF-16 into a caller's buffer, without the platform converter.
// Invalid and incomplete sequences are dropped, never reported: overlong
// forms, encoded surrogates and values above 0x10FFFF in UTF-8, lone
// surrogates in UTF-16 (a high surrogate takes the unit after it along); a
// sequence cut by the end of the input ends the decoding. Pure functions;
// any thread.
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// Decodes exactly inLen input units (NULs included; a negative inLen is
// empty input) and writes the output units to out without a terminating
// NUL. Returns their number plus one (the room a NUL would take), or -1,
// writing nothing, when that does not fit outCapacity units. in may be null
// only with an empty input.
VRQ_API int VR_utf8tounicode(char16_t* out, int outCapacity, const char* in, int inLen);
VRQ_API int VR_unicodetoutf8(char* out, int outCapacity, const char16_t* in, int inLen);

VRQ_EXTERN_C_END
