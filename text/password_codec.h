// The reversible password scramble that keeps passwords out of plain sight
// in configuration files: each byte becomes the XOR of all bytes up to it and
// the first byte is then XOR-ed with the new last one. Stored passwords are
// written as upper-case hexadecimal, optionally behind the marker
// "_ENCODE_". No key is involved; this hides text, it does not protect it.
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include "runtime/vrq_api.h"

#ifdef __cplusplus
// Texts shorter than two bytes come back unchanged.
std::string EncodePassword(const std::string& s);
std::string DecodePassword(const std::string& s);

// EncodePassword as two upper-case hexadecimal digits per byte.
std::string EncodePasswordHex(const std::string& s);
// DecodePassword of the bytes the hex text gives. An odd last character is
// ignored; a pair that is not hexadecimal gives the value of the digits
// before its first bad character (0 when the first one is bad).
std::string DecodePasswordHex(const std::string& hex);

// "_ENCODE_" followed by EncodePasswordHex.
std::string EncodePasswordHexEx(const std::string& s);
// For a text that starts with "_ENCODE_" (case matters): DecodePasswordHex of
// the rest and *wasEncoded = true; any other text comes back unchanged with
// *wasEncoded = false. wasEncoded may be null.
std::string DecodePasswordHexEx2(const std::string& s, bool* wasEncoded);
std::string DecodePasswordHexEx(const std::string& s);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN
// The four above over C strings, as heap copies the caller frees with
// VRQ_Free. The copy ends at the result's first NUL byte. A null text is
// taken as empty; null means the copy could not be allocated.
VRQ_API char* VRQ_EPH(const char* s);
VRQ_API char* VRQ_DPH(const char* s);
VRQ_API char* VRQ_EPHE(const char* s);
VRQ_API char* VRQ_DPHE(const char* s);
VRQ_EXTERN_C_END
