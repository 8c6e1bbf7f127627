// A run reply decoded by the runtime into values, for the result's
// conversions that need runtime values (stream writer, STN text). The
// client's main path reads replies straight into Python objects instead.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/lobject.h"

// The run reply {"errorno", "errormsg", "data", "env"} of length bytes, on
// state L. 0 when the body does not decode or is no table. Otherwise 1 with
// *errorno set (0 when absent or not an int) and, for a non-zero errorno
// with a string "errormsg", *errormsg. For errorno 0 with a binary "data"
// and an "env" that is absent or binary, *data becomes a new value decoded
// from the "data" bytes and *env a new empty table; when those bytes do not
// decode both are freed, set null, and the result is 0. In every other case
// *data and *env are left as they are.
int DecodeReplyValues(VRQ_State* L, const void* body, std::size_t length, int* errorno, std::string* errormsg,
                      TObject** data, TObject** env);
