// Format settings: the one record that says how dates, times, numbers and
// currency amounts look as text, filled from a POSIX locale (localeconv and
// nl_langinfo). Texts from the locale are stored in GBK.
//
// GlobalFormatSet is built once while the module loads (format_init.cpp) from
// the locale that LANG names, with the runtime's date and time overrides, and
// is only read afterwards. A state whose host asks for another code page gets
// settings of its own thread (VRQ_GetGFormat), owned by that thread and freed
// when it ends. localeconv hands out one record shared by the whole process,
// so fills from several threads take turns around it.
#pragma once

#ifdef __cplusplus
#include <clocale>
#include <string>
#include <vector>
#endif

#include <langinfo.h>

#include "runtime/vrq_api.h"

struct VRQ_State;
VRQ_C_STRUCT(VRQ_State)

struct TFormatSettings;
VRQ_C_STRUCT(TFormatSettings)

#ifdef __cplusplus
// One era of the locale's calendar (the Japanese imperial eras, say).
struct TEraInfo {
    std::string EraName;
    // Added to a year of the era to give the Gregorian year.
    std::int32_t EraOffset = 0;
    // Day-count number of the era's first day (whole days); the start year
    // itself when that year is negative.
    double EraStart = 0.0;
    // EraStart of the next era; 2147483643.0 for the last.
    double EraEnd = 0.0;
};

struct TFormatSettings {
    std::string CurrencyString;
    // Symbol placement in positive amounts: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
    std::uint8_t CurrencyFormat = 0;
    std::uint8_t CurrencyDecimals = 0;
    char DateSeparator = 0;
    char TimeSeparator = 0;
    char ListSeparator = 0;
    std::string ShortDateFormat;
    std::string LongDateFormat;
    std::string TimeAMString;
    std::string TimePMString;
    std::string ShortTimeFormat;
    std::string LongTimeFormat;
    std::string ShortMonthNames[12];
    std::string LongMonthNames[12];
    // Sunday first.
    std::string ShortDayNames[7];
    std::string LongDayNames[7];
    // Ascending by start.
    std::vector<TEraInfo> EraInfo;
    // 0: no digit grouping.
    char ThousandSeparator = 0;
    char DecimalSeparator = 0;
    std::uint16_t TwoDigitYearCenturyWindow = 0;
    // Layout of negative amounts, 0..15 ("($1)", "-$1", ... "(1 $)").
    std::uint8_t NegCurrFormat = 0;
};

// The process-wide settings, filled at load and read-only afterwards.
extern TFormatSettings GlobalFormatSet;

// The day fraction of 23:59:59.999: the last moment of a day.
inline constexpr double EndOfDay = 86399999.0 / 86400000.0;

// The value of the last era end.
inline constexpr double kLastEraEnd = 2147483643.0;
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// The settings that apply to a state: GlobalFormatSet for a null state, one
// without host callback, or one whose host answers -1 for its code page;
// otherwise this thread's settings for the host's code page, refilled when
// the code page changes. The pointer stays valid on this thread until it
// asks for another code page. Never null.
VRQ_API const TFormatSettings* VRQ_GetGFormat(VRQ_State* L);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// ---- Filling from a locale ------------------------------------------------

// Fills every field from the locale (null: the calling thread's locale).
VRQ_API void GetFormatSettings(locale_t loc, TFormatSettings& fs);
// Fills the record from the locale a locale or charset name finds ("zh-CN",
// "de_DE@euro", "GBK"), falling back to the process locale's name; a null
// or empty name means the process locale.
VRQ_API void GetFormatSettingsN(const char* name, TFormatSettings& fs);
// The locale's date or time format (D_FMT, D_T_FMT, T_FMT, T_FMT_AMPM) as a
// date pattern ("%d.%m.%Y" gives "dd.MM.yyyy"); the default when it comes
// out empty.
std::string TranslateDateFormat(locale_t loc, nl_item item, const std::string& defaultText);
// The translation of a format text in GBK (%x, %X and %r read the locale).
std::string TranslateDateFormatText(locale_t loc, const std::string& text);
// The two currency layout numbers from the texts before and after the digits
// of a positive and a negative amount; 255 marks a combination no layout has.
void GetCurrencyFormats(std::uint8_t& currencyFormat, std::uint8_t& negCurrFormat, const std::string& posPrefix,
                        const std::string& posSuffix, const std::string& negPrefix, const std::string& negSuffix);

// ---- Eras ------------------------------------------------------------------

// Replaces EraInfo from the locale's ERA item (unchanged when it has none).
VRQ_API void GetEraInformation(locale_t loc, TFormatSettings& fs);
// Splits one era entry "direction:offset:start:end:name:format". With six
// parts: the name, the year offset and the start date (the end date when the
// start begins with '-'); otherwise an empty name and offset 0, the date
// fields untouched.
void ParseEraStr(const char* entry, std::string& name, int& offset, int& year, int& month, int& day);
// "y/m/d" to three integers; any other text sets only the year:
// -2147483648 for "-*", 2147483647 for everything else.
VRQ_API void SplitDateInfo(const char* text, int& year, int& month, int& day);
// Cuts text at every separator (overwritten with NUL): one piece per
// separator, and the rest after the last one when it is not empty.
std::vector<char*> splitChar(char* text, char separator);
// The pieces from index first on, joined with the separator.
std::string JoinChar(const std::vector<const char*>& pieces, char separator, std::size_t first);
// The name of the era of a date, or "".
std::string ConvertEraString(const TFormatSettings& fs, double date);

// ---- The process locale ---------------------------------------------------

// The locale GlobalFormatSet was filled from, and the name last asked for it.
VRQ_API locale_t UTF8CompareLocale();
VRQ_API const char* UTF8CompareLocaleName();
// Replaces the process locale by a new one of that name (null or empty: the
// name from LANG); 1 on success, 0 when it cannot be created (the old one
// stays, the name is recorded all the same).
VRQ_API int SetUTF8CompareLocale(const char* name);
// Frees the process locale and its recorded name (when the module unloads).
void ReleaseCompareLocale();
// A new locale for all categories, or null; records the name.
VRQ_API locale_t GetNewLocalPOSIX(const char* name);
// LANG up to its first '.', then ".utf8"; "en_US.utf8" when LANG is unset.
std::string getposixlocalename();
// The name with its first '-' made '_', its language and country lower-cased
// and the suffix put before any "@modifier": ("de_DE@euro", ".utf8") gives
// "de_de.utf8@euro".
std::string AdjustLocaleName(const char* name, const char* suffix);
#endif  // __cplusplus
