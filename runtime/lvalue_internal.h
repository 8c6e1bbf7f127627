// Helpers shared by the value access sources; not part of the C API.
#pragma once

#include <cstdint>

#include "runtime/lobject.h"

namespace lvalue {

// Truncation toward zero; NaN and values outside the range give the lowest
// value of the type (what the hardware conversion gives), never undefined
// behaviour.
int32_t TruncInt32(double x);
int64_t TruncInt64(double x);
// A double moved 1e-6 away from zero before it is truncated to an integer.
inline double Nudge(double x) { return x > 0 ? x + 1e-6 : x - 1e-6; }

// Parses the leading decimal number of a string or UTF-16 string cell as
// strtoll / strtod do. errno is set to 0 first, so a caller can read the
// parser's verdict from it afterwards.
int64_t TextToInt64(const TObject* cell);
double TextToDouble(const TObject* cell);

// The element a typed-array element reference (tag 28) designates: its
// address and the array's element type (0 int32, 1 double, 18 or 20 int64).
struct FmElement {
    void* ptr = nullptr;
    uint32_t type = 0;
};
// False when the cell is no element reference (or refers to a sub-array).
bool FmElementOf(const TObject* cell, FmElement* out);

// The object a weak record (tags 36, 37, 38) still tracks, null once gone.
void* WeakTarget(const TObject* cell);

// Readies a cell for a number: cells without owned content (tags 0, 1, 10,
// 18, 20) are taken as they are, any other has its content released first.
void PrepareForNumber(VRQ_State* L, TObject* cell);

// Reports a length over the setters' limit to the host (code 25), when the
// state has a callback.
void ReportTooLong(VRQ_State* L, const char* text);

}  // namespace lvalue
