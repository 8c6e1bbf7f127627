/*
 * Supplies month and day names in two ways. The VR_ functions decode a date and return a pointer
 * into the fixed English tables, which the caller must not free. GetMonthNames and GetDayNames
 * fill the format settings from a locale instead, item by item through FormatGetString, with the
 * same tables as fallback.
 */
#include "text/date_names.h"

#include <cstring>

#include "text/charset.h"
#include "text/date_serial.h"
#include "text/format_settings.h"

const char* const DefShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const DefLongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};
const char* const DefShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const DefLongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

namespace {

// The day of week 1..7 (Sunday first) of a date, or 0 where there is none.
unsigned WeekdayOf(double date) {
    std::uint16_t y = 0, m = 0, d = 0, wd = 0;
    VR_DecodeDateFully(date, &y, &m, &d, &wd);
    // Year 0 marks a number without a date, so whatever weekday was decoded with it is dropped.
    return y == 0 ? 0 : wd;
}

}  // namespace

const char* VR_MonthStr(double date) {
    std::uint16_t y = 0, m = 0, d = 0;
    VR_DecodeDate(date, &y, &m, &d);
    return m >= 1 && m <= 12 ? DefShortMonthNames[m - 1] : "";
}

const char* VR_DayOfWeekStr(double date) {
    const unsigned wd = WeekdayOf(date);
    return wd >= 1 && wd <= 7 ? DefShortDayNames[wd - 1] : "";
}

const char* VR_LongDayOfWeekStr(double date) {
    const unsigned wd = WeekdayOf(date);
    return wd >= 1 && wd <= 7 ? DefLongDayNames[wd - 1] : "";
}

// The text belongs to the C library and a later locale call may overwrite it, so copy it at once,
// as FormatGetString does.
const char* nl_langinfo_internal(nl_item item, locale_t loc) {
    const char* s = loc ? nl_langinfo_l(item, loc) : nl_langinfo(item);
    return s ? s : "";
}

std::string FormatGetString(locale_t loc, nl_item item, const char* defaultText) {
    const char* s = nl_langinfo_internal(item, loc);
    if (*s == '\0') return defaultText;
    std::string text = UTF8ToMulti(s, 0);
    // A second fallback, for an item that is present but converts to nothing.
    return text.empty() ? std::string(defaultText) : text;
}

void GetMonthNames(locale_t loc, TFormatSettings& fs) {
    for (int i = 0; i < 12; ++i) {
        // Relies on the month constants being consecutive from January, so that i also indexes the
        // default tables.
        fs.ShortMonthNames[i] = FormatGetString(loc, ABMON_1 + i, DefShortMonthNames[i]);
        fs.LongMonthNames[i] = FormatGetString(loc, MON_1 + i, DefLongMonthNames[i]);
    }
}

void GetDayNames(locale_t loc, TFormatSettings& fs) {
    for (int i = 0; i < 7; ++i) {
        fs.ShortDayNames[i] = FormatGetString(loc, ABDAY_1 + i, DefShortDayNames[i]);
        fs.LongDayNames[i] = FormatGetString(loc, DAY_1 + i, DefLongDayNames[i]);
    }
}

char GetFirstCharacter(const std::string& text, const char* set) {
    // strchr also finds the terminator of set, so a zero byte inside text has to be excluded
    // first.
    for (const char c : text)
        if (c != '\0' && std::strchr(set, c)) return c;
    return set[0];
}
