// Integers, truth values, reals and currency amounts read from text, in GBK
// and UTF-16 forms. Every reader takes the whole text or nothing: anything
// left over makes it fail. Failure is a result (false, NaN or the caller's
// default), never an error.
//
// Integers: blanks, a sign, then decimal digits or a hexadecimal prefix
// ("$", "x", "X", "0x", "0X") and hex digits; accumulated in unsigned
// arithmetic of the target width, so a value too large wraps. Reals follow
// strtod in the C locale, whatever numeric locale the host has set, and also
// take the decimal separator of the process-wide format settings in place
// of the point, so every real the runtime writes reads back. Currency
// amounts are decimal fixed point with four decimals; their range is
// checked.
#pragma once

#include "runtime/vrq_api.h"

struct TFormatSettings;
VRQ_C_STRUCT(TFormatSettings)

// The shared integer parser: length characters (negative: up to the NUL);
// value holds the digits read so far when it fails.
#ifdef __cplusplus
template <typename Ch, typename Int>
bool TryStrToInt(const Ch* text, Int& value, int length);

// 0-9 for "0"-"9"; with hex, 10-15 for "a"-"f" and "A"-"F"; -1 otherwise.
inline int DigitCharValue(int c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

VRQ_API bool VR_trystrtoint(const char* text, int32_t* value);
VRQ_API int32_t VR_strtointdef(const char* text, int32_t defaultValue);
VRQ_API bool VR_trystrtoint64(const char* text, int64_t* value);
VRQ_API int64_t VR_strtoint64def(const char* text, int64_t defaultValue);
// "true" / "false" in any case, else an integer (non-zero is true), else the
// default.
VRQ_API bool VR_strtobooldef(const char* text, bool defaultValue);
VRQ_API bool VR_strtobool(const char* text);

VRQ_API bool VR_trywstrtoint(const char16_t* text, int32_t* value);
VRQ_API int32_t VR_wstrtointdef(const char16_t* text, int32_t defaultValue);
VRQ_API bool VR_trywstrtoint64(const char16_t* text, int64_t* value);
VRQ_API int64_t VR_wstrtoint64def(const char16_t* text, int64_t defaultValue);
VRQ_API bool VR_wstrtobooldef(const char16_t* text, bool defaultValue);
VRQ_API bool VR_wstrtobool(const char16_t* text);

// "#DIV/0!" and "NAN" (any case) are NaN, "INF" and "-INF" the infinities;
// otherwise strtod's syntax in the C locale over the whole text, or the same
// with the settings' decimal separator (a comma, say) where the point would
// be. The value is stored also when the text fails.
VRQ_API bool VR_trystrtofloat(const char* text, double* value);
// The value, or NaN when the text fails.
VRQ_API double VR_strtofloat(const char* text);
VRQ_API double VR_strtofloatdef(const char* text, double defaultValue);
VRQ_API bool VR_trywstrtofloat(const char16_t* text, double* value);
VRQ_API double VR_wstrtofloat(const char16_t* text);
VRQ_API double VR_wstrtofloatdef(const char16_t* text, double defaultValue);

// A currency amount: blanks, a sign, digits, the settings' decimal separator
// and digits, an exponent; rounded to four decimals with ties to even.
// False, with *value untouched, for any other text and for amounts outside
// -922337203685477.5808 .. 922337203685477.5807. Null settings:
// GlobalFormatSet.
VRQ_API bool VR_TextToCurrencyA(const char* text, double* value, const TFormatSettings* settings);
VRQ_API bool VR_TextToCurrencyW(const char16_t* text, double* value, const TFormatSettings* settings);

VRQ_EXTERN_C_END
