/*
 * Edits and parses C strings for VRQ: it strips line ends and blanks, cuts text into fields,
 * matches patterns and picks out numbers and dates. The editing functions work inside the caller's
 * buffer and never lengthen the text, so it must be writable but needs no spare room. No state is
 * kept between calls. split returns pointers into that buffer, while read_buf and
 * get_minto_extfile copy their pieces out, though they too leave the text cut at its separators.
 */
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "services/vrq.h"

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// strtol base 10 of exactly count bytes at text.
int Digits(const char* text, std::size_t count) {
    // The copy bounds the number: strtol on "20240115" itself would read all eight digits instead
    // of the first four.
    const std::string part(text, count);
    return static_cast<int>(std::strtol(part.c_str(), nullptr, 10));
}

}  // namespace

char* VRQ::chomp(char* text) {
    if (text == nullptr) return text;
    std::size_t n = std::strlen(text);
    while (n > 0 && IsLineEnd(text[n - 1])) text[--n] = '\0';
    return text;
}

char* VRQ::chomp_all(char* text) {
    if (text == nullptr) return text;
    char* out = text;
    for (const char* in = text; *in != '\0'; ++in) {
        if (!IsLineEnd(*in)) *out++ = *in;
    }
    *out = '\0';
    return text;
}

// The result may point past the start of text, so a caller that owns the buffer must keep the
// original pointer for freeing it.
char* VRQ::vrq_trim(char* text) {
    if (text == nullptr) return nullptr;
    while (IsBlankOrTab(*text)) ++text;
    std::size_t n = std::strlen(text);
    while (n > 0 && IsBlankOrTab(text[n - 1])) text[--n] = '\0';
    return text;
}

// With keep_empty 0, "a,,b" gives "a" and "b"; otherwise it gives "a", "" and "b". Once max fields
// are stored the rest is dropped: "a,b,c" with max 2 gives "a" and "b". The fields stay valid only
// as long as text does.
int VRQ::split(char separator, char* text, int keep_empty, char** fields, int max) {
    if (text == nullptr || *text == '\0' || fields == nullptr || max <= 0) return 0;
    int count = 0;
    char* p = text;
    if (keep_empty == 0) {
        while (*p == separator) ++p;
        if (*p == '\0') return 0;
    }
    while (count < max) {
        fields[count++] = p;
        char* found = std::strchr(p, separator);
        // strchr finds the terminator when asked for '\0', so without this test p would step past
        // the end of the text.
        if (separator == '\0' || found == nullptr) break;
        *found = '\0';
        p = found + 1;
        if (keep_empty == 0) {
            while (*p == separator) ++p;
        }
        if (*p == '\0') break;  // a separator at the end adds no field
    }
    return count;
}

int VRQ::vrq_replaceblank(char* text) {
    if (text == nullptr) return 0;
    char* out = text;
    for (const char* in = text; *in != '\0';) {
        if (in[0] == '\\' && in[1] == 'b') {
            *out++ = ' ';
            in += 2;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
    return 0;
}

bool VRQ::find_int(const char* text, int number) {
    if (text == nullptr) return false;
    for (const char* p = text; *p != '\0';) {
        if (!IsDigit(*p)) {
            ++p;
            continue;
        }
        const char* start = p;
        while (IsDigit(*p)) ++p;
        const std::size_t length = static_cast<std::size_t>(p - start);
        // Runs of 12 or more digits are skipped whole; 11 digits still fit a 64-bit long.
        if (length >= 12) continue;
        const std::string run(start, length);
        const long value = std::strtol(run.c_str(), nullptr, 10);
        if (static_cast<unsigned int>(static_cast<unsigned long>(value)) == static_cast<unsigned int>(number))
            return true;
    }
    return false;
}

// '?' takes one character, '%' one digit, and '*' accepts whatever is left. A pattern that runs
// out also matches, so "SH6" accepts "sh600000" while "SH6$" does not.
bool VRQ::regular(const char* pattern, const char* text) {
    if (pattern == nullptr) return true;
    if (text == nullptr) text = "";
    for (; *pattern != '\0'; ++pattern) {
        const char want = *pattern;
        if (want == '*') return true;
        if (want == '$') return *text == '\0';
        // The text running out before the pattern is a mismatch.
        if (*text == '\0') return false;
        if (want == '%') {
            if (!IsDigit(*text)) return false;
        } else if (want != '?' && FoldAscii(want) != FoldAscii(*text)) {
            return false;
        }
        ++text;
    }
    return true;
}

int VRQ::get_date(const char* text) {
    if (text == nullptr) return 0;
    const std::size_t n = std::strlen(text);
    const auto* u = reinterpret_cast<const unsigned char*>(text);
    // The long form has two marker bytes after the year, the month and the day, which puts the
    // digits at 0, 6 and 10. 2024, 01 and 15 become 20240000 + 100 + 15 = 20240115.
    if (n >= 14 && u[4] == 0xC4 && u[5] == 0xEA && u[8] == 0xD4 && u[9] == 0xC2 && u[12] == 0xC8 &&
        u[13] == 0xD5) {
        return Digits(text, 4) * 10000 + Digits(text + 6, 2) * 100 + Digits(text + 10, 2);
    }
    if (n == 8) return Digits(text, 4) * 10000 + Digits(text + 4, 2) * 100 + Digits(text + 6, 2);
    return 0;
}

void VRQ::read_buf(std::vector<std::string>& out, char* text, char separator) {
    if (text == nullptr || *text == '\0') return;
    char* p = text;
    for (;;) {
        char* found = separator != '\0' ? std::strchr(p, separator) : nullptr;
        if (found != nullptr) *found = '\0';
        // Empty pieces are dropped, and out keeps what it already held.
        if (*p != '\0') out.emplace_back(p);
        if (found == nullptr) break;
        p = found + 1;
    }
}

void VRQ::get_minto_extfile(char* text, std::map<std::string, std::string>& map) {
    if (text == nullptr) return;
    char* p = text;
    while (*p != '\0') {
        char* end = std::strchr(p, ';');
        const bool last = end == nullptr;
        if (!last) *end = '\0';
        char* open = std::strchr(p, '(');
        char* close = std::strchr(p, ')');
        // "AB(x);C(y)" maps AB to x and C to y. An entry with no name or no ordered pair of
        // brackets is skipped, and a repeated name keeps its last value.
        const bool valid = open != nullptr && close != nullptr && open != p && open < close;
        if (valid) {
            const std::string name(p, static_cast<std::size_t>(open - p));
            if (name.size() <= 6) map[name] = std::string(open + 1, static_cast<std::size_t>(close - open - 1));
        } else if (last) {
            break;
        }
        if (last) break;
        p = end + 1;
    }
}
