/*
 * Turns a day-count number into text by walking a pattern token by token. DateTimeToString builds
 * a DateWriter, which decodes the number once and then appends to the caller's string as Write
 * meets literals, quotes and tokens. Tokens that stand for a settings pattern send Write into that
 * pattern one level deep, and the expanding flag bars a second level. The VR_ functions go through
 * Format and return a heap copy; the wide ones format in GBK first and convert the finished text.
 */
#include "text/date_format.h"

#include <cstdint>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/lobject.h"
#include "runtime/vrqv2g.h"
#include "text/date_serial.h"
#include "text/date_tokens.h"
#include "text/format_settings.h"

namespace {

// Year 0 stands for no date. weekday counts 1..7 from Sunday, in step with the day name tables,
// and 0 selects no name.
struct DateFields {
    std::uint16_t year, month, day, weekday, hour, minute, second, millisecond;
};

// value in decimal; with width 2..4 zeros go in front (before a minus sign)
// until the text has that many characters.
void AppendNum(std::string& out, std::int32_t value, int width) {
    if (value >= 0 && value < 100 && width <= 2) {
        // Fields of a date and time mostly: one or two digits.
        const char pair[2] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
        if (value < 10 && width < 2)
            out += pair[1];
        else
            out.append(pair, 2);
        return;
    }
    char text[24];
    char* end = text + sizeof text;
    char* p = end;
    // Negating in unsigned arithmetic gives the right magnitude for INT32_MIN too, which has no
    // positive 32-bit counterpart.
    std::uint32_t mag = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    do {
        *--p = static_cast<char>('0' + mag % 10);
        mag /= 10;
    } while (mag);
    if (value < 0) *--p = '-';
    // The sign is already in place and counts towards the width: -5 with width 4 becomes 00-5.
    if (width >= 2 && width <= 4)
        while (end - p < width) *--p = '0';
    out.append(p, static_cast<std::size_t>(end - p));
}

// Looks up a 1-based index. One out of range, such as weekday 0, yields the empty kNone, which is
// static so that the returned reference stays valid.
const std::string& Name(const std::string* names, int count, int index) {
    static const std::string kNone;
    return index >= 1 && index <= count ? names[index - 1] : kNone;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

class DateWriter {
public:
    DateWriter(std::string& out, double value, const TFormatSettings& fs) : out_(out), value_(value), fs_(fs) {
        VR_DecodeDateTimeFully(value, &f_.year, &f_.month, &f_.day, &f_.weekday, &f_.hour, &f_.minute, &f_.second,
                               &f_.millisecond);
        if (f_.year == 0) f_.weekday = 0;  // no date, no day of week
    }

    // Copies literals and passes tokens on to Token. previous holds the last token that began with
    // a letter, so that "mm" can mean minutes after an hour; it is local to the call, so an
    // expanded pattern starts without one.
    void Write(const char* pattern, bool expanding) {
        int previous = -1;
        const char* p = pattern;
        while (*p) {
            const int token = MayStartToken(*p) ? GetFormatsIndex(p) : -1;
            if (token < 0) {
                out_ += *p;
                // Both bytes of a two-byte character go out together, because the second can equal
                // an ASCII letter and would otherwise be read as a token. Testing p[1] first keeps
                // the step inside the text.
                if (static_cast<unsigned char>(p[0]) >= 0x81 && p[1] &&
                    VRQ_IsGB18030Char(static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]))) {
                    out_ += p[1];
                    p += 2;
                    previous = -1;
                } else {
                    ++p;
                }
                continue;
            }
            const std::size_t length = DateTokenLength(token);
            // In "hh:mm mm" the first "mm" is minutes and then becomes previous itself, so the
            // second one is the month.
            if ((token == dtMM || token == dtM) && (previous == dtHH || previous == dtH)) {
                AppendNum(out_, f_.minute, token == dtMM ? 2 : 0);
            } else if (token == dtDoubleQuote || token == dtSingleQuote) {
                // Only the same kind of quote closes, so the other kind can stand inside. Quoted
                // text leaves previous alone: minutes are still recognised when a quoted word
                // stands between them and the hour.
                const char* close = std::strchr(p + 1, *p);
                const char* end = close ? close : p + std::strlen(p);
                out_.append(p + 1, static_cast<std::size_t>(end - p - 1));
                p = close ? close + 1 : end;
                continue;
            } else {
                Token(token, p, expanding);
            }
            // ':' and '/' are tokens too, but must not replace the hour that "hh:mm" relies on.
            if (IsLetter(*p)) previous = token;
            p += length;
        }
    }

private:
    // Enters a settings pattern with expanding set, so a pattern token nested in it comes back
    // here with true and writes nothing.
    void Expand(const std::string& pattern, bool expanding) {
        if (!expanding) Write(pattern.c_str(), true);
    }

    // Writes 15 as 3 when FindAMPM accepts the pattern text after this token's first letter; hours
    // up to 12 stay as they are. Within an expansion, at points into the settings pattern, so a
    // marker in the outer pattern has no effect.
    void Hour(const char* at, int width) {
        int hour = f_.hour;
        if (hour > 12 && FindAMPM(at + 1)) hour -= 12;
        AppendNum(out_, hour, width);
    }

    void Token(int token, const char* at, bool expanding) {
        switch (token) {
            case dtSlash: out_ += fs_.DateSeparator; break;
            case dtColon: out_ += fs_.TimeSeparator; break;
            case dtAAAA:
            case dtDDDD: out_ += Name(fs_.LongDayNames, 7, f_.weekday); break;
            case dtAAA:
            case dtDDD: out_ += Name(fs_.ShortDayNames, 7, f_.weekday); break;
            // The letter comes from the pattern, which keeps its case: "A/P" gives A before noon
            // and P from 12:00 on.
            case dtAP: out_ += f_.hour < 12 ? at[0] : at[2]; break;
            case dtAmPm:
                if (f_.hour < 12)
                    out_.append(at, 2);
                else
                    out_.append(at + 3, 2);
                break;
            case dtAMPM: out_ += f_.hour < 12 ? fs_.TimeAMString : fs_.TimePMString; break;
            case dtC:
                // The Expand calls below pass false, so this break is what ends the recursion when
                // a settings pattern contains "c" itself.
                if (expanding) break;
                Expand(fs_.ShortDateFormat, false);
                // A number at exactly midnight is written as a date alone, without the space.
                if (f_.hour || f_.minute || f_.second || f_.millisecond) {
                    out_ += ' ';
                    Expand(fs_.LongTimeFormat, false);
                }
                break;
            case dtDDDDDD: Expand(fs_.LongDateFormat, expanding); break;
            case dtDDDDD: Expand(fs_.ShortDateFormat, expanding); break;
            case dtDD: AppendNum(out_, f_.day, 2); break;
            case dtD: AppendNum(out_, f_.day, 0); break;
            case dtEEEE: AppendNum(out_, EraYearOf(), 4); break;
            case dtEE: AppendNum(out_, EraYearOf(), 2); break;
            case dtE: AppendNum(out_, EraYearOf(), 0); break;
            case dtGG:
            case dtG: out_ += ConvertEraString(fs_, value_); break;
            case dtHH: Hour(at, 2); break;
            case dtH: Hour(at, 0); break;
            case dtMMMM: out_ += Name(fs_.LongMonthNames, 12, f_.month); break;
            case dtMMM: out_ += Name(fs_.ShortMonthNames, 12, f_.month); break;
            case dtMM: AppendNum(out_, f_.month, 2); break;
            case dtM: AppendNum(out_, f_.month, 0); break;
            case dtNN: AppendNum(out_, f_.minute, 2); break;
            case dtN: AppendNum(out_, f_.minute, 0); break;
            case dtSS: AppendNum(out_, f_.second, 2); break;
            case dtS: AppendNum(out_, f_.second, 0); break;
            case dtTT: Expand(fs_.LongTimeFormat, expanding); break;
            case dtT: Expand(fs_.ShortTimeFormat, expanding); break;
            case dtYYYY: AppendNum(out_, f_.year, 4); break;
            case dtYY: AppendNum(out_, f_.year % 100, 2); break;
            case dtZZZ: AppendNum(out_, f_.millisecond, 3); break;
            case dtZ: AppendNum(out_, f_.millisecond, 0); break;
            default: break;
        }
    }

    // The year within the era: with an offset of 2018, 2024 gives 6. ScanDate in the parser adds
    // the offset back.
    std::int32_t EraYearOf() const {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(f_.year) - GetEraOffset(fs_, value_));
    }

    std::string& out_;
    // Kept beside the decoded fields because the era lookups take the whole number.
    double value_;
    const TFormatSettings& fs_;
    DateFields f_{};
};

const TFormatSettings& Or(const TFormatSettings* settings) { return settings ? *settings : GlobalFormatSet; }

std::string Format(const char* pattern, const TFormatSettings& fs, double value) {
    std::string out;
    DateTimeToString(out, pattern ? pattern : "", value, fs);
    return out;
}

// The converted string is a temporary that lives until the end of the return statement, long
// enough to be duplicated.
char16_t* WideCopy(const std::string& gbk) {
    return VRQ_WStrdup(vrqv2g::MultiToU16(gbk.data(), static_cast<int>(gbk.size())).c_str());
}

}  // namespace

void DateTimeToString(std::string& out, const char* pattern, double value, const TFormatSettings& settings) {
    DateWriter(out, value, settings).Write(pattern ? pattern : "", false);
}

char* VR_DateTimeToString(const char* pattern, const TFormatSettings* settings, double value) {
    return VRQ_Strdup(Format(pattern, Or(settings), value).c_str());
}

// Or is needed here as well as in the call, since the pattern itself comes from the settings.
char* VR_DateToStr(const TFormatSettings* settings, double value) {
    return VR_DateTimeToString(Or(settings).ShortDateFormat.c_str(), settings, value);
}

char* VR_TimeToStr(const TFormatSettings* settings, double value) {
    return VR_DateTimeToString(Or(settings).LongTimeFormat.c_str(), settings, value);
}

// Runs through the dtC branch, so a number at midnight gives only its date.
char* VR_DateTimeToStr(const TFormatSettings* settings, double value) {
    return VR_DateTimeToString("C", settings, value);
}

char16_t* VR_DateTimeToStringTempW(const char* pattern, const TFormatSettings* settings, double value) {
    return WideCopy(Format(pattern, Or(settings), value));
}

// narrow owns the GBK pattern and has to live until the call returns. A null pattern becomes an
// empty one and yields empty text.
char16_t* VR_DateTimeToStringW(const char16_t* pattern, const TFormatSettings* settings, double value) {
    const std::string narrow = pattern ? vrqv2g::Char16ToString(pattern, 0) : std::string();
    return VR_DateTimeToStringTempW(narrow.c_str(), settings, value);
}

char16_t* VR_DateToStrW(const TFormatSettings* settings, double value) {
    return VR_DateTimeToStringTempW(Or(settings).ShortDateFormat.c_str(), settings, value);
}

char16_t* VR_TimeToStrW(const TFormatSettings* settings, double value) {
    return VR_DateTimeToStringTempW(Or(settings).LongTimeFormat.c_str(), settings, value);
}

char16_t* VR_DateTimeToStrW(const TFormatSettings* settings, double value) {
    return VR_DateTimeToStringTempW("C", settings, value);
}
