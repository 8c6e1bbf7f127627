/*
 * Reads dates and times from text into day-count numbers, guided by the format settings. The Scan
 * functions share one position, which they move past what they accept, and ScanDate and ScanTime
 * chain them into whole values. VR_TryStrToDate and VR_TryStrToTime also require that the scan
 * reaches the end of the text. VR_TryStrToDateTime tries a date first, falls back to a time alone,
 * and otherwise looks for the time after the date and joins the two.
 */
#include "text/date_parse.h"

#include <climits>
#include <cstring>
#include <string>

#include "text/date_clock.h"
#include "text/date_serial.h"
#include "text/date_tokens.h"
#include "text/format_settings.h"
#include "text/multibyte.h"
#include "text/string_compare.h"
#include "text/sys_locale.h"

namespace {

bool IsDateDigit(char c) { return c >= '0' && c <= '9'; }

// Positions are 32-bit: a longer text is no date.
bool Measurable(const char* text, int& len) {
    if (!text) return false;
    const std::size_t n = std::strlen(text);
    if (n > static_cast<std::size_t>(INT_MAX) - 8) return false;
    len = static_cast<int>(n);
    return true;
}

// An empty marker has to be refused, as comparing zero characters would match everywhere.
bool StartsWithMarker(const char* text, const std::string& marker) {
    return !marker.empty() && AsciiCaseCompareN(text, marker.c_str(), marker.size()) == 0;
}

// The 12-hour markers in the order they are tried: the settings' morning
// marker, "AM", the settings' afternoon marker, "PM"; the offset they add.
bool ScanMarker(const char* text, int& pos, const TFormatSettings& fs, int& offset) {
    // ScanString refuses an empty settings marker, so the English one is then tried. Without a
    // match offset is left untouched, which lets ScanTime use -1 for "no marker".
    if (ScanString(text, pos, fs.TimeAMString.c_str()) || ScanString(text, pos, "AM")) {
        offset = 0;
        return true;
    }
    if (ScanString(text, pos, fs.TimePMString.c_str()) || ScanString(text, pos, "PM")) {
        offset = 12;
        return true;
    }
    return false;
}

// A year written with fewer than three digits, moved into the hundred years
// from the current year minus the window.
std::int64_t CenturyYear(std::int64_t year, unsigned window) {
    // With the current year 2024 and a window of 50, c is 1974: 80 becomes 1980, while 30 becomes
    // 1930, lies before c and moves on to 2030. A window of 0 keeps the year in the current
    // century.
    const std::int64_t c = static_cast<std::int64_t>(VR_CurrentYear()) - window;
    year += c / 100 * 100;
    if (window != 0 && year < c) year += 100;
    return year;
}

std::string TrimBlanks(const char* from, const char* to) {
    while (from < to && *from == ' ') ++from;
    while (to > from && to[-1] == ' ') --to;
    return std::string(from, to);
}

}  // namespace

void ScanBlanks(const char* text, int& pos) {
    while (text[pos] == ' ') ++pos;
}

// Blanks before ch are consumed even when it does not match. A zero ch, as from an unset
// separator, is refused because it would match the terminator and move pos beyond the text.
bool ScanChar(const char* text, int& pos, char ch) {
    ScanBlanks(text, pos);
    if (text[pos] != ch || ch == '\0') return false;
    ++pos;
    return true;
}

bool ScanString(const char* text, int& pos, const char* s) {
    if (!s || !*s) return false;
    ScanBlanks(text, pos);
    const std::size_t n = std::strlen(s);
    if (AsciiCaseCompareN(text + pos, s, n) != 0) return false;
    pos += static_cast<int>(n);
    return true;
}

// Stops once the value exceeds 999, so it is at most 9999 and fits 16 bits: "12345" gives 1234 and
// leaves the 5. digits counts leading zeros as well, which lets ScanDate tell "0024" from "24". On
// failure value is unchanged.
bool ScanNumber(const char* text, int& pos, std::uint16_t& value, std::uint8_t& digits) {
    ScanBlanks(text, pos);
    digits = 0;
    if (!IsDateDigit(text[pos])) return false;
    unsigned v = 0, count = 0;
    while (IsDateDigit(text[pos]) && v <= 999) {
        v = v * 10 + static_cast<unsigned>(text[pos] - '0');
        if (count < 255) ++count;
        ++pos;
    }
    value = static_cast<std::uint16_t>(v);
    digits = static_cast<std::uint8_t>(count);
    return true;
}

// Moves on by character, not by byte, so that a byte inside a multi-byte character is not taken
// for a digit. Without a digit, pos ends at the terminator.
void ScanToNumber(const char* text, int& pos) {
    while (text[pos] && !IsDateDigit(text[pos])) pos = NextCharIndex(text, pos);
}

// The first of the letters d, m, y or e decides: 1 is day-month-year, 0 month-day-year, 2
// year-month-day. "yyyy-mm-dd" gives 2; a null format or one without these letters gives 0.
int GetDateOrder(const char* format) {
    for (const char* p = format; p && *p; ++p) {
        // Setting this bit folds ASCII capitals to small letters.
        switch (*p | 0x20) {
            case 'd': return 1;
            case 'm': return 0;
            case 'y':
            case 'e': return 2;
            default: break;
        }
    }
    return 0;
}

// Accepts a marker before or after the time, but not both. Minutes, seconds and milliseconds may
// be left out from the end, so "10" alone is ten o'clock, but a separator must be followed by a
// number.
bool ScanTime(const char* text, int& pos, double& result, const TFormatSettings& fs) {
    int offset = -1;
    if (ScanMarker(text, pos, fs, offset)) ScanBlanks(text, pos);
    const bool leading = offset >= 0;

    std::uint16_t hour = 0, minute = 0, second = 0, millisecond = 0;
    std::uint8_t digits = 0;
    if (!ScanNumber(text, pos, hour, digits)) return false;
    if (ScanChar(text, pos, fs.TimeSeparator)) {
        if (!ScanNumber(text, pos, minute, digits)) return false;
        if (ScanChar(text, pos, fs.TimeSeparator)) {
            if (!ScanNumber(text, pos, second, digits)) return false;
            // The milliseconds are the number written: 10:00:00.5 has 5.
            if (ScanChar(text, pos, fs.DecimalSeparator) && !ScanNumber(text, pos, millisecond, digits)) return false;
        }
    }
    if (!leading) ScanMarker(text, pos, fs, offset);
    if (offset >= 0) {
        // With a marker the hour must be 1..12, and 12 counts as 0 before the offset is added: 12
        // AM is 0, 12 PM is 12 and 3 PM is 15.
        if (hour < 1 || hour > 12) return false;
        if (hour == 12) hour = 0;
        hour = static_cast<std::uint16_t>(hour + offset);
    }
    ScanBlanks(text, pos);
    return VR_TryEncodeTime(hour, minute, second, millisecond, &result);
}

// Reads two or three numbers in the order of the short date format, with the separator required
// after the first. That is why "10:30" fails here when the date separator is not ':', and
// VR_TryStrToDateTime can go on to read it as a time.
bool ScanDate(const char* text, int& pos, double& result, const TFormatSettings& fs) {
    const char* format = fs.ShortDateFormat.c_str();
    const int order = GetDateOrder(format);

    std::int64_t eraOffset = 0;
    if (format[0] == 'g') {
        // The era is the one whose name holds the text before the first
        // digit ("令和 6/3/5"); without such text no era is taken.
        const int from = pos;
        ScanToNumber(text, pos);
        const std::string name = TrimBlanks(text + from, text + pos);
        if (!name.empty()) eraOffset = GetEraYearOffset(name, fs);
    } else if (std::strchr(format, 'e') && !fs.EraInfo.empty()) {
        // A format with an era year but no leading era name takes the last entry of the list.
        eraOffset = fs.EraInfo.back().EraOffset;
    }

    std::uint16_t n1 = 0, n2 = 0, n3 = 0;
    std::uint8_t d1 = 0, d2 = 0, d3 = 0;
    if (!ScanNumber(text, pos, n1, d1)) return false;
    if (!ScanChar(text, pos, fs.DateSeparator)) return false;
    if (!ScanNumber(text, pos, n2, d2)) return false;

    std::int64_t year;
    std::uint16_t month, day;
    if (ScanChar(text, pos, fs.DateSeparator)) {
        if (!ScanNumber(text, pos, n3, d3)) return false;
        std::uint8_t yearDigits;
        switch (order) {
            case 1: day = n1; month = n2; year = n3; yearDigits = d3; break;
            case 2: year = n1; month = n2; day = n3; yearDigits = d1; break;
            default: month = n1; day = n2; year = n3; yearDigits = d3; break;
        }
        // An era year is counted from its offset, so 6 with offset 2018 is 2024, and the century
        // window does not apply. Otherwise only years of one or two digits are moved; longer ones
        // stand as written.
        if (eraOffset >= 1)
            year += eraOffset;
        else if (yearDigits < 3)
            year = CenturyYear(year, fs.TwoDigitYearCenturyWindow);
    } else {
        // Two numbers mean a day in the current year. If the clock gives no year, the 0 returned
        // fails the range check below.
        year = VR_CurrentYear();
        if (order == 1) {
            day = n1;
            month = n2;
        } else {
            month = n1;
            day = n2;
        }
    }

    ScanBlanks(text, pos);
    // One closing separator is allowed, as in "2024/3/5/". The second test keeps a zero separator
    // from matching the terminator.
    if (text[pos] == fs.DateSeparator && fs.DateSeparator) ++pos;
    ScanBlanks(text, pos);

    if (SysLocale.FarEast && fs.ShortDateFormat.find("dddd") != std::string::npos) {
        // Step over a day name written after the date.
        if (IsDateDigit(fs.ShortTimeFormat[0])) {
            ScanToNumber(text, pos);
        } else {
            for (;;) {
                while (text[pos] && text[pos] != ' ') ++pos;
                // Each pass drops the rest of a word and the blanks after it, so pos stops at the
                // start of a word or at the end.
                ScanBlanks(text, pos);
                if (!text[pos] || StartsWithMarker(text + pos, fs.TimeAMString) ||
                    StartsWithMarker(text + pos, fs.TimePMString))
                    break;
            }
        }
    }

    // Checked while still 64 bits wide, because a year with a large era offset could wrap into a
    // valid one when narrowed.
    if (year < 1 || year > 9999) return false;
    return VR_TryEncodeDate(static_cast<std::uint16_t>(year), month, day, &result);
}

// A null result only tests the text; local then takes the value.
bool VR_TryStrToDate(const char* text, double* result, const TFormatSettings& settings) {
    int len;
    double local;
    if (!Measurable(text, len)) return false;
    int pos = 0;
    return ScanDate(text, pos, result ? *result : local, settings) && pos >= len;
}

bool VR_TryStrToTime(const char* text, double* result, const TFormatSettings& settings) {
    int len;
    double local;
    if (!Measurable(text, len)) return false;
    int pos = 0;
    return ScanTime(text, pos, result ? *result : local, settings) && pos >= len;
}

bool VR_TryStrToDateTime(const char* text, double* result, const TFormatSettings& settings) {
    int len;
    if (!Measurable(text, len)) return false;
    int pos = 0;
    // Skips words before the date, such as a day name, unless the format begins with 'g': then
    // ScanDate needs that text to find the era.
    if (settings.ShortDateFormat.empty() || settings.ShortDateFormat[0] != 'g') ScanToNumber(text, pos);
    double date = 0;
    if (!ScanDate(text, pos, date, settings)) return VR_TryStrToTime(text, result, settings);

    const int dateEnd = pos;
    int digit = pos;
    ScanToNumber(text, digit);
    if (!text[digit] || digit == len - 1) {
        if (result) *result = date;
        return true;
    }
    // The time begins at the first word that starts with a 12-hour marker,
    // or else at the digit.
    int timeStart = digit;
    // Walks the words between date and digit. In "2024-03-05 PM 3:00" it stops at PM, so that
    // ScanTime sees the marker; a day name there is stepped over. timeStart may point at a blank,
    // which ScanTime skips.
    for (int w = dateEnd; w < digit;) {
        int p = w;
        ScanBlanks(text, p);
        if (p >= digit) break;
        if (StartsWithMarker(text + p, settings.TimeAMString) || StartsWithMarker(text + p, "AM") ||
            StartsWithMarker(text + p, settings.TimePMString) || StartsWithMarker(text + p, "PM")) {
            timeStart = w;
            break;
        }
        while (p < digit && text[p] != ' ') p = NextCharIndex(text, p);
        w = p;
    }
    double time = 0;
    if (!ScanTime(text, timeStart, time, settings)) return false;
    // Before day 0 the time of day is subtracted: day -2 at 06:00 is -2.25, not -1.75.
    if (result) *result = date < 0 ? date - time : date + time;
    return true;
}
