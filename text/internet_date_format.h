// Day-count numbers in the fixed English forms internet protocols expect:
// the HTTP date, the cookie expiry date, the IMAP internal date and the mail
// date with the local zone offset. The names are always English, never the
// locale's. Every form writes the year with at least four digits (0050), so
// the internet date reader takes it as it stands rather than as a year of
// this era. Results are heap copies the caller frees with VRQ_Free.
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include "runtime/vrq_api.h"

#ifdef __cplusplus
// "Tue, 5 Mar 2024 14:07:09 +0800": the number as local time, with the
// offset in force at that time ("GMT" for a zero offset when useGMT).
std::string DateTimeToInternetStr(double value, bool useGMT);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// The number taken as UTC: "Tue, 05 Mar 2024 14:07:09 GMT".
VRQ_API char* VR_DateTimeGMTToHttpStr(double value);
// "Tue, 05-Mar-2024 14:07:09 GMT".
VRQ_API char* VR_DateTimeGMTToCookieStr(double value);
// " 5-Mar-2024 14:07:09 +0000".
VRQ_API char* VR_DateTimeGMTToImapStr(double value);
VRQ_API char* VR_DateTimeToInternetStr(double value, bool useGMT);
VRQ_API char16_t* VR_DateTimeGMTToHttpStrW(double value);
VRQ_API char16_t* VR_DateTimeGMTToCookieStrW(double value);
VRQ_API char16_t* VR_DateTimeToInternetStrW(double value, bool useGMT);

VRQ_EXTERN_C_END
