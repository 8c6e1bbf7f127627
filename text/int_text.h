// Integers as decimal, hexadecimal, binary and octal text, and fixed-width
// hexadecimal text back to an integer.
//
// The writers take no buffer size: the caller gives room for the longest
// text plus the NUL, in characters of the buffer's type (12 for a signed
// 32-bit value, 21 for 64 bits, 11 / 21 for the unsigned ones, max(digits,
// 8) + 1 / max(digits, 16) + 1 for hexadecimal). They cannot fail.
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

VRQ_API void VR_IntToStr(int32_t value, char* buffer);
VRQ_API void VR_Int64ToStr(int64_t value, char* buffer);
VRQ_API void VR_UIntToStr(uint32_t value, char* buffer);
VRQ_API void VR_UInt64ToStr(uint64_t value, char* buffer);
VRQ_API void VR_IntToStrW(int32_t value, char16_t* buffer);
VRQ_API void VR_Int64ToStrW(int64_t value, char16_t* buffer);
VRQ_API void VR_UIntToStrW(uint32_t value, char16_t* buffer);
VRQ_API void VR_UInt64ToStrW(uint64_t value, char16_t* buffer);

// Upper-case hexadecimal with at least `digits` digits: leading zero nibbles
// appear only to reach that count, so 0 with digits 0 is the empty text.
VRQ_API void VR_IntToHex(uint32_t value, char* buffer, int digits);
VRQ_API void VR_Int64ToHex(uint64_t value, char* buffer, int digits);
VRQ_API void VR_IntToHexW(uint32_t value, char16_t* buffer, int digits);
VRQ_API void VR_Int64ToHexW(uint64_t value, char16_t* buffer, int digits);

// Reads exactly count hexadecimal digits (either case); characters after
// them are not looked at. False for a NUL or a non-digit before count digits,
// *value then holding the digits read so far; a count below 1 gives true and
// 0.
VRQ_API bool VR_HexToInt(const char* text, int count, uint32_t* value);

VRQ_EXTERN_C_END

// Binary and octal digits of a value in a buffer of positions + 1
// characters (at least one digit; 64 positions hold every 64-bit value).
#ifdef __cplusplus
VRQ_API void inttobin(std::uint64_t value, char* buffer, std::size_t positions);
VRQ_API void inttooct(std::uint64_t value, char* buffer, std::size_t positions);
// Upper-case hexadecimal with at least min(digits, 16) digits.
std::string IntToHex(std::uint64_t value, int digits);
std::u16string IntToHexW(std::uint64_t value, int digits);
#endif  // __cplusplus
