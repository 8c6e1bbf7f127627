#include "text/date_tokens.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include "text/format_settings.h"

const char* const DateTokens[kDateTokenCount] = {
    "\"", "'",  "/",    ":",   "aaaa", "aaa", "a/p", "am/pm", "ampm", "c",  "dddddd", "ddddd", "dddd",
    "ddd", "dd", "d",   "eeee", "ee",  "e",   "gg",  "g",     "hh",   "h",  "mmmm",   "mmm",   "mm",
    "m",   "nn", "n",   "ss",  "s",    "tt",  "t",   "yyyy",  "yy",   "zzz", "z",
};

int GetFormatsIndex(const char* text) {
    const auto c = static_cast<signed char>(static_cast<unsigned char>(text[0]) | 0x20);
    for (int i = 0; i < kDateTokenCount; ++i) {
        const auto first = static_cast<signed char>(DateTokens[i][0]);
        if (first > c) break;
        if (first == c && strncasecmp(text, DateTokens[i], std::strlen(DateTokens[i])) == 0) return i;
    }
    return -1;
}

bool FindAMPM(const char* format) {
    for (const char* p = format; *p; ++p) {
        if (*p == '"' || *p == '\'') {
            const char* close = std::strchr(p + 1, *p);
            if (!close) return false;
            p = close;
        } else if ((*p == 'a' || *p == 'A') &&
                   (strncasecmp(p, "a/p", 3) == 0 || strncasecmp(p, "am/pm", 5) == 0 || strncasecmp(p, "ampm", 4) == 0)) {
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
        if (era.EraName.find(name) != std::string::npos) return era.EraOffset;
    }
    return 0;
}
