/*
 * Turns day-count numbers into the fixed date texts of HTTP, cookies, IMAP and mail. Split first
 * decodes the number into date fields and a time text, and the narrow functions then print these
 * in their own order. The UTC forms append a constant zone without shifting the number, while the
 * mail form looks up the local offset at that moment. The wide functions call their narrow twins
 * and convert the result.
 */
#include "text/internet_date_format.h"

#include <cstdio>

#include "runtime/alloc.h"
#include "runtime/vrqv2g.h"
#include "text/date_clock.h"
#include "text/date_format.h"
#include "text/date_names.h"
#include "text/date_serial.h"
#include "text/format_settings.h"
#include "text/internet_date.h"

namespace {

// The names start as empty texts, so they can be printed with %s even when Split finds none.
struct Parts {
    std::uint16_t year = 0, month = 0, day = 0;
    const char* dayName = "";
    const char* monthName = "";
    std::string time;
};

Parts Split(double value) {
    Parts p;
    VR_DecodeDate(value, &p.year, &p.month, &p.day);
    // A zero year leaves both names empty. Weekday and month count from 1 but the tables from 0,
    // so March (3) reads entry 2.
    if (p.year != 0) {
        p.dayName = DefShortDayNames[VR_DayOfWeek(value) - 1];
        p.monthName = DefShortMonthNames[p.month - 1];
    }
    // The colons are quoted: always ':', whatever the time separator.
    DateTimeToString(p.time, "HH\":\"nn\":\"ss", value, GlobalFormatSet);
    return p;
}

// Takes over the narrow text and frees it once converted, so the caller owns only the wide copy;
// null passes through.
char16_t* Wide(char* narrow) {
    if (!narrow) return nullptr;
    char16_t* w = VRQ_WStrdup(vrqv2g::MultiToU16(narrow, 0).c_str());
    VRQ_Free(narrow);
    return w;
}

}  // namespace

std::string DateTimeToInternetStr(double value, bool useGMT) {
    const Parts p = Split(value);
    const double offset = date_clock::OffsetAtLocal(value);
    const std::string zone = UTCOffsetToStr(offset, useGMT);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s, %d %s %.4d %s %s", p.dayName, p.day, p.monthName, p.year, p.time.c_str(),
                  zone.c_str());
    return buf;
}

char* VR_DateTimeGMTToHttpStr(double value) {
    const Parts p = Split(value);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s, %.2d %s %.4d %s %s", p.dayName, p.day, p.monthName, p.year, p.time.c_str(),
                  "GMT");
    return VRQ_Strdup(buf);
}

char* VR_DateTimeGMTToCookieStr(double value) {
    const Parts p = Split(value);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s, %.2d%s%s%s%.4d %s %s", p.dayName, p.day, "-", p.monthName, "-", p.year,
                  p.time.c_str(), "GMT");
    return VRQ_Strdup(buf);
}

char* VR_DateTimeGMTToImapStr(double value) {
    const Parts p = Split(value);
    char day[8];
    // Pads with a blank where the HTTP form pads with a zero: day 5 gives " 5", day 15 gives "15".
    std::snprintf(day, sizeof day, "%2d", p.day);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s-%s-%.4d %s %s", day, p.monthName, p.year, p.time.c_str(), "+0000");
    return VRQ_Strdup(buf);
}

char* VR_DateTimeToInternetStr(double value, bool useGMT) {
    return VRQ_Strdup(DateTimeToInternetStr(value, useGMT).c_str());
}

char16_t* VR_DateTimeGMTToHttpStrW(double value) { return Wide(VR_DateTimeGMTToHttpStr(value)); }
char16_t* VR_DateTimeGMTToCookieStrW(double value) { return Wide(VR_DateTimeGMTToCookieStr(value)); }
char16_t* VR_DateTimeToInternetStrW(double value, bool useGMT) {
    return Wide(VR_DateTimeToInternetStr(value, useGMT));
}
