// Day-count numbers as text by a date pattern ("yyyy-mm-dd hh:nn:ss.zzz",
// "ddd, dd mmm yyyy", "c") and the format settings: their separators, names,
// 12-hour markers, eras and the short and long patterns that "c", "ddddd",
// "dddddd", "t" and "tt" stand for (which expand once: inside an expansion
// they give nothing, so a settings pattern that names itself ends).
//
// Any pattern is accepted: bytes that start no token are copied, a quote
// without its closing quote copies the rest. Results of the VR_ functions
// are heap copies the caller frees with VRQ_Free; null settings mean
// GlobalFormatSet.
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include "runtime/vrq_api.h"

struct TFormatSettings;
VRQ_C_STRUCT(TFormatSettings)

// Appends the text of value by pattern (GBK) to out.
#ifdef __cplusplus
void DateTimeToString(std::string& out, const char* pattern, double value, const TFormatSettings& settings);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

VRQ_API char* VR_DateTimeToString(const char* pattern, const TFormatSettings* settings, double value);
// By the short date pattern, the long time pattern, and "c".
VRQ_API char* VR_DateToStr(const TFormatSettings* settings, double value);
VRQ_API char* VR_TimeToStr(const TFormatSettings* settings, double value);
VRQ_API char* VR_DateTimeToStr(const TFormatSettings* settings, double value);
// The same texts in UTF-16: a GBK pattern, or a UTF-16 one.
VRQ_API char16_t* VR_DateTimeToStringTempW(const char* pattern, const TFormatSettings* settings, double value);
VRQ_API char16_t* VR_DateTimeToStringW(const char16_t* pattern, const TFormatSettings* settings, double value);
VRQ_API char16_t* VR_DateToStrW(const TFormatSettings* settings, double value);
VRQ_API char16_t* VR_TimeToStrW(const TFormatSettings* settings, double value);
VRQ_API char16_t* VR_DateTimeToStrW(const TFormatSettings* settings, double value);

VRQ_EXTERN_C_END
