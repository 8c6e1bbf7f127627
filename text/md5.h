// MD5 digests as upper-case hexadecimal text.
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// Writes the MD5 digest of length bytes into out (at least 33 bytes) as 32
// upper-case hexadecimal digits, first digest byte first, and a NUL. A
// negative length, or a null data pointer with a length, gives the empty text.
VRQ_API void VRQ_Md5(const void* data, int length, char* out);

VRQ_EXTERN_C_END
