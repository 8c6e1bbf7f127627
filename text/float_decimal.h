// Reals as decimal digit records: every real-to-text path of the runtime
// first turns the double into a TFloatRec (digits and the position of the
// decimal point) and then lays the record out as characters.
//
// ExtToDecimal takes its digits from double arithmetic with the runtime's
// two rounding functions, not from an exact binary-to-decimal conversion:
// 16 (or 18) digits of the scaled value, then rounded half up at the
// requested place; this is how up to 15 significant digits print.
// ExactToDecimal rounds the double's exact decimal value instead, for the
// 16 and 17 digits that must read back as the same double; TypedToDecimal
// rounds a real at a number of decimals as it was typed, from its shortest
// digits. Nothing here allocates or fails.
#pragma once

#include <cstdint>

#include "runtime/vrq_api.h"

// The value is 0.d1d2d3... x 10^exponent.
struct TFloatRec {
    // Digits before the decimal point; kFloatRecInf / kFloatRecNaN for the
    // special values.
    std::int16_t exponent;
    // The sign bit (also of a zero; never set for NaN).
    std::uint8_t negative;
    // At most 20 significant digits, NUL-terminated, no trailing '0'; empty
    // for zero, infinity and NaN.
    char digits[21];
};

inline constexpr std::int16_t kFloatRecInf = 2047;
inline constexpr std::int16_t kFloatRecNaN = 2048;

// The decimals argument that asks for significant digits only.
inline constexpr int kAllDecimals = 9999;

// At most `precision` significant digits and at most `decimals` digits after
// the point, from `Digits` (16 or 18) digits of the value.
template <int Digits>
VRQ_API void ExtToDecimal(double value, int decimals, int precision, TFloatRec& rec);
extern template void ExtToDecimal<16>(double, int, int, TFloatRec&);
extern template void ExtToDecimal<18>(double, int, int, TFloatRec&);

// As ExtToDecimal, from the exact value of the double: at most `precision`
// (1..17) significant digits and at most `decimals` (below 0 counts as 0)
// after the point, a tie rounded away from zero. 17 digits always read back
// as the same double.
void ExactToDecimal(double value, int decimals, int precision, TFloatRec& rec);

// As ExactToDecimal where the significant digits come first (exponent plus
// decimals at least `precision`); where the decimals come first, the
// double's shortest digits (the fewest that read back as it) rounded half
// up, so 2.675 at two decimals is 2.68 as typed although the double lies
// below it.
void TypedToDecimal(double value, int decimals, int precision, TFloatRec& rec);

// The value as a currency amount: rounded to four decimals (ties to even),
// then to `decimals` (0..4; more keeps four, fewer than 0 counts as 0). A
// value whose amount leaves the signed 64-bit range of 1/10000 units (about
// 9.22e14), infinity and NaN included, takes the 18-digit ExtToDecimal at
// the same decimals, so it prints as itself, INF or NAN.
VRQ_API void CurrToDecimal(double value, int decimals, TFloatRec& rec);

// CurrToDecimal with the currency flag; otherwise the 18-digit ExtToDecimal
// when decimals is 17 or 18, the 16-digit one for all others.
VRQ_API void FloatToDecimal(TFloatRec& rec, double value, bool currency, int precision, int decimals);
