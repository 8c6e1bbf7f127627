#include "library/csv_fields.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "text/byte_strings.h"
#include "text/float_shortest.h"
#include "text/float_text.h"
#include "text/format_settings.h"
#include "text/number_read.h"

namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool IsWord(const char* s, size_t n, const char* word) {
    return std::strlen(word) == n && std::memcmp(s, word, n) == 0;
}

enum class IntegerText { None, Fits, Beyond };

// An integer over the whole of s[0, n): blanks, a sign, then decimal digits
// or a hexadecimal prefix and hex digits. Within int64 into *v; beyond it
// the nearest double (an infinity past the largest) into *beyond.
IntegerText ReadInteger(const char* s, size_t n, int64_t* v, double* beyond) {
    const char* p = s;
    const char* const end = s + n;
    while (p < end && IsBlankByte(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    bool hex = false;
    if (p < end && (*p == '$' || *p == 'x' || *p == 'X')) {
        hex = true;
        ++p;
    } else if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        hex = true;
        p += 2;
    }
    if (p == end) return IntegerText::None;
    const char* const digits = p;
    const unsigned base = hex ? 16 : 10;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; p < end; ++p) {
        const int d = DigitCharValue(*p, hex);
        if (d < 0) return IntegerText::None;
        overflow |= __builtin_mul_overflow(magnitude, base, &magnitude);
        overflow |= __builtin_add_overflow(magnitude, static_cast<unsigned>(d), &magnitude);
    }
    constexpr uint64_t kMostNegative = uint64_t{1} << 63;
    if (!overflow && magnitude < kMostNegative) {
        *v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        return IntegerText::Fits;
    }
    if (!overflow && negative && magnitude == kMostNegative) {
        *v = std::numeric_limits<int64_t>::min();
        return IntegerText::Fits;
    }
    double d = 0;
    const auto r = std::from_chars(digits, end, d, hex ? std::chars_format::hex : std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) d = std::numeric_limits<double>::infinity();
    *beyond = negative ? -d : d;
    return IntegerText::Beyond;
}

// A plain decimal real ("-12.5", "3e-7", over the whole field) read by
// from_chars, which rounds correctly as strtod does and gives the same double
// far faster. Anything else (a plus sign, blanks, hexadecimal, words, a value
// out of range) is left to the general reader.
bool PlainReal(const char* s, size_t n, double* v) {
    const char* const end = s + n;
    const char* p = s;
    if (p < end && *p == '-') ++p;
    const char* const digits = p;
    while (p < end && IsDecimalDigit(*p)) ++p;
    bool any = p != digits;
    if (p < end && *p == '.') {
        const char* const fraction = ++p;
        while (p < end && IsDecimalDigit(*p)) ++p;
        any = any || p != fraction;
    }
    if (!any) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* const exponent = p;
        while (p < end && IsDecimalDigit(*p)) ++p;
        if (p == exponent) return false;
    }
    if (p != end) return false;
    double d;
    const auto r = std::from_chars(s, end, d);
    if (r.ec != std::errc() || r.ptr != end) return false;
    *v = d;
    return true;
}

// The bytes that may begin a field read as anything but text: blanks, a
// sign, a digit or point, a hexadecimal prefix, and the first letters of the
// words ("#DIV/0!", "<NIL>", "NIL", "NAN", "INF", strtod's "nan", "inf").
constexpr auto kMayBeValue = [] {
    std::array<bool, 256> t{};
    for (const char c : std::string_view(" \t\n\v\f\r+-.0123456789$xX#<NnIi")) t[static_cast<unsigned char>(c)] = true;
    return t;
}();

constexpr auto kNeedsQuotes = [] {
    std::array<bool, 256> t{};
    t[','] = t['"'] = t['\r'] = t['\n'] = true;
    return t;
}();

bool HasSeparatorOrQuote(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (kNeedsQuotes[static_cast<unsigned char>(s[i])]) return true;
    return false;
}

// The runtime's text of a subnormal (its general form with a point), when it
// reads back as the value: below the normal range a double holds fewer than
// fifteen digits, so several fifteen-digit texts read back as it and the
// runtime's need not be the shortest digits padded.
size_t RuntimeTextIfExact(double v, char* out) {
    static const TFormatSettings point = [] {
        TFormatSettings fs;
        fs.DecimalSeparator = '.';
        return fs;
    }();
    const int n = GeneralFloatText(out, kCsvRealTextMax, v, point);
    double back = 0;
    const auto r = std::from_chars(out, out + n, back);
    return r.ec == std::errc() && r.ptr == out + n && back == v ? static_cast<size_t>(n) : 0;
}

}  // namespace

CsvFieldKind ReadUnquotedField(const char* s, size_t n, CsvNumber* out) {
    if (!kMayBeValue[static_cast<unsigned char>(s[0])]) return CsvFieldKind::Text;
    // The words, each told by its first byte.
    switch (s[0]) {
    case 'N':
    case '<':
        if (IsWord(s, n, "NIL") || IsWord(s, n, "<NIL>")) return CsvFieldKind::Nil;
        [[fallthrough]];
    case '#':
        if (IsWord(s, n, "NAN") || IsWord(s, n, "#DIV/0!")) {
            out->real = std::numeric_limits<double>::quiet_NaN();
            return CsvFieldKind::Real;
        }
        break;
    case 'I':
    case '-':
        if (IsWord(s, n, "INF") || IsWord(s, n, "-INF")) {
            out->real = s[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            return CsvFieldKind::Real;
        }
        break;
    default: break;
    }
    switch (ReadInteger(s, n, &out->integer, &out->real)) {
    case IntegerText::Fits: return CsvFieldKind::Integer;
    case IntegerText::Beyond: return CsvFieldKind::Real;
    case IntegerText::None: break;
    }
    return PlainReal(s, n, &out->real) || VR_trystrtofloat(s, &out->real) ? CsvFieldKind::Real : CsvFieldKind::Text;
}

bool ReadIntegerKey(const char* s, size_t n, int64_t* key) {
    double beyond;
    return kMayBeValue[static_cast<unsigned char>(s[0])] && ReadInteger(s, n, key, &beyond) == IntegerText::Fits;
}

bool CellTextNeedsQuotes(const char* s, size_t n) {
    if (n == 0) return false;
    if (HasSeparatorOrQuote(s, n)) return true;
    CsvNumber unused;
    return ReadUnquotedField(s, n, &unused) != CsvFieldKind::Text;
}

bool KeyTextNeedsQuotes(const char* s, size_t n) {
    if (n == 0) return false;
    int64_t unused;
    return HasSeparatorOrQuote(s, n) || ReadIntegerKey(s, n, &unused);
}

size_t CsvRealText(double v, char* out) {
    if (std::isnan(v)) {
        std::memcpy(out, "NAN", 3);
        return 3;
    }
    if (std::isinf(v)) {
        std::memcpy(out, v < 0 ? "-INF" : "INF", v < 0 ? 4 : 3);
        return v < 0 ? 4 : 3;
    }
    if (v == 0) {
        std::memcpy(out, std::signbit(v) ? "-0" : "0", std::signbit(v) ? 2 : 1);
        return std::signbit(v) ? 2 : 1;
    }
    if (std::fabs(v) < std::numeric_limits<double>::min()) {
        const size_t n = RuntimeTextIfExact(v, out);
        if (n > 0) return n;
    }
    TFloatRec rec;
    ShortestToDecimal(v, rec);
    const int count = static_cast<int>(std::strlen(rec.digits));
    // The runtime's general form: fifteen digits before the point at most
    // (or as many as the value's own digits, when they are more), else an
    // exponent; below 0.001 an exponent too.
    const int width = count > 15 ? count : 15;
    const int e = rec.exponent;
    size_t n = 0;
    if (v < 0) out[n++] = '-';
    int next = 0;
    if (e > width || e < -3) {
        out[n++] = rec.digits[next++];
        if (next < count) {
            out[n++] = '.';
            while (next < count) out[n++] = rec.digits[next++];
        }
        out[n++] = 'E';
        const auto r = std::to_chars(out + n, out + kCsvRealTextMax, e - 1);
        n = static_cast<size_t>(r.ptr - out);
    } else if (e < 1) {
        out[n++] = '0';
        out[n++] = '.';
        for (int i = 0; i < -e; ++i) out[n++] = '0';
        while (next < count) out[n++] = rec.digits[next++];
    } else {
        for (int i = 0; i < e; ++i) out[n++] = next < count ? rec.digits[next++] : '0';
        if (next < count) {
            out[n++] = '.';
            while (next < count) out[n++] = rec.digits[next++];
        }
    }
    return n;
}
