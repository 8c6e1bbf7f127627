// The tokens of date patterns ("yyyy", "mm", "ampm", quoted text ...), shared
// by the date formatter and the date parser, and the lookups of eras by date
// and by name.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/vrq_api.h"

struct TFormatSettings;

// The 37 tokens in ascending order of their first character, longer tokens
// first within a group: the search below depends on the order.
enum DateToken : int {
    dtDoubleQuote, dtSingleQuote, dtSlash, dtColon, dtAAAA, dtAAA, dtAP, dtAmPm, dtAMPM, dtC,
    dtDDDDDD, dtDDDDD, dtDDDD, dtDDD, dtDD, dtD, dtEEEE, dtEE, dtE, dtGG, dtG, dtHH, dtH,
    dtMMMM, dtMMM, dtMM, dtM, dtNN, dtN, dtSS, dtS, dtTT, dtT, dtYYYY, dtYY, dtZZZ, dtZ,
    kDateTokenCount
};

extern const char* const DateTokens[kDateTokenCount];

// The token that begins at text (ASCII case ignored), the longest of its
// group; -1 for none (bytes from 0x80 never start one).
VRQ_API int GetFormatsIndex(const char* text);

// The length of DateTokens[token].
unsigned DateTokenLength(int token);

// Whether a byte can begin a token at all (a quick test before the search).
inline bool MayStartToken(char c) {
    switch (c | 0x20) {
        case '"': case '\'': case '/': case ':': case 'a': case 'c': case 'd': case 'e': case 'g': case 'h':
        case 'm': case 'n': case 's': case 't': case 'y': case 'z':
            return true;
        default:
            return false;
    }
}
// Whether a format holds a 12-hour marker ("a/p", "am/pm" or "ampm", any
// case) outside quoted text; an unclosed quote ends the search with false.
VRQ_API bool FindAMPM(const char* format);

// The last era whose start is at or before the day, -1 for none.
VRQ_API int FindEra(std::int32_t day, const TFormatSettings& fs);
// The offset of the era of a date (its whole days); 0 when there is none.
VRQ_API std::int32_t GetEraOffset(const TFormatSettings& fs, double date);
// The year of a date counted in its era; the year itself without one.
VRQ_API std::int64_t EraYear(const TFormatSettings& fs, std::uint16_t year, double date);
// The offset of the first era whose name contains name; the search stops at
// an era without a name; 0 when nothing matches.
std::int32_t GetEraYearOffset(const std::string& name, const TFormatSettings& fs);
