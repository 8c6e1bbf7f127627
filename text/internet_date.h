// Dates of internet headers (RFC 1123 "Sun, 06 Nov 1994 08:49:37 GMT", RFC
// 850 "Sunday, 06-Nov-94 08:49:37 GMT", asctime "Sun Nov  6 08:49:37 1994")
// and ISO 8601 ("2024-03-05T10:30:15.123+08:00") read into day-count numbers
// and moved to local time; the zone names of the table cTimeZones.
//
// Everything here reads untrusted text: it never reads past a NUL, never
// overflows a number, and a text it cannot make sense of reads as 0.0 (or
// as the parts it could read) rather than as an error.
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// The header or ISO date-time with its zone, as local time (the offset in
// force at that instant); 0.0 for an empty or blank text.
VRQ_API double VR_GMTToLocalDateTime(const char* text);
VRQ_API double VR_GMTToLocalDateTimeW(const char16_t* text);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// Reads the date and time at text (leading and trailing white space
// skipped) into result; false only for an empty or blank text. buffer
// receives a working copy, and text is left pointing into it at what
// follows the date and time (the zone); keep buffer alive while text is
// used.
bool RawStrInternetToDateTime(std::string& buffer, const char*& text, double& result);
// The zone's offset east of UTC as a fraction of a day: "+0800", "-05:30",
// "+08", or a zone name (UT, GMT and the North American names with their
// internet-header values, other names by the table's first entry); 0.0 for
// anything else. Only the first word counts.
VRQ_API double GmtOffsetStrToDateTime(const char* zone);
// The offset text ("+0100") of the table's first entry of that name
// (ignoring case); "-0000" when there is none.
std::string TimeZoneToGmtOffsetStr(const char* name);
// "GMT" for exactly 0 when gmt is set, else the sign and "HHMM".
std::string UTCOffsetToStr(double offset, bool gmt);

// ---- Text helpers ------------------------------------------------------------

// The characters before the delimiter's first occurrence; text moves past
// the delimiter, or to the end when there is none.
VRQ_API int Fetch(const char*& text, const char* delimiter);
// The decimal value of length characters after white space; 0 for an empty
// or blank text; the default for a sign, any other character, or a value
// beyond int.
VRQ_API int strtointldef(const char* text, int length, int defaultValue);
// 10 * first digit + second digit, no check.
VRQ_API int TwoToInt(const char* text);
// Same length and equal ignoring case.
VRQ_API bool TextIsSame(const char* a, const char* b);
// 1..12 for a month name of the table (several languages), 0 otherwise.
VRQ_API int StrToMonth(const char* text, int length);
// 1..7 for "SUN" .. "SAT", 0 otherwise.
VRQ_API int StrToDay(const char* text, int length);
// The first length characters are digits (true for a length below 1).
VRQ_API bool IsNumeric(const char* text, int length);
#endif  // __cplusplus
