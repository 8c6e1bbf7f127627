// The eras of a locale's calendar, from its ERA item.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "text/charset.h"
#include "text/date_names.h"
#include "text/date_serial.h"
#include "text/format_settings.h"

// Turns the locale's ERA text into the ascending era table in the settings, and looks up the era
// of a date in it. Entries are cut at ':' and dates at '/' by overwriting the separators, so both
// parsers work on private copies. The table is filled from the last entry to the first, with
// neighbours of one name merged. Only then are the era ends set, since each is the start of the
// following era.
std::vector<char*> splitChar(char* text, char separator) {
    std::vector<char*> pieces;
    if (!text) return pieces;
    char* start = text;
    for (char* p = text; *p; ++p) {
        if (*p == separator) {
            *p = '\0';
            pieces.push_back(start);
            start = p + 1;
        }
    }
    // An empty rest adds no piece: "2019/5/" gives two pieces, not three, so SplitDateInfo rejects
    // it.
    if (*start) pieces.push_back(start);
    return pieces;
}

// A null piece counts as empty but keeps its separator: "a", null, "b" with '/' give "a//b".
std::string JoinChar(const std::vector<const char*>& pieces, char separator, std::size_t first) {
    std::string out;
    for (std::size_t i = first; i < pieces.size(); ++i) {
        if (i > first) out += separator;
        if (pieces[i]) out += pieces[i];
    }
    return out;
}

void SplitDateInfo(const char* text, int& year, int& month, int& day) {
    std::string copy = text ? text : "";
    const std::vector<char*> parts = splitChar(copy.data(), '/');
    if (parts.size() != 3) {
        year = copy == "-*" ? INT_MIN : INT_MAX;
        return;
    }
    auto read = [](const char* s) {
        const long v = std::strtol(s, nullptr, 10);
        // Clamped because long is wider than int on 64-bit Linux.
        return static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
    };
    year = read(parts[0]);
    month = read(parts[1]);
    day = read(parts[2]);
}

void ParseEraStr(const char* entry, std::string& name, int& offset, int& year, int& month, int& day) {
    std::string copy = entry ? entry : "";
    const std::vector<char*> parts = splitChar(copy.data(), ':');
    if (parts.size() != 6) {
        name.clear();
        offset = 0;
        return;
    }
    name = parts[4];
    const long v = std::strtol(parts[1], nullptr, 10);
    offset = static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
    // A start of "-*" has no first day to encode, so the other end of the era dates it.
    SplitDateInfo(parts[2][0] == '-' ? parts[3] : parts[2], year, month, day);
}

void GetEraInformation(locale_t loc, TFormatSettings& fs) {
    const char* p = loc ? nl_langinfo_l(ERA, loc) : nl_langinfo(ERA);
    if (!p) return;

    std::vector<std::string> entries;
    while (*p) {
        std::string entry = UTF8ToANSI(p);
        if (!entry.empty()) entries.push_back(std::move(entry));
        p += std::strlen(p) + 1;
        // Another entry is read only if it begins with '+'; anything else ends the walk.
        if (*p != '+') break;
    }

    // One slot per entry is the upper bound, since index rises at most once per entry.
    fs.EraInfo.assign(entries.size(), TEraInfo{});
    int index = -1;
    std::string remembered;
    std::int32_t offset = 0;
    double start = 0.0;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        std::string name;
        int yearOffset = 0, year = 0, month = 0, day = 0;
        ParseEraStr(it->c_str(), name, yearOffset, year, month, day);
        // For entries sharing a name, the first one met sets offset and start. Start 1990 with
        // year offset 2 gives 1988, so year 2 of the era maps back to 1990.
        if (name != remembered) {
            ++index;
            remembered = name;
            if (year < 0) {
                offset = 0;
                start = year;
            } else {
                // The offset of an era whose year no int holds wraps no
                // further than the unsigned difference does.
                offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(year) -
                                                   static_cast<std::uint32_t>(yearOffset));
                start = std::trunc(VR_EncodeDate(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
                                                 static_cast<std::uint16_t>(day)));
            }
        }
        if (index < 0) continue;  // an unnamed entry before any era
        TEraInfo& era = fs.EraInfo[static_cast<std::size_t>(index)];
        era.EraName = remembered;
        era.EraOffset = offset;
        era.EraStart = start;
        era.EraEnd = 0.0;
    }
    // Drops the slots that merging left over; index -1 leaves an empty table.
    fs.EraInfo.resize(static_cast<std::size_t>(index + 1));
    for (std::size_t i = fs.EraInfo.size(); i-- > 0;)
        fs.EraInfo[i].EraEnd = i + 1 < fs.EraInfo.size() ? fs.EraInfo[i + 1].EraStart : kLastEraEnd;
}

std::string ConvertEraString(const TFormatSettings& fs, double date) {
    if (fs.EraInfo.empty() || std::isnan(date)) return {};
    const double d = std::trunc(date);
    // Searched from the latest start down, so the first start not after the date decides.
    for (std::size_t i = fs.EraInfo.size(); i-- > 0;)
        if (d >= fs.EraInfo[i].EraStart) return fs.EraInfo[i].EraName;
    return {};
}
