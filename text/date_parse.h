// Dates, times and date-times read from text by the format settings: the
// order of day, month and year from the short date pattern, the date and
// time separators, the 12-hour markers, two-digit years within the century
// window, and eras.
//
// Texts are GBK; a blank is the space character alone. Numbers inside a
// date or time stop after four significant digits, so nothing overflows;
// fields out of range fail when the date or time is encoded. The result is
// written only when a scan succeeds. Nothing here throws.
#pragma once

#include "runtime/vrq_api.h"

struct TFormatSettings;
VRQ_C_STRUCT(TFormatSettings)

VRQ_EXTERN_C_BEGIN

// The whole text as a date (trailing blanks and one trailing separator
// allowed): the integral day-count number.
VRQ_API bool VR_TryStrToDate(const char* text, double* result, VRQ_REF(const TFormatSettings) settings);
// The whole text as a time of day.
VRQ_API bool VR_TryStrToTime(const char* text, double* result, VRQ_REF(const TFormatSettings) settings);
// A date, then a time after any words between (text after the time is
// ignored); the date alone when no time follows; a time alone when the text
// starts with no date.
VRQ_API bool VR_TryStrToDateTime(const char* text, double* result, VRQ_REF(const TFormatSettings) settings);

VRQ_EXTERN_C_END

// ---- Scanners: pos advances, never backwards ------------------------------

#ifdef __cplusplus
VRQ_API void ScanBlanks(const char* text, int& pos);
VRQ_API bool ScanChar(const char* text, int& pos, char ch);
// s compared without regard to ASCII case after blanks; false at once for a
// null or empty s.
VRQ_API bool ScanString(const char* text, int& pos, const char* s);
// Up to four significant digits after blanks; digits counts what was read
// (leading zeros included, at most 255).
VRQ_API bool ScanNumber(const char* text, int& pos, std::uint16_t& value, std::uint8_t& digits);
// To the next digit, over whole characters, or to the end.
VRQ_API void ScanToNumber(const char* text, int& pos);
// 0 month-day-year, 1 day-month-year, 2 year-month-day: by the first of D,
// M, Y or E in the format.
VRQ_API int GetDateOrder(const char* format);
VRQ_API bool ScanTime(const char* text, int& pos, double& result, const TFormatSettings& settings);
VRQ_API bool ScanDate(const char* text, int& pos, double& result, const TFormatSettings& settings);
#endif  // __cplusplus

// ---- Character tests -------------------------------------------------------

#ifdef __cplusplus
VRQ_INLINE_API inline bool IsSpace(char c) { return c == ' '; }
VRQ_INLINE_API inline bool IsSpaceW(char16_t c) { return c == 0x20 || c == 0xA0; }
VRQ_INLINE_API inline bool IsSign(char c) { return c == '-'; }
VRQ_INLINE_API inline bool IsSignW(char16_t c) { return c == '-' || c == 0x2212; }
#endif  // __cplusplus
