/*
 * Matches the tokens of date patterns at the front of a text and looks up eras in the format
 * settings. A token search goes from the first character to its group in the table, then down the
 * group to the first full match. The group index is built once, on first use, and only read
 * afterwards. The lookups by date walk the era list from its end, the one by name from its front.
 */
#include "text/date_tokens.h"

#include <cmath>
#include <cstring>

#include "text/format_settings.h"

const char* const DateTokens[kDateTokenCount] = {
    "\"", "'",  "/",    ":",   "aaaa", "aaa", "a/p", "am/pm", "ampm", "c",  "dddddd", "ddddd", "dddd",
    "ddd", "dd", "d",   "eeee", "ee",  "e",   "gg",  "g",     "hh",   "h",  "mmmm",   "mmm",   "mm",
    "m",   "nn", "n",   "ss",  "s",    "tt",  "t",   "yyyy",  "yy",   "zzz", "z",
};

namespace {

// Where each first character's group starts in the table (-1: no token
// starts with it), so a search looks at that group alone.
struct TokenGroups {
    int start[128];
    unsigned char length[kDateTokenCount];
    TokenGroups() {
        for (int& s : start) s = -1;
        // Going downwards leaves the lowest index of each group in start: 'a' is set at 8 and ends
        // at 4, "aaaa".
        for (int i = kDateTokenCount - 1; i >= 0; --i) {
            start[static_cast<unsigned char>(DateTokens[i][0])] = i;
            length[i] = static_cast<unsigned char>(std::strlen(DateTokens[i]));
        }
    }
};

const TokenGroups& Groups() {
    static const TokenGroups groups;
    return groups;
}

// The text begins with the token, ASCII letters compared without case.
bool StartsWithToken(const char* text, const char* token, unsigned length) {
    // A text that ends early fails at its NUL, which no token contains, so nothing behind it is
    // read.
    for (unsigned i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const unsigned char lower = c >= 'A' && c <= 'Z' ? c + 32 : c;
        if (lower != static_cast<unsigned char>(token[i])) return false;
    }
    return true;
}

}  // namespace

int GetFormatsIndex(const char* text) {
    // Bytes from 0x80 stay negative here and start no token.
    const auto c = static_cast<signed char>(static_cast<unsigned char>(text[0]) | 0x20);
    if (c < 0) return -1;
    const TokenGroups& g = Groups();
    const int first = g.start[static_cast<unsigned char>(c)];
    if (first < 0) return -1;
    // For "mmm" the group starts at 23 ("mmmm"), which fails, and 24 is the answer. A lone "a" has
    // a group but no token and falls through to -1.
    for (int i = first; i < kDateTokenCount && DateTokens[i][0] == c; ++i)
        if (StartsWithToken(text, DateTokens[i], g.length[i])) return i;
    return -1;
}

// The index is not checked: a -1 from GetFormatsIndex must be sorted out first.
unsigned DateTokenLength(int token) { return Groups().length[token]; }

bool FindAMPM(const char* format) {
    for (const char* p = format; *p; ++p) {
        if (*p == '"' || *p == '\'') {
            const char* close = std::strchr(p + 1, *p);
            if (!close) return false;
            p = close;
        } else if ((*p == 'a' || *p == 'A') &&
                   (StartsWithToken(p, "a/p", 3) || StartsWithToken(p, "am/pm", 5) || StartsWithToken(p, "ampm", 4))) {
            return true;
        }
    }
    return false;
}

int FindEra(std::int32_t day, const TFormatSettings& fs) {
    for (std::size_t i = fs.EraInfo.size(); i-- > 0;)
        if (fs.EraInfo[i].EraStart <= day) return static_cast<int>(i);
    return -1;
}

std::int32_t GetEraOffset(const TFormatSettings& fs, double date) {
    if (std::isnan(date)) return 0;
    // Truncation keeps a time before day 0 on its day: -1.75 counts as day -1.
    const double d = std::trunc(date);
    for (std::size_t i = fs.EraInfo.size(); i-- > 0;)
        if (fs.EraInfo[i].EraStart <= d) return fs.EraInfo[i].EraOffset;
    return 0;
}

std::int64_t EraYear(const TFormatSettings& fs, std::uint16_t year, double date) {
    return static_cast<std::int64_t>(year) - GetEraOffset(fs, date);
}

std::int32_t GetEraYearOffset(const std::string& name, const TFormatSettings& fs) {
    for (const TEraInfo& era : fs.EraInfo) {
        if (era.EraName.empty()) break;
        // An empty name is contained in every name, so it yields the first era, if that has a
        // name.
        if (era.EraName.find(name) != std::string::npos) return era.EraOffset;
    }
    return 0;
}
