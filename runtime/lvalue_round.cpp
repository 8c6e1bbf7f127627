// Rounding of doubles and the error values kept in NaN payloads.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "runtime/lvalue_access.h"

namespace {

// Rounds doubles under two rules and carries error codes inside NaN bit patterns. VRQ_Round sends
// a half to the even neighbour, with this tolerance deciding what counts as a half, while
// VRQ_SimpleRound sends it away from zero. Both have a form for decimal places that goes through
// round_to, which scales, rounds and scales back.
constexpr double kHalfTolerance = 1e-12;
// Beyond this magnitude x + 0.5 loses the fraction; the parts are rounded
// apart there.
constexpr double kDirectRange = 1e15;

// The exact powers 10^0 .. 10^15.
constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

double pow10(int n) { return n >= 0 && n < 16 ? kPow10[n] : std::pow(10.0, n); }

// Half of an even integer is whole, while half of an odd one is 0.5 off: 3 gives 1.5.
bool is_even(double integral) {
    double half = integral / 2;
    return std::fabs(half - std::nearbyint(half)) <= kHalfTolerance;
}

// Halves away from zero, with the integer and fractional parts of large
// values rounded apart.
double round_half_away(double x) {
    if (x >= -kDirectRange && x <= kDirectRange) return x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5);
    if (x > 0) {
        double f = std::floor(x);
        return std::floor(x - f + 0.5) + f;
    }
    double c = std::ceil(x);
    return std::ceil(x - c - 0.5) + c;
}

template <class Round>
double round_to(int digits, double x, Round round) {
    if (x == 0 || std::isinf(x)) return x;
    // digits is a power of ten: -2 rounds to hundredths, 2 to hundreds. Negative digits multiply
    // by an exact 100 instead of dividing by an inexact 0.01, so 1.234 becomes 123.4, 123 and then
    // 1.23.
    if (digits < 0) {
        double p = pow10(-digits);
        return round(x * p) / p;
    }
    double p = pow10(digits);
    return round(x / p) * p;
}

}  // namespace

bool IsZero(double x, double eps) {
    if (eps == 0) eps = 1e-12;
    return eps >= std::fabs(x);
}

double VRQ_Round(double x) {
    if (x == 0 || std::isinf(x)) return x;
    const double f = std::floor(x);
    // The fraction keeps the sign of x, -0.5 for -2.5, so negative halves fall to the second test.
    const double frac = x >= 0 ? x - f : x - std::ceil(x);
    // 2.5 has the even floor 2 and stays there; 3.5 has the odd floor 3 and goes to 4.
    if (std::fabs(frac - 0.5) <= kHalfTolerance) return is_even(f) ? f : f + 1;
    if (std::fabs(frac + 0.5) <= kHalfTolerance) {
        const double c = std::ceil(x);
        return is_even(c) ? c : c - 1;
    }
    return round_half_away(x);
}

double VRQ_RoundTo(int digits, double x) { return round_to(digits, x, VRQ_Round); }

double VRQ_SetRealPrecision(int precision, double x) {
    // Here a positive precision counts decimals, the opposite sign to digits in VRQ_RoundTo.
    if (x == 0 || !std::isfinite(x) || precision < 0 || precision > 15) return x;
    if (precision == 0) return VRQ_Round(x);
    const double p = kPow10[precision];
    return VRQ_Round(x * p) / p;
}

double VRQ_SimpleRound(double x) {
    if (x == 0 || std::isinf(x)) return x;
    int e = 0;
    double m = std::frexp(x, &e);
    if (e >= -29 && e <= 29) {
        // Moves the mantissa one step outward to make up for scaling error: 1.005 * 100 falls just
        // below 100.5, and the step brings it back so that it rounds to 101.
        m += m > 0 ? 1e-16 : -1e-16;
        x = std::ldexp(m, e);
    }
    return round_half_away(x);
}

double VRQ_SimpleRoundTo(int digits, double x) {
    double r = round_to(digits, x, VRQ_SimpleRound);
    if (r == 0) return std::signbit(x) ? -0.0 : 0.0;
    return r;
}

bool VRQ_IsNan(double x) { return x != x; }

bool VRQ_IsInf(double x) { return std::fabs(x) > DBL_MAX; }

namespace {
constexpr uint64_t kExponentBits = 0x7FF0000000000000ull;
constexpr uint64_t kMantissaBits = 0x000FFFFFFFFFFFFFull;
}  // namespace

double VRQ_CVErr(int64_t code) {
    // Only the low 52 bits of code survive. Code 0 leaves the mantissa empty, which is infinity
    // and not a NaN.
    uint64_t bits = kExponentBits | (static_cast<uint64_t>(code) & kMantissaBits);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The exponent is not examined, so an ordinary number yields its mantissa bits; test with
// VRQ_IsNan first.
int64_t VRQ_CVErrGet(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return static_cast<int64_t>(bits & kMantissaBits);
}
