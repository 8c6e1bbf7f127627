/*
 * Makes strings from counted bytes, folds ASCII case and trims blanks. The pointer forms of the
 * folding go through tostring first, so their input checks are its own. The trims all rest on
 * ltrim and rtrim, which edit in place; the copying forms work on a string of their own.
 */
#include "text/byte_strings.h"

#include <cstring>

#include "runtime/vrqv2g.h"

namespace {

// ASCII folding of the copy up to its first NUL.
std::string Folded(std::string s, bool upper) {
    if (!s.empty()) {
        if (upper)
            vrqv2g::strupr(s.data());
        else
            vrqv2g::strlwr(s.data());
    }
    return s;
}

}  // namespace

std::string tostring(const char* p, int n) {
    if (!p || n <= 0) return {};
    return std::string(p, static_cast<std::size_t>(n));
}

std::string touprstring(const char* p, int n) { return Folded(tostring(p, n), true); }
std::string tolwrstring(const char* p, int n) { return Folded(tostring(p, n), false); }
std::string touprstring(const std::string& s) { return Folded(s, true); }
std::string tolwrstring(const std::string& s) { return Folded(s, false); }

std::string Trim(const char* s, bool left, bool right) {
    if (!s) return {};
    // Measured up to the first NUL, unlike the counted tostring.
    std::string out(s);
    if (left) ltrim(out);
    if (right) rtrim(out);
    return out;
}

void ltrim(std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && IsBlankByte(s[i])) ++i;
    s.erase(0, i);
}

void rtrim(std::string& s) {
    // n ends one past the last byte kept: "ab  " goes from 4 to 2, and an all-blank text reaches
    // 0.
    std::size_t n = s.size();
    while (n > 0 && IsBlankByte(s[n - 1])) --n;
    s.resize(n);
}

void trim(std::string& s) {
    ltrim(s);
    rtrim(s);
}

std::string ltrim_copy(std::string s) {
    ltrim(s);
    return s;
}

std::string rtrim_copy(std::string s) {
    rtrim(s);
    return s;
}

std::string trim_copy(std::string s) {
    trim(s);
    return s;
}
