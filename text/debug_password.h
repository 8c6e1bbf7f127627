// The one-way salted form of a debug password: MD5 of a salt followed by the
// password, as 32 upper-case hexadecimal digits.
#pragma once

#ifdef __cplusplus
#include <string_view>
#endif

#include "runtime/vrq_api.h"

// out (at least 33 bytes) receives 32 upper-case hexadecimal digits and a
// NUL. A null password is taken as empty; a null out is left alone. The
// joined salt and password are wiped before their memory is released.
VRQ_EXTERN_C_BEGIN
VRQ_API void VRQ_EncodeDebugPasswordHex(const char* password, char* out);
VRQ_EXTERN_C_END

#ifdef __cplusplus
// The salt is a setting of the process with a built-in default of 13
// printable ASCII bytes. Setting it affects every later call, on any thread;
// the reset restores the default.
void SetDebugPasswordSalt(std::string_view salt);
void ResetDebugPasswordSalt();
#endif  // __cplusplus
