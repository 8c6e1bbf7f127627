/*
 * Has the library write the magnitude in scientific form, then unpacks that text into digits,
 * exponent and sign.
 */
#include "text/float_shortest.h"

#include <charconv>
#include <cmath>

void ShortestToDecimal(double value, TFloatRec& rec) {
    // d.ddde+XX: the digits around the point, then the exponent of the first.
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific);
    const char* p = text;
    int count = 0;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.') rec.digits[count++] = *p;
    rec.digits[count] = '\0';
    int exponent = 0;
    // from_chars accepts a minus but refuses a plus.
    std::from_chars(p + (p[1] == '+' ? 2 : 1), r.ptr, exponent);
    // 2.5e+01 is 0.25 x 10^2, hence 2.
    rec.exponent = static_cast<std::int16_t>(exponent + 1);
    rec.negative = std::signbit(value) ? 1 : 0;
}
