// Line-break normalisation and word wrapping of GBK and UTF-16 text. A
// double-byte character (a surrogate pair) is always handled whole, so its
// bytes are never taken for a line end, a blank, a hyphen or a quote.
// Results that are heap texts are freed with VRQ_Free. Pure functions; any
// thread.
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include "runtime/vrq_api.h"

// Line-break style: 1 asks for CR LF line ends, any other value for LF.
typedef int TTextLineBreakStyle;
#ifdef __cplusplus
inline constexpr TTextLineBreakStyle tlbsLF = 0;
inline constexpr TTextLineBreakStyle tlbsCRLF = 1;

// Every LF, CR and CR LF becomes the style's line end. A null text is empty.
std::string AdjustLineBreaks(const char* text, TTextLineBreakStyle style);
std::u16string AdjustLineBreaks(const char16_t* text, TTextLineBreakStyle style);

// Inserts LF after a blank, tab or hyphen so that lines do not run far past
// maxCol columns (bytes or units since the line's start); text inside single
// or double quotes is never broken, and a line with no break character after
// its first character is never wrapped.
std::string WrapText(const char* text, int maxCol);
std::u16string WrapText(const char16_t* text, int maxCol);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

VRQ_API char* VR_AdjustLineBreaks(const char* text, TTextLineBreakStyle style);
VRQ_API char16_t* VR_AdjustLineBreaksW(const char16_t* text, TTextLineBreakStyle style);
VRQ_API char* VR_WrapText(const char* text, int maxCol);
VRQ_API char16_t* VR_WrapTextW(const char16_t* text, int maxCol);

VRQ_EXTERN_C_END
