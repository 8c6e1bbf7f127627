// The shortest decimal digits of a double: the fewest significant digits
// that read back as the same value (as std::to_chars gives them), as a
// TFloatRec for a writer to lay out in its own form. Pure; any thread.
#pragma once

#include "text/float_decimal.h"

// value finite and not zero: its shortest digits, their exponent and sign.
void ShortestToDecimal(double value, TFloatRec& rec);
