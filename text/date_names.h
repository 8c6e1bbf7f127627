// Month and day names: the fixed English tables of the runtime, and the
// localised names of a locale that fill the format settings.
#pragma once

#ifdef __cplusplus
#include <clocale>
#include <string>
#endif

#include <langinfo.h>

#include "runtime/vrq_api.h"

struct TFormatSettings;
VRQ_C_STRUCT(TFormatSettings)
struct lconv;
VRQ_C_STRUCT(lconv)

// "Jan" .. "Dec", "January" .. "December", "Sun" .. "Sat", "Sunday" ..
// "Saturday" (days Sunday first).
extern const char* const DefShortMonthNames[12];
extern const char* const DefLongMonthNames[12];
extern const char* const DefShortDayNames[7];
extern const char* const DefLongDayNames[7];

VRQ_EXTERN_C_BEGIN

// The English short month name of a date ("Jan" .. "Dec"); "" for a date
// without a month (at or below -693594).
VRQ_API const char* VR_MonthStr(double date);
// The English short and long day names of a date ("Sun", "Sunday").
VRQ_API const char* VR_DayOfWeekStr(double date);
VRQ_API const char* VR_LongDayOfWeekStr(double date);

VRQ_EXTERN_C_END

// Fill ShortMonthNames / LongMonthNames and ShortDayNames / LongDayNames from
// the locale (null: the thread's locale), in GBK, with the English name for
// an item the locale lacks.
#ifdef __cplusplus
VRQ_API void GetMonthNames(locale_t loc, TFormatSettings& fs);
VRQ_API void GetDayNames(locale_t loc, TFormatSettings& fs);
// The locale item in GBK, or the default when it is missing or empty.
std::string FormatGetString(locale_t loc, nl_item item, const char* defaultText);
// nl_langinfo_l of the item, or nl_langinfo for a null locale; never null.
VRQ_API const char* nl_langinfo_internal(nl_item item, locale_t loc);
// The first character of text that is in set, or the set's first character.
char GetFirstCharacter(const std::string& text, const char* set);
#endif  // __cplusplus
