/*
 * Turns ISO 8601 and internet header dates into day-number doubles, and zone names or offsets into
 * fractions of a day. ReadInternetDate trims the text into the caller's buffer, tries the strict
 * ISO reader, and falls back to the more lenient header reader. Either one leaves the text pointer
 * at the unread remainder inside that buffer, where a zone may stand. VR_GMTToLocalDateTime reads
 * the zone from there, goes through UTC and converts to local time. A bad field does not stop the
 * header reader; it clears a flag, on which the local-time functions answer 0.0.
 */
#include "text/internet_date.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>

#include "runtime/vrqv2g.h"
#include "text/date_clock.h"
#include "text/date_serial.h"
#include "text/string_compare.h"
#include "text/time_zones.h"

namespace {

// std::isspace is undefined for negative values, which bytes from 0x80 up can be where char is
// signed; hence the cast.
bool IsSpaceChar(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }
bool IsLetterChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Month names the reader accepts, row by row (January first; "" is none).
// 0xC9 and 0xDB are the Latin-1 E acute and U circumflex.
const char* const Months[8][12] = {
    {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"},
    {"", "", "", "", "", "JUNE", "JULY", "", "SEPT", "", "", ""},
    {"", "", "MRZ", "", "MAI", "", "", "", "", "OKT", "", "DEZ"},
    {"ENO", "FBRO", "MZO", "AB", "", "", "", "AGTO", "SBRE", "OBRE", "NBRE", "DBRE"},
    {"", "", "MRT", "", "MEI", "", "", "", "", "OKT", "", ""},
    {"JANV", "F\xC9V", "MARS", "AVR", "MAI", "JUIN", "JUIL", "AO\xDB", "SEPT", "", "", "D\xC9" "C"},
    {"", "F\xC9VR", "", "", "", "", "JUI", "AO\xDBT", "", "", "", ""},
    {"", "", "", "", "MAJ", "", "", "", "AVG", "", "", ""},
};

const char* const kDayNames[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// A header's zone names with their internet-header values (RFC 5322),
// which the general table gives other meanings to.
struct HeaderZone {
    const char* name;
    const char* offset;
};
constexpr HeaderZone kHeaderZones[] = {
    {"UT", "+0000"},  {"GMT", "+0000"}, {"EST", "-0500"}, {"EDT", "-0400"}, {"CST", "-0600"},
    {"CDT", "-0500"}, {"MST", "-0700"}, {"MDT", "-0600"}, {"PST", "-0800"}, {"PDT", "-0700"},
};

// The text being read: a working copy and a position in it.
class Reader {
public:
    // The string is held by reference: it must outlive the reader, and edits through Text() change
    // the caller's buffer. The position is an index, so it survives a reallocation, but shortening
    // the text calls for a SetPos.
    explicit Reader(std::string& s) : s_(s) {}

    void SkipSpace() {
        while (pos_ < s_.size() && IsSpaceChar(s_[pos_])) ++pos_;
    }
    // The characters before the delimiter; the position moves past it, or
    // to the end.
    std::string Fetch(char delimiter) {
        const std::size_t at = s_.find(delimiter, pos_);
        const std::size_t end = at == std::string::npos ? s_.size() : at;
        std::string token = s_.substr(pos_, end - pos_);
        pos_ = at == std::string::npos ? s_.size() : at + 1;
        return token;
    }
    std::string Rest() const { return s_.substr(pos_); }
    std::size_t Pos() const { return pos_; }
    void SetPos(std::size_t p) { pos_ = p; }
    std::string& Text() { return s_; }

private:
    std::string& s_;
    std::size_t pos_ = 0;
};

// The characters are not checked here; ReadIso tests each range with its digits lambda first.
int Digits(const std::string& s, std::size_t at, std::size_t count) {
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) v = v * 10 + (s[at + i] - '0');
    return v;
}

// Before day 0 the time counts away from zero: day -2 at 06:00 is -2.25, not -1.75.
double Compose(double date, double time) { return date < 0 ? date - time : date + time; }

// A clock reading a text may give: up to 23:59:60 (a leap second runs into
// the next minute), or exactly 24:00:00.000, the end of the day.
bool IsClockTime(long hour, long minute, long second, long ms) {
    if (hour == 24) return minute == 0 && second == 0 && ms == 0;
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 60 && ms >= 0 &&
           ms <= 999;
}

// A field of the header form: its value, or 0 with valid cleared when it is
// no decimal number (a blank or empty field counts 0).
int HeaderField(const std::string& token, bool& valid) {
    // The reader yields no negative numbers of its own, so -1 can only mean that the token was
    // refused.
    const int v = strtointldef(token.c_str(), static_cast<int>(token.size()), -1);
    if (v >= 0) return v;
    valid = false;
    return 0;
}

double EncodeInternetDate(long year, long month, long day) {
    // The ranges are tested before the casts, which would otherwise wrap a large number into a
    // plausible 16-bit one. Out of range gives 0.0.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return 0.0;
    return VR_EncodeDate(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
                         static_cast<std::uint16_t>(day));
}

// ISO 8601: yyyy, yyyy-mm, yyyy-mm-dd, then Thh:nn, :ss and a decimal
// fraction of the second. false sends the text to the header reader; valid
// tells whether the fields name a real date and clock time.
bool ReadIso(const std::string& s, std::size_t& used, double& result, bool& valid) {
    auto digits = [&s](std::size_t from, std::size_t count) {
        if (from + count > s.size()) return false;
        for (std::size_t i = from; i < from + count; ++i)
            if (!IsDigitChar(s[i])) return false;
        return true;
    };
    auto at = [&s](std::size_t i, char c) { return i < s.size() && s[i] == c; };
    // Every return of false comes before result and valid are written, and the text is not
    // altered, so the header reader starts afresh.
    if (!digits(0, 4)) return false;
    const int year = Digits(s, 0, 4);
    int month = 1, day = 1, hour = 0, minute = 0, second = 0, ms = 0;
    used = 4;
    if (s.size() > 4) {
        if (!at(4, '-') || !digits(5, 2)) return false;
        month = Digits(s, 5, 2);
        used = 7;
        if (s.size() > 7) {
            if (!at(7, '-') || !digits(8, 2)) return false;
            day = Digits(s, 8, 2);
            used = 10;
            if (s.size() > 10) {
                if (!at(10, 'T') || !digits(11, 2) || !at(13, ':') || !digits(14, 2)) return false;
                hour = Digits(s, 11, 2);
                minute = Digits(s, 14, 2);
                // Seconds are optional and whatever follows the time is left unread:
                // "2024-05-06T07:08+02:00" stops at 16, with "+02:00" left for the zone reader.
                used = 16;
                if (at(16, ':')) {
                    if (!digits(17, 2)) return false;
                    second = Digits(s, 17, 2);
                    used = 19;
                    if (at(19, '.')) {
                        // A decimal fraction: its first three digits are the
                        // milliseconds (".5" is 500), the rest is read past.
                        std::size_t i = 20;
                        int scale = 100;
                        while (i < s.size() && IsDigitChar(s[i])) {
                            // The scale runs 100, 10, 1 and then 0, so ".1239" gives 123 and the 9
                            // is only passed over.
                            if (scale > 0) {
                                ms += (s[i] - '0') * scale;
                                scale /= 10;
                            }
                            ++i;
                        }
                        used = i;
                    }
                }
            }
        }
    }
    const double date = EncodeInternetDate(year, month, day);
    result = Compose(date, VR_EncodeTime(static_cast<std::uint16_t>(hour), static_cast<std::uint16_t>(minute),
                                         static_cast<std::uint16_t>(second), static_cast<std::uint16_t>(ms)));
    // The range test in EncodeInternetDate lets a day such as February 30 through; this check is
    // what rejects it. The result is filled in either way.
    valid = VR_TryEncodeDate(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
                             static_cast<std::uint16_t>(day), nullptr) &&
            IsClockTime(hour, minute, second, ms);
    return true;
}

// The first "AM" or "PM" in text that no letter touches, or npos.
std::size_t FindMarker(const std::string& text, const char* marker) {
    // The search is case-sensitive and goes on after a hit inside a word: "10:00AM" matches, "AMT"
    // does not. The offset 2 below is the length of either marker.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const bool before = at > 0 && IsLetterChar(text[at - 1]);
        const bool after = at + 2 < text.size() && IsLetterChar(text[at + 2]);
        if (!before && !after) return at;
    }
    return std::string::npos;
}

// RFC 1123, RFC 850, asctime and kin. valid tells whether every field was
// read and names a real date and clock time.
void ReadHeader(Reader& r, double& result, bool& valid) {
    std::string& s = r.Text();
    // Only the first three letters are compared, so "Sunday," counts as well as "Sun,"; the Fetch
    // below then drops the whole word up to the blank.
    if (s.size() >= 3 && StrToDay(s.c_str(), 3) != 0) {
        // "Sun,06 Nov 1994" has no blank after the comma, and without one the Fetch would swallow
        // the day number with the name.
        if (s.size() >= 4 && s[3] == ',' && (s.size() == 4 || s[4] != ' ')) s.insert(4, " ");
        r.Fetch(' ');
        r.SkipSpace();
    }
    const std::size_t blank = s.find(' ', r.Pos());
    const std::size_t dash = s.find('-', r.Pos());
    // A dash separates the date parts only when it comes before the first blank, as in "06-Nov-94
    // 08:49:37". In "06 Nov 1994 08:49:37 -0500" the blank comes first, so the zone's sign is not
    // mistaken for a separator. A missing dash is npos, which is never below blank.
    const char separator = blank != std::string::npos && dash < blank ? '-' : ' ';

    int month, day;
    const std::string first = r.Fetch(separator);
    // A month in first place means the asctime order, "Nov  6 08:49:37 1994"; otherwise the day
    // leads.
    if (const int m = StrToMonth(first.c_str(), static_cast<int>(first.size())); m != 0) {
        month = m;
        // asctime pads a one-digit day with a second blank, which would make the next token empty.
        r.SkipSpace();
        const std::string second = r.Fetch(separator);
        // A token such as "6," is refused and leaves day 1 as a stand-by, while the IsNumeric test
        // clears valid.
        day = strtointldef(second.c_str(), static_cast<int>(second.size()), 1);
        if (!IsNumeric(second.c_str(), static_cast<int>(second.size()))) valid = false;
    } else {
        day = strtointldef(first.c_str(), static_cast<int>(first.size()), 1);
        // An empty token passes IsNumeric, but its day is 0 and the date test further down rejects
        // that.
        if (!IsNumeric(first.c_str(), static_cast<int>(first.size()))) valid = false;
        r.SkipSpace();
        const std::string second = r.Fetch(separator);
        month = StrToMonth(second.c_str(), static_cast<int>(second.size()));
    }
    r.SkipSpace();

    std::string yearToken = r.Fetch(' ');
    std::string timeToken;
    bool haveTimeToken = false;
    if (yearToken.find(':') != std::string::npos) {
        // asctime: the time comes before the year.
        timeToken = yearToken;
        haveTimeToken = true;
        r.SkipSpace();
        yearToken = r.Fetch(' ');
    }
    // A year that is no number becomes -1; the tests for year >= 0 keep it from being shifted into
    // a real one, and the range test then fails it.
    long year = strtointldef(yearToken.c_str(), static_cast<int>(yearToken.size()), -1);
    // Two digits up to 49 fall in the 2000s and the others in the 1900s: "49" is 2049, "94" is
    // 1994. Three digits count from 1900, so "124" is 2024.
    if (year >= 0 && yearToken.size() == 2)
        year += year <= 49 ? 2000 : 1900;
    else if (year >= 0 && yearToken.size() == 3)
        year += 1900;
    result = EncodeInternetDate(year, month, day);
    if (year < 1 || year > 9999 || month < 1 || day < 1 ||
        !VR_TryEncodeDate(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
                          static_cast<std::uint16_t>(day), nullptr))
        valid = false;

    // A 12-hour marker ends the text: what follows it is dropped.
    int marker = 0;
    std::string rest = r.Rest();
    std::size_t at = FindMarker(rest, "AM");
    if (at != std::string::npos) {
        marker = 1;
    } else if ((at = FindMarker(rest, "PM")) != std::string::npos) {
        marker = 2;
    }
    if (marker) {
        // The buffer shrinks to what stands between the date and the marker, so the position
        // restarts at 0 and rest must be taken again for the search for a time.
        s = rest.substr(0, at);
        r.SetPos(0);
        rest = s;
    }

    std::string timeText;
    char fieldSeparator = ':';
    if (haveTimeToken) {
        timeText = timeToken;
    } else {
        const std::size_t dot = rest.find('.');
        // A dot separates the time fields only when a blank follows somewhere after it, as in
        // "08.49.37 GMT".
        if (dot != std::string::npos && rest.find(' ', dot) != std::string::npos) fieldSeparator = '.';
        // With no separator in the rest nothing is fetched: the date stands without a time and the
        // rest stays for the zone reader.
        if (rest.find(fieldSeparator) != std::string::npos) timeText = r.Fetch(' ');
    }
    if (!timeText.empty() && timeText.find(fieldSeparator) != std::string::npos) {
        std::string fields = timeText;
        Reader t(fields);
        // The declarators run left to right, so the hour is fetched before the minute. For "08:49"
        // the seconds are empty, which HeaderField reads as 0.
        const std::string h = t.Fetch(fieldSeparator), m = t.Fetch(fieldSeparator), sec = t.Rest();
        int hour = HeaderField(h, valid);
        const int minute = HeaderField(m, valid);
        const int second = HeaderField(sec, valid);
        // A 12-hour clock reads no hour above 12.
        if (marker != 0 && hour > 12) valid = false;
        // 12 AM is hour 0 and 12 PM stays 12, while 1 PM becomes 13.
        if (marker == 1 && hour == 12) hour = 0;
        if (marker == 2 && hour < 12) hour += 12;
        if (!IsClockTime(hour, minute, second, 0)) valid = false;
        result = Compose(result, VR_EncodeTime(static_cast<std::uint16_t>(hour), static_cast<std::uint16_t>(minute),
                                               static_cast<std::uint16_t>(second), 0));
    }
    // The position is left on the zone, if there is one.
    r.SkipSpace();
}

}  // namespace

// Returns the length of the token and moves text past the delimiter, or to the end when none is
// found. The token starts at the old value of text, which the caller must have kept. A null or
// empty delimiter makes the whole text one token.
int Fetch(const char*& text, const char* delimiter) {
    if (!text) return 0;
    const char* at = delimiter && *delimiter ? std::strstr(text, delimiter) : nullptr;
    if (!at) {
        const auto n = std::strlen(text);
        text += n;
        return static_cast<int>(n > INT_MAX ? INT_MAX : n);
    }
    const auto n = at - text;
    text = at + std::strlen(delimiter);
    return static_cast<int>(n > INT_MAX ? INT_MAX : n);
}

int strtointldef(const char* text, int length, int defaultValue) {
    // Nothing to read gives 0, not defaultValue, and so does a text of white space alone. Leading
    // space is skipped, but a sign or a trailing blank counts as a wrong character: " 42" is 42,
    // "42 " is the default.
    if (!text || length <= 0) return 0;
    int i = 0;
    while (i < length && IsSpaceChar(text[i])) ++i;
    if (i == length) return 0;
    long long v = 0;
    for (; i < length; ++i) {
        if (!IsDigitChar(text[i])) return defaultValue;
        v = v * 10 + (text[i] - '0');
        // Checked after each digit, so v stays small enough for the next multiplication however
        // long the text is.
        if (v > INT_MAX) return defaultValue;
    }
    return static_cast<int>(v);
}

// Takes two decimal digits on trust: "07" gives 7.
int TwoToInt(const char* text) { return 10 * (text[0] - '0') + (text[1] - '0'); }

bool TextIsSame(const char* a, const char* b) {
    if (!a || !b) return a == b;
    return VR_sametext(a, -1, b, -1);
}

// Returns 1 to 12 from the column of the first match in any row, or 0 for none. Empty cells are
// passed over and never compared.
int StrToMonth(const char* text, int length) {
    if (!text || length <= 0) return 0;
    for (const auto& row : Months)
        for (int m = 0; m < 12; ++m)
            if (row[m][0] && VR_sametext(text, length, row[m], -1))
                return m + 1;
    return 0;
}

// Sunday is 1 and Saturday 7, which leaves 0 for no match.
int StrToDay(const char* text, int length) {
    if (!text || length <= 0) return 0;
    for (int d = 0; d < 7; ++d)
        if (VR_sametext(text, length, kDayNames[d], 3)) return d + 1;
    return 0;
}

// An empty text counts as numeric.
bool IsNumeric(const char* text, int length) {
    for (int i = 0; i < length; ++i)
        if (!IsDigitChar(text[i])) return false;
    return true;
}

std::string TimeZoneToGmtOffsetStr(const char* name) {
    const char* offset = name ? TimeZoneOffset(name, std::strlen(name)) : nullptr;
    // An unknown or null name gets "-0000", which works out as no offset.
    return offset ? offset : "-0000";
}

double GmtOffsetStrToDateTime(const char* zone) {
    if (!zone) return 0.0;
    while (*zone && IsSpaceChar(*zone)) ++zone;
    std::size_t n = 0;
    while (zone[n] && zone[n] != ' ' && !IsSpaceChar(zone[n])) ++n;
    std::string z(zone, n);
    if (z.empty()) return 0.0;
    if (z[0] == '+' || z[0] == '-') {
        // The accepted spellings are brought to a sign and four digits: "+05:30" becomes "+0530"
        // and "-05" becomes "-0500". Other lengths give no offset.
        if (z.size() == 6 && z[3] == ':') z.erase(3, 1);
        if (z.size() == 3) z += "00";
        if (z.size() != 5 || !IsNumeric(z.c_str() + 1, 4)) return 0.0;
    } else {
        const char* offset = nullptr;
        for (const HeaderZone& h : kHeaderZones)
            if (VR_sametext(z.c_str(), static_cast<int>(z.size()), h.name, -1)) offset = h.offset;
        z = offset ? offset : TimeZoneToGmtOffsetStr(z.c_str());
    }
    // Whichever branch filled z, it is read as a sign, two hour digits and two minute digits.
    const double t = VR_EncodeTime(static_cast<std::uint16_t>(TwoToInt(z.c_str() + 1)),
                                   static_cast<std::uint16_t>(TwoToInt(z.c_str() + 3)), 0, 0);
    // The sign is applied last because the time parts are unsigned; "-0600" gives -0.25.
    return z[0] == '-' ? -t : t;
}

std::string UTCOffsetToStr(double offset, bool gmt) {
    // Without gmt a zero offset is written as "+0000".
    if (offset == 0.0 && gmt) return "GMT";
    std::uint16_t h = 0, m = 0, s = 0, ms = 0;
    VR_DecodeTime(offset, &h, &m, &s, &ms);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d%02d", offset < 0 ? '-' : '+', h, m);
    return buf;
}

namespace {

// RawStrInternetToDateTime, telling besides whether the text named a real
// date and clock time.
bool ReadInternetDate(std::string& buffer, const char*& text, double& result, bool& valid) {
    result = 0.0;
    valid = false;
    if (!text) return false;
    while (*text && IsSpaceChar(*text)) ++text;
    std::size_t n = std::strlen(text);
    while (n > 0 && IsSpaceChar(text[n - 1])) --n;
    if (n == 0) return false;
    buffer.assign(text, n);
    std::size_t used = 0;
    if (ReadIso(buffer, used, result, valid)) {
        // From here text points into buffer, so buffer must stay alive and unchanged while text is
        // in use.
        text = buffer.c_str() + used;
        return true;
    }
    // ReadHeader only ever clears the flag, so it has to start out true.
    valid = true;
    Reader r(buffer);
    ReadHeader(r, result, valid);
    // Taken after the reading, since ReadHeader may insert into the buffer and move its storage.
    text = buffer.c_str() + r.Pos();
    return true;
}

}  // namespace

// True means only that the text was neither null nor blank; the validity of the fields is not
// passed on.
bool RawStrInternetToDateTime(std::string& buffer, const char*& text, double& result) {
    bool valid;
    return ReadInternetDate(buffer, text, result, valid);
}

// Answers 0.0 for a null or blank text, for fields that name no real date or time, and for a
// moment outside the range of the clock functions.
double VR_GMTToLocalDateTime(const char* text) {
    std::string buffer;
    const char* p = text;
    double parsed = 0.0;
    bool valid = false;
    if (!ReadInternetDate(buffer, p, parsed, valid) || !valid) return 0.0;
    // The zone is how far the text's clock runs ahead of UTC, so it is subtracted: 08:00 +0200
    // loses 7,200,000 ms and becomes 06:00 UTC. With no zone the time is taken as UTC already.
    const double zone = GmtOffsetStrToDateTime(p);
    std::int64_t ms;
    if (!date_clock::ToEpochMs(parsed, ms)) return 0.0;
    // Offsets are whole minutes: the product is exact.
    const double local =
        date_clock::UtcMsToLocal(ms - static_cast<std::int64_t>(std::llround(zone * kMSecsPerDay)));
    // Moved before 0001-01-01 it has no date left.
    return local > kMinDateTime ? local : 0.0;
}

double VR_GMTToLocalDateTimeW(const char16_t* text) {
    if (!text) return 0.0;
    const std::string narrow = vrqv2g::Char16ToString(text, 0);
    return VR_GMTToLocalDateTime(narrow.c_str());
}
