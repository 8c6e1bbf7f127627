#include "text/float_decimal.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "runtime/lvalue_access.h"
#include "text/float_shortest.h"

namespace {

// 10^s for the scales a record needs (-293..341 at most), as the C library's
// pow gives it; above 10^308 the factor has no double of its own.
constexpr int kMinScale = -330;
constexpr int kMaxScale = 308;

const double* Pow10() {
    static const std::array<double, kMaxScale - kMinScale + 1> table = [] {
        std::array<double, kMaxScale - kMinScale + 1> t{};
        for (int s = kMinScale; s <= kMaxScale; ++s) t[static_cast<std::size_t>(s - kMinScale)] = std::pow(10.0, s);
        return t;
    }();
    return table.data() - kMinScale;
}

// x * 10^s. Where 10^s overflows a double (only values below about 1e-292
// need it) the product is formed in the wider long double, whose one
// rounding to double gives the digits the plain product would have if the
// factor existed.
double Scale(double x, int s) {
    if (s <= kMaxScale && s >= kMinScale) return x * Pow10()[s];
    return static_cast<double>(static_cast<long double>(x) * std::pow(10.0L, s));
}

// "00" "01" ... "99", for writing two digits at once.
constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

int Clamp(long long v, int lo, int hi) { return static_cast<int>(v < lo ? lo : v > hi ? hi : v); }

void Clear(TFloatRec& rec) {
    rec.exponent = 0;
    rec.negative = 0;
    rec.digits[0] = '\0';
}

// The stored fields of a double: sign, biased exponent, 52 mantissa bits.
struct DoubleFields {
    bool negative;
    int biased;
    std::uint64_t mantissa;
};

DoubleFields FieldsOf(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return {(bits >> 63) != 0, static_cast<int>(bits >> 52 & 0x7FF), bits & ((1ull << 52) - 1)};
}

// ---- The double's own digits ------------------------------------------------

// a = d × 10^k exactly, d below 10^18 and not a multiple of 10: the doubles
// whose exact decimal value is that short. Only they can lie exactly halfway
// between two roundings of at most 17 digits.
bool ShortDecimal(double a, std::uint64_t& d, int& k) {
    const DoubleFields f = FieldsOf(a);
    std::uint64_t m = f.mantissa;
    int q = -1074;
    if (f.biased != 0) {
        m |= 1ull << 52;
        q = f.biased - 1075;
    }
    const int zeros = __builtin_ctzll(m);
    m >>= zeros;
    q += zeros;
    constexpr unsigned __int128 kLimit = 1000000000000000000ull;
    unsigned __int128 v = m;
    if (q < 0) {
        // m odd: m × 5^-q is odd, so it ends in 5.
        for (int i = 0; i < -q && v < kLimit; ++i) v *= 5;
        k = q;
    } else {
        // m × 2^q: every factor 5 of m pairs with a factor 2 into a 10.
        k = 0;
        while (k < q && m % 5 == 0) {
            m /= 5;
            ++k;
        }
        if (q - k >= 60) return false;
        v = static_cast<unsigned __int128>(m) << (q - k);
    }
    if (v >= kLimit) return false;
    d = static_cast<std::uint64_t>(v);
    return true;
}

int DecimalLength(std::uint64_t d) {
    int n = 1;
    while (d >= 10) {
        d /= 10;
        ++n;
    }
    return n;
}

// 10^n for n in 0..19.
inline std::uint64_t Pow10Int(int n) {
    static constexpr std::array<std::uint64_t, 20> kPowers = [] {
        std::array<std::uint64_t, 20> t{};
        std::uint64_t p = 1;
        for (auto& x : t) {
            x = p;
            p *= 10;
        }
        return t;
    }();
    return kPowers[static_cast<std::size_t>(n)];
}

// The record of d × 10^k (d above 0).
void SetDecimal(std::uint64_t d, int k, TFloatRec& rec) {
    while (d % 10 == 0) {
        d /= 10;
        ++k;
    }
    const int len = DecimalLength(d);
    for (int i = len - 1; i >= 0; --i) {
        rec.digits[i] = static_cast<char>('0' + d % 10);
        d /= 10;
    }
    rec.digits[len] = '\0';
    rec.exponent = static_cast<std::int16_t>(k + len);
}

// The digits and exponent of to_chars' text: "d.ddde+x" (scientific) or
// "iii.fff" (fixed); trailing zeros dropped, an all-zero text left empty.
void SetDigitsOf(const char* text, const char* end, TFloatRec& rec) {
    int len = 0, intDigits = 0, leadingZeros = 0;
    bool point = false;
    const char* p = text;
    for (; p < end && *p != 'e'; ++p) {
        if (*p == '.') {
            point = true;
            continue;
        }
        if (!point) ++intDigits;
        if (len == 0 && *p == '0') {
            ++leadingZeros;
            continue;
        }
        if (len < 20) rec.digits[len++] = *p;
    }
    while (len > 0 && rec.digits[len - 1] == '0') --len;
    rec.digits[len] = '\0';
    if (len == 0) {
        rec.exponent = 0;
        return;
    }
    int e = intDigits - leadingZeros;
    if (p < end) {
        int x = 0;
        std::from_chars(p + 1 + (p[1] == '+'), end, x);
        e += x;
    }
    rec.exponent = static_cast<std::int16_t>(e);
}

// Keeps the first `cut` of the digits d (d[cut] exists), one added to the
// last when d[cut] is "5" to "9"; a carry past the first digit leaves "1"
// and raises the exponent e. Answers the digits kept.
inline int RoundHalfUp(char* d, int cut, int& e) {
    if (d[cut] < '5') return cut;
    int k = cut - 1;
    while (k >= 0 && d[k] == '9') --k;
    if (k >= 0) {
        ++d[k];
        return k + 1;
    }
    d[0] = '1';
    ++e;
    return 1;
}

// Sets the flags of a zero, an infinity or NaN and answers true; false
// leaves the sign set for a finite value that is not zero.
bool SpecialRecord(double value, TFloatRec& rec) {
    const DoubleFields f = FieldsOf(value);
    rec.negative = static_cast<std::uint8_t>(f.negative);
    rec.digits[0] = '\0';
    if (f.biased == 0 && f.mantissa == 0) {
        rec.exponent = 0;
        return true;
    }
    if (f.biased == 0x7FF) {
        if (f.mantissa == 0) {
            rec.exponent = kFloatRecInf;
        } else {
            rec.exponent = kFloatRecNaN;
            rec.negative = 0;
        }
        return true;
    }
    return false;
}

}  // namespace

template <int Digits>
void ExtToDecimal(double value, int decimals, int precision, TFloatRec& rec) {
    static_assert(Digits == 16 || Digits == 18);
    constexpr double kLimit = Digits == 18 ? 1e18 : 1e16;

    if (SpecialRecord(value, rec)) return;
    const DoubleFields f = FieldsOf(value);

    // The binary exponent (of the highest set bit for a subnormal), then the
    // decimal one it suggests: floor(b * log10(2)) + 1, log10(2) taken as
    // 19728 / 65536.
    const int b = f.biased != 0 ? f.biased - 1023 : (63 - __builtin_clzll(f.mantissa)) - 1074;
    int e = ((b * 19728) >> 16) + 1;

    const double a = std::fabs(value);
    const int s = Digits - e;
    // floor(a) without the library call: below 2^52 the truncation, above
    // it a itself (a double that large has no fraction).
    const double whole = a < 4503599627370496.0 ? static_cast<double>(static_cast<std::int64_t>(a)) : a;
    double n = Scale(whole, s) + VRQ_SimpleRound(Scale(a - whole, s));
    if (n >= kLimit) {
        ++e;
        n /= 10.0;
    }
    std::uint64_t u = static_cast<std::uint64_t>(VRQ_Round(std::fabs(n)));
    if (u >= static_cast<std::uint64_t>(kLimit)) {
        ++e;
        u /= 10;
    }
    // Two digits a step (Digits is even).
    char d[Digits];
    for (int k = Digits - 2; k >= 0; k -= 2) {
        const auto pair = static_cast<std::size_t>(u % 100) * 2;
        u /= 100;
        d[k] = kDigitPairs[pair];
        d[k + 1] = kDigitPairs[pair + 1];
    }

    long long cut = static_cast<long long>(e) + decimals;
    if (cut < 0) {
        // Nothing is left at this number of decimals.
        rec.exponent = 0;
        return;
    }
    if (cut > precision) cut = precision < 0 ? 0 : precision;
    int len = cut < Digits ? RoundHalfUp(d, static_cast<int>(cut), e) : Digits;
    while (len > 0 && d[len - 1] == '0') --len;
    std::memcpy(rec.digits, d, static_cast<std::size_t>(len));
    rec.digits[len] = '\0';
    rec.exponent = static_cast<std::int16_t>(e);
}

template void ExtToDecimal<16>(double, int, int, TFloatRec&);
template void ExtToDecimal<18>(double, int, int, TFloatRec&);

void ExactToDecimal(double value, int decimals, int precision, TFloatRec& rec) {
    if (SpecialRecord(value, rec)) return;
    const double a = std::fabs(value);
    precision = precision < 1 ? 1 : precision > 17 ? 17 : precision;
    if (decimals < 0) decimals = 0;

    // The significant digits first. Their exponent can be one too high (a
    // value just below a power of ten rounded up to it), but such a value
    // rounds up to the same power at every place, so the choice below comes
    // out the same.
    char text[400];
    auto r = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific, precision - 1);
    SetDigitsOf(text, r.ptr, rec);
    const long long cut = static_cast<long long>(rec.exponent) + decimals;
    if (cut < 0) {
        rec.exponent = 0;
        rec.digits[0] = '\0';
        return;
    }
    if (cut < precision) {
        // Fewer digits: rounded at the decimal place, from the value itself
        // rather than from the digits above (which would round twice). The
        // text has at most 17 integer digits and 340 decimals.
        r = std::to_chars(text, text + sizeof text, a, std::chars_format::fixed, decimals);
        if (r.ec == std::errc()) SetDigitsOf(text, r.ptr, rec);
    }

    // to_chars rounds a tie to even; the runtime rounds it away from zero.
    // A tie is a value of one digit more than the kept ones, the last a 5.
    std::uint64_t d;
    int k;
    if (!ShortDecimal(a, d, k) || d % 10 != 5) return;
    const bool tie = cut < precision ? k == -decimals - 1 : DecimalLength(d) == precision + 1;
    if (tie) SetDecimal(d / 10 + 1, k + 1, rec);
}

namespace {

// TypedToDecimal without the shortest digits where it can: a value that
// keeps fewer than `precision` digits at `decimals` (0..18) and whose gap to
// the next double is below a tenth of the last decimal. The span of texts
// that read back as the value then holds at most one number of one digit
// more than the kept ones, so the shortest digits round up exactly when the
// value reaches the midpoint M between its two roundings or M reads back as
// the value. Answers false, leaving rec alone, where that does not hold.
bool TypedByMidpoint(double a, int decimals, int precision, TFloatRec& rec) {
    const DoubleFields f = FieldsOf(a);
    if (f.biased == 0 || decimals > 18) return false;
    const std::uint64_t m = f.mantissa | 1ull << 52;
    const int shift = 1075 - f.biased;  // a = m / 2^shift
    if (shift <= 0 || shift > 120) return false;
    const unsigned __int128 one = static_cast<unsigned __int128>(1) << shift;
    const auto scale = static_cast<unsigned __int128>(Pow10Int(decimals));
    if (one <= scale * 10) return false;
    // a × 10^decimals = k + r / 2^shift.
    const unsigned __int128 n = m * scale;
    const auto k = static_cast<std::uint64_t>(n >> shift);
    if (k + 1 >= Pow10Int(precision - 1)) return false;
    // M = k + 1/2 against a plus half its gap: M ≤ a + gap/2, the equality
    // reading back as a when m is even.
    const unsigned __int128 twiceRest = 2 * (n & (one - 1));
    const bool up = twiceRest + scale > one || (twiceRest + scale == one && m % 2 == 0);
    const std::uint64_t kept = k + (up ? 1 : 0);
    if (kept == 0) {
        rec.exponent = 0;
        rec.digits[0] = '\0';
    } else {
        SetDecimal(kept, -decimals, rec);
    }
    return true;
}

}  // namespace

void TypedToDecimal(double value, int decimals, int precision, TFloatRec& rec) {
    if (SpecialRecord(value, rec)) return;
    precision = precision < 1 ? 1 : precision > 17 ? 17 : precision;
    if (decimals < 0) decimals = 0;
    if (TypedByMidpoint(std::fabs(value), decimals, precision, rec)) return;

    ShortestToDecimal(value, rec);
    const long long cut = static_cast<long long>(rec.exponent) + decimals;
    if (cut >= precision) {
        // The significant digits come first: the double's own.
        ExactToDecimal(value, decimals, precision, rec);
        return;
    }
    if (cut < 0) {
        rec.exponent = 0;
        rec.digits[0] = '\0';
        return;
    }
    int e = rec.exponent;
    int len = static_cast<int>(std::strlen(rec.digits));
    if (cut < len) len = RoundHalfUp(rec.digits, static_cast<int>(cut), e);
    while (len > 0 && rec.digits[len - 1] == '0') --len;
    rec.digits[len] = '\0';
    rec.exponent = static_cast<std::int16_t>(len == 0 ? 0 : e);
}

void CurrToDecimal(double value, int decimals, TFloatRec& rec) {
    Clear(rec);
    constexpr double kInt64Limit = 9223372036854775808.0;
    const double scaled = VRQ_Round(value * 10000.0);
    if (!(scaled >= -kInt64Limit && scaled < kInt64Limit)) {
        // Beyond the currency range the amount still prints as itself.
        ExtToDecimal<18>(value, Clamp(decimals, 0, 4), 18, rec);
        return;
    }
    const auto n = static_cast<std::int64_t>(scaled);
    if (n == 0) return;
    std::uint64_t mag = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);

    // t: the digits of the amount in 1/10000 units, room for one carry.
    char t[24];
    int len = 0;
    char rev[21];
    while (mag) {
        rev[len++] = static_cast<char>('0' + mag % 10);
        mag /= 10;
    }
    for (int k = 0; k < len; ++k) t[k] = rev[len - 1 - k];

    if (decimals < 4) {
        const int drop = 4 - (decimals < 0 ? 0 : decimals);
        if (len < drop) return;
        const int first = len - drop;
        const char firstDropped = t[first];
        bool sticky = false;
        for (int k = first + 1; k < len; ++k) sticky |= t[k] != '0';
        for (int k = first; k < len; ++k) t[k] = '0';
        const bool tie = firstDropped == '5' && !sticky;
        bool up = firstDropped > '5' || (firstDropped == '5' && sticky);
        // A tie goes to the even neighbour; with no digit kept it rounds down.
        if (tie && first > 0) up = (t[first - 1] - '0') % 2 == 1;
        if (up) {
            int k = first - 1;
            while (k >= 0 && t[k] == '9') t[k--] = '0';
            if (k >= 0) {
                ++t[k];
            } else {
                std::memmove(t + 1, t, static_cast<std::size_t>(len));
                t[0] = '1';
                ++len;
            }
        }
    }
    int kept = len;
    while (kept > 0 && t[kept - 1] == '0') --kept;
    if (kept == 0) return;
    if (kept > 20) kept = 20;
    rec.exponent = static_cast<std::int16_t>(len - 4);
    rec.negative = n < 0;
    std::memcpy(rec.digits, t, static_cast<std::size_t>(kept));
    rec.digits[kept] = '\0';
}

void FloatToDecimal(TFloatRec& rec, double value, bool currency, int precision, int decimals) {
    if (currency)
        CurrToDecimal(value, decimals, rec);
    else if (decimals == 17 || decimals == 18)
        ExtToDecimal<18>(value, decimals, precision, rec);
    else
        ExtToDecimal<16>(value, decimals, precision, rec);
}
