/*
 * Parses integers, truth values, reals and four-decimal currency amounts from byte and UTF-16
 * text. The exported functions are thin: integers go through TryWhole to TryStrToInt, truth values
 * try two words first, reals go to ReadReal and currency to TextToCurrency. UTF-16 reals are
 * narrowed to bytes so that ReadRealW can share ReadReal. The shared state is GlobalFormatSet,
 * which is only read here: reals take a second decimal separator from it, and currency uses it
 * when the caller passes no settings.
 */
#include "text/number_read.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <limits>
#include <string>
#include <type_traits>

#include "runtime/libc_calls.h"
#include "runtime/vrqv2g.h"
#include "text/format_settings.h"

namespace {

template <typename Ch>
bool IsNumberBlank(Ch c) {
    // isspace is undefined for negative values other than EOF, so a char of 0x80 or above must
    // become unsigned first.
    if constexpr (sizeof(Ch) == 1)
        return std::isspace(static_cast<unsigned char>(c)) != 0;
    else
        return std::iswspace(static_cast<wint_t>(c)) != 0;
}

template <typename Ch>
std::size_t Length(const Ch* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Equal ignoring the case of ASCII letters, over the whole text.
template <typename Ch>
bool SameAscii(const Ch* text, const char* word) {
    std::size_t i = 0;
    for (; word[i]; ++i) {
        const auto c = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Ch>>(text[i]));
        const auto w = static_cast<std::uint32_t>(static_cast<unsigned char>(word[i]));
        const auto lower = [](std::uint32_t x) { return x >= 'A' && x <= 'Z' ? x + 32 : x; };
        if (c == 0 || lower(c) != lower(w)) return false;
    }
    return text[i] == 0;
}

// Stores a value even on failure: 0 for a null text, otherwise the digits before the bad character
// without their sign, so "-12x" gives false and 12. A null value pointer makes it a pure check.
template <typename Ch, typename Int>
bool TryWhole(const Ch* text, Int* value) {
    Int v = 0;
    // The cap keeps the cast to int from turning negative, which TryStrToInt would take as "up to
    // the NUL".
    const bool ok = text && TryStrToInt(text, v, static_cast<int>(std::min<std::size_t>(Length(text), INT32_MAX)));
    if (value) *value = v;
    return ok;
}

template <typename Ch>
bool StrToBoolDef(const Ch* text, bool defaultValue) {
    if (!text) return defaultValue;
    if (SameAscii(text, "true")) return true;
    if (SameAscii(text, "false")) return false;
    std::int64_t v = 0;
    return TryWhole(text, &v) ? v != 0 : defaultValue;
}

bool SpecialReal(const char* text, double* value) {
    // Only these first characters begin one of the words.
    switch (text[0]) {
        case '#': case 'N': case 'n': case 'I': case 'i': case '-': break;
        default: return false;
    }
    if (SameAscii(text, "#DIV/0!") || SameAscii(text, "NAN")) {
        *value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (SameAscii(text, "INF")) {
        *value = std::numeric_limits<double>::infinity();
        return true;
    }
    if (SameAscii(text, "-INF")) {
        *value = -std::numeric_limits<double>::infinity();
        return true;
    }
    return false;
}

// A byte as the writers put it into UTF-16: widened with sign extension.
template <typename Ch>
Ch Widen(char c) {
    if constexpr (sizeof(Ch) == 1)
        return c;
    else
        return static_cast<Ch>(static_cast<std::int16_t>(static_cast<signed char>(c)));
}

// The decimal separator the runtime writes reals with, when it is not the
// point: a punctuation byte that strtod's syntax does not use; 0 otherwise.
char DecimalComma() {
    // 0 tells ReadReal to make no second attempt. The point needs none, since strtod in the C
    // locale has already taken it.
    const char c = GlobalFormatSet.DecimalSeparator;
    const auto u = static_cast<unsigned char>(c);
    if (c == '.' || c == '\0' || c == '+' || c == '-' || (u < 0x80 && (std::isalnum(u) || std::isspace(u)))) return 0;
    return c;
}

// Tries the special words, then strtod on the text as it stands, then strtod on a copy with the
// separator replaced. For "1,5" with a comma separator the first strtod stores 1 and the copy
// "1.5" then stores 1.5. If the copy fails too, *value keeps what the first strtod gave.
bool ReadReal(const char* text, double* value) {
    double local;
    if (!value) value = &local;
    if (!text) return false;
    if (SpecialReal(text, value)) return true;
    char* end = nullptr;
    *value = strtod_l(text, &end, TheCLocale());
    if (end != text && *end == '\0') return true;
    // A real the runtime wrote with the settings' decimal separator: read
    // again with a point in its place (a text with a point as well fails).
    const char comma = DecimalComma();
    // strchr asked for NUL would find the terminator, so a 0 from DecimalComma must not reach it.
    const char* at = comma ? std::strchr(text, comma) : nullptr;
    if (!at) return false;
    std::string copy(text);
    // Only the first separator is replaced, so "1,234,5" becomes "1.234,5" and fails; separators
    // are not read as grouping.
    copy[static_cast<std::size_t>(at - text)] = '.';
    const double v = strtod_l(copy.c_str(), &end, TheCLocale());
    if (end == copy.c_str() || *end != '\0') return false;
    *value = v;
    return true;
}

bool ReadRealW(const char16_t* text, double* value) {
    double local;
    if (!value) value = &local;
    if (!text) return false;
    // strtod reads ASCII only: a unit beyond it ends the number there, as a
    // byte strtod does not take would. The decimal separator comes back as
    // the byte the writers widened it from.
    const char comma = DecimalComma();
    const char16_t wideComma = Widen<char16_t>(comma);
    // A unit with no byte form becomes '\x01', which strtod does not take. Unlike a NUL it remains
    // as leftover text, so the reading fails instead of accepting the part before it.
    std::string narrow;
    for (const char16_t* p = text; *p; ++p)
        narrow += *p < 0x80 ? static_cast<char>(*p) : comma && *p == wideComma ? comma : '\x01';
    return ReadReal(narrow.c_str(), value);
}

// ---- Currency ---------------------------------------------------------------

template <typename Ch>
bool IsDigit(Ch c) {
    return c >= Ch('0') && c <= Ch('9');
}

// Counts in integer units of 1/10000, so that rounding and the range check are exact and double
// enters only at the end. "1.23456" is the digit run 123456 cut after five digits: n becomes
// 12345, the next digit 6 rounds it to 12346, and the result is 1.2346. A null value pointer only
// validates.
template <typename Ch>
bool TextToCurrency(const Ch* text, double* value, const TFormatSettings* settings) {
    if (!text) return false;
    const TFormatSettings& fs = settings ? *settings : GlobalFormatSet;
    const Ch* p = text;
    while (*p == Ch(' ')) ++p;
    if (!*p) return false;
    bool negative = false;
    if (*p == Ch('+') || *p == Ch('-')) {
        negative = *p == Ch('-');
        if (!*++p) return false;
    }
    // The digits before and after the separator form one run D with the
    // point after `whole` of them.
    const Ch* intStart = p;
    while (IsDigit(*p)) ++p;
    const std::size_t intLen = static_cast<std::size_t>(p - intStart);
    const Ch* fracStart = p;
    std::size_t fracLen = 0;
    // The test for NUL matters when the separator itself is NUL: it would match the end of the
    // text and step past it.
    if (*p == Widen<Ch>(fs.DecimalSeparator) && *p) {
        fracStart = ++p;
        while (IsDigit(*p)) ++p;
        fracLen = static_cast<std::size_t>(p - fracStart);
    }
    // The exponent, saturated far beyond any amount the range holds.
    std::int64_t exponent = 0;
    if (*p == Ch('e') || *p == Ch('E')) {
        ++p;
        bool negExp = false;
        if (*p == Ch('+') || *p == Ch('-')) negExp = *p++ == Ch('-');
        while (IsDigit(*p)) {
            // The exponent stays below 10000000, so the sums below cannot overflow, while further
            // digits are still consumed.
            if (exponent < 1000000) exponent = exponent * 10 + (*p - Ch('0'));
            ++p;
        }
        if (negExp) exponent = -exponent;
    }
    if (intLen == 0 && fracLen == 0) return false;
    while (*p == Ch(' ')) ++p;
    if (*p) return false;

    // Reads the run as if zeros surrounded it. A negative index occurs when the cut falls before
    // the first digit, as in "5e-10", where point is -5.
    auto digitAt = [&](std::int64_t i) -> int {
        if (i < 0) return 0;
        const auto u = static_cast<std::size_t>(i);
        if (u < intLen) return intStart[u] - Ch('0');
        if (u < intLen + fracLen) return fracStart[u - intLen] - Ch('0');
        return 0;
    };
    const auto total = static_cast<std::int64_t>(intLen + fracLen);
    // Digits in units of 1/10000: the point moves exponent + 4 places right.
    const std::int64_t point = static_cast<std::int64_t>(intLen) + exponent + 4;

    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
    std::uint64_t n = 0;
    const std::int64_t read = point < total ? point : total;
    for (std::int64_t i = 0; i < read; ++i) {
        const auto d = static_cast<std::uint64_t>(digitAt(i));
        // Tests that n * 10 + d stays within kLimit without computing it, since the product could
        // wrap.
        if (n > (kLimit - d) / 10) return false;
        n = n * 10 + d;
    }
    // Zeros beyond the digits: none to add to a zero amount, and at most
    // twenty before any other overflows.
    if (n != 0)
        for (std::int64_t i = total; i < point; ++i) {
            if (n > kLimit / 10) return false;
            n *= 10;
        }

    // Round half to even on the digits past the fourth decimal.
    if (point < total) {
        const int first = digitAt(point);
        bool up = first > 5;
        // A tie goes to the even neighbour: "0.00015" has a 1 before the 5 and becomes 0.0002,
        // while "0.00005" has a 0 there and becomes 0. A non-zero digit further on makes it more
        // than a tie.
        if (first == 5) {
            bool sticky = false;
            for (std::int64_t i = point + 1; i < total && !sticky; ++i) sticky = digitAt(i) != 0;
            up = sticky || (point >= 1 && digitAt(point - 1) % 2 == 1);
        }
        if (up) ++n;
    }
    // Checked after rounding, which can lift n by one. Only a negative amount may reach 2^63
    // itself.
    if (!negative && n >= kLimit) return false;
    if (negative && n > kLimit) return false;
    // Negating in unsigned arithmetic also covers n = 2^63, which has no positive int64_t
    // counterpart.
    const std::int64_t units = negative ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
    // The whole part stays below 2^53 and converts exactly, which the full count of units may not.
    // Both operators truncate toward zero, so the two parts never have opposite signs.
    if (value) *value = static_cast<double>(units % 10000) / 10000.0 + static_cast<double>(units / 10000);
    return true;
}

}  // namespace

// n counts the characters still due: it falls to 0 for a given length and stays negative when the
// text runs to its NUL. A length used up before the NUL ends the number with success. Since v is
// unsigned, "4294967297" wraps to 1 in 32 bits and "$FFFFFFFF" becomes -1.
template <typename Ch, typename Int>
bool TryStrToInt(const Ch* text, Int& value, int length) {
    using U = std::make_unsigned_t<Int>;
    U v = 0;
    value = 0;
    if (!text) return false;
    long long n = length;
    const Ch* p = text;
    auto use = [&n](long long k) {
        if (n > 0) n = n - k < 0 ? 0 : n - k;
    };
    while (IsNumberBlank(*p)) {
        ++p;
        use(1);
    }
    bool negative = false;
    if (*p == Ch('+') || *p == Ch('-')) {
        negative = *p == Ch('-');
        ++p;
        use(1);
    }
    if (n == 0) return false;
    unsigned base = 10;
    if (*p == Ch('$') || *p == Ch('x') || *p == Ch('X')) {
        ++p;
        use(1);
        base = 16;
    } else if (*p == Ch('0') && (p[1] == Ch('x') || p[1] == Ch('X'))) {
        p += 2;
        use(2);
        base = 16;
    }
    for (;; ++p) {
        // Meeting the NUL with characters still due means the text is shorter than its stated
        // length, which fails.
        if (*p == 0) {
            if (n > 0) {
                value = static_cast<Int>(v);
                return false;
            }
            break;
        }
        if (n == 0) break;
        const auto c = static_cast<std::uint32_t>(*p);
        const int d = c < 0x80 ? DigitCharValue(static_cast<int>(c), base == 16) : -1;
        if (d < 0) {
            value = static_cast<Int>(v);
            return false;
        }
        v = static_cast<U>(v * base + static_cast<unsigned>(d));
        use(1);
    }
    // Only a complete number gets its sign; the failure exits above store the bare digits.
    if (negative) v = static_cast<U>(0 - v);
    value = static_cast<Int>(v);
    return true;
}

// The header only declares the template, so a further pair of character and integer type needs its
// own line here to link.
template bool TryStrToInt<char, std::int32_t>(const char*, std::int32_t&, int);
template bool TryStrToInt<char, std::int64_t>(const char*, std::int64_t&, int);
template bool TryStrToInt<char16_t, std::int32_t>(const char16_t*, std::int32_t&, int);
template bool TryStrToInt<char16_t, std::int64_t>(const char16_t*, std::int64_t&, int);

bool VR_trystrtoint(const char* text, std::int32_t* value) { return TryWhole(text, value); }
std::int32_t VR_strtointdef(const char* text, std::int32_t defaultValue) {
    std::int32_t v;
    return TryWhole(text, &v) ? v : defaultValue;
}
bool VR_trystrtoint64(const char* text, std::int64_t* value) { return TryWhole(text, value); }
std::int64_t VR_strtoint64def(const char* text, std::int64_t defaultValue) {
    std::int64_t v;
    return TryWhole(text, &v) ? v : defaultValue;
}
bool VR_strtobooldef(const char* text, bool defaultValue) { return StrToBoolDef(text, defaultValue); }
bool VR_strtobool(const char* text) { return StrToBoolDef(text, false); }

bool VR_trywstrtoint(const char16_t* text, std::int32_t* value) { return TryWhole(text, value); }
std::int32_t VR_wstrtointdef(const char16_t* text, std::int32_t defaultValue) {
    std::int32_t v;
    return TryWhole(text, &v) ? v : defaultValue;
}
bool VR_trywstrtoint64(const char16_t* text, std::int64_t* value) { return TryWhole(text, value); }
std::int64_t VR_wstrtoint64def(const char16_t* text, std::int64_t defaultValue) {
    std::int64_t v;
    return TryWhole(text, &v) ? v : defaultValue;
}
bool VR_wstrtobooldef(const char16_t* text, bool defaultValue) { return StrToBoolDef(text, defaultValue); }
bool VR_wstrtobool(const char16_t* text) { return StrToBoolDef(text, false); }

bool VR_trystrtofloat(const char* text, double* value) { return ReadReal(text, value); }
// A text that spells NaN gives the same result as one that fails; VR_trystrtofloat tells them
// apart.
double VR_strtofloat(const char* text) {
    double v;
    return ReadReal(text, &v) ? v : std::numeric_limits<double>::quiet_NaN();
}
double VR_strtofloatdef(const char* text, double defaultValue) {
    double v;
    return ReadReal(text, &v) ? v : defaultValue;
}
bool VR_trywstrtofloat(const char16_t* text, double* value) { return ReadRealW(text, value); }
double VR_wstrtofloat(const char16_t* text) {
    double v;
    return ReadRealW(text, &v) ? v : std::numeric_limits<double>::quiet_NaN();
}
double VR_wstrtofloatdef(const char16_t* text, double defaultValue) {
    double v;
    return ReadRealW(text, &v) ? v : defaultValue;
}

bool VR_TextToCurrencyA(const char* text, double* value, const TFormatSettings* settings) {
    return TextToCurrency(text, value, settings);
}
bool VR_TextToCurrencyW(const char16_t* text, double* value, const TFormatSettings* settings) {
    return TextToCurrency(text, value, settings);
}
