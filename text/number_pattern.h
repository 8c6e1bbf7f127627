// Reals laid out by picture patterns such as "#,##0.00;(#,##0.00);Zero": up
// to three sections (positive, negative, zero), digit placeholders "0" and
// "#", grouping ",", the point ".", scientific "E+00", and quoted literal
// text. A pattern the engine cannot apply (empty, starting with ";", or a
// value of 18 or more integer digits, infinity and NaN included, outside a
// scientific section) falls back to the general layout of FloatToText. A
// quote without its closing quote runs to the end of the pattern.
//
// The buffer has no stated size: it must hold FloatTextFmtCapacity(pattern)
// characters, NUL included, and the writer never goes beyond that many.
#pragma once

#include "runtime/vrq_api.h"

struct TFormatSettings;
VRQ_C_STRUCT(TFormatSettings)

// Twice the pattern's length plus 64.
size_t FloatTextFmtCapacity(size_t patternLength);

VRQ_EXTERN_C_BEGIN

// Writes the text and a NUL; returns the characters before the NUL. Null
// settings: GlobalFormatSet; a null pattern is empty.
VRQ_API int FloatToTextFmtA(char* buffer, double value, bool currency, const char* pattern,
                            const TFormatSettings* settings);
VRQ_API int FloatToTextFmtW(char16_t* buffer, double value, bool currency, const char16_t* pattern,
                            const TFormatSettings* settings);

VRQ_EXTERN_C_END
