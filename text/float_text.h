// Reals as text in five fixed layouts: general (the shortest form, by
// default with 15 significant digits: how every real of the runtime prints),
// exponent, fixed, number (fixed with thousand separators) and currency (the
// number layout in the settings' currency pattern).
//
// The buffers of FloatToTextA/W have no stated size: they must hold
// FloatTextCapacity(settings) characters, NUL included, and the writer never
// goes beyond that many, cutting a text that would (none of the layouts
// reaches it).
#pragma once

#include "runtime/vrq_api.h"
#include "text/format_settings.h"

enum TFloatFormat VRQ_ENUM_BASE(int32_t) {
    ffGeneral = 0,
    ffExponent = 1,
    ffFixed = 2,
    ffNumber = 3,
    ffCurrency = 4,
};
VRQ_C_ENUM(TFloatFormat)

#ifdef __cplusplus
// The room FloatToTextA/W need, NUL included: 64 plus the currency string
// (null settings: GlobalFormatSet).
inline std::size_t FloatTextCapacity(const TFormatSettings* settings) {
    return 64 + (settings ? settings : &GlobalFormatSet)->CurrencyString.size();
}
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// Writes the text of value and a NUL; returns the characters before the NUL.
// precision: significant digits, clamped to 2..17 (19 with the currency
// flag); 16 and 17 are the double's own digits, correctly rounded, so 17
// read back as the same double, except where the decimals of the fixed,
// number and currency layouts cut the text shorter: there the real rounds
// as it was typed (its shortest digits, half up: 2.675 gives 2.68).
// digits: decimals in the fixed, number and currency layouts (below 0
// counts as 0; more than 17 write the text of 17, rounded there), the
// minimum exponent digits (0..4) in the general and exponent layouts.
// currency: the value is read as a currency amount (four decimals, then
// digits). A format above 4 is general. Null settings: GlobalFormatSet.
VRQ_API int FloatToTextA(char* buffer, double value, bool currency, TFloatFormat format, int precision, int digits,
                         const TFormatSettings* settings);
// The same in UTF-16 units; separators widen with sign extension, the
// currency string converts from GBK.
VRQ_API int FloatToTextW(char16_t* buffer, double value, bool currency, TFloatFormat format, int precision,
                         int digits, const TFormatSettings* settings);
// The runtime's text of a real: general layout, 15 significant digits, the
// process-wide settings; a heap copy the caller frees with VRQ_Free (null
// when it cannot be allocated).
VRQ_API char* VR_floattostr(double value);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// FloatToTextA's text of a real in the general layout with 15 significant
// digits and no exponent padding, into a buffer of capacity characters (NUL
// included; 32 hold every such text).
int GeneralFloatText(char* buffer, std::size_t capacity, double value, const TFormatSettings& fs);
#endif  // __cplusplus
