// The pickled form of a result: a dict of exactly five entries, in this
// order: "error" (int), "message" (the GBK message bytes in hexadecimal),
// "sv" (the data bytes in hexadecimal), "key" (the key bytes in
// hexadecimal) and "value" (value() with the default dates). Hexadecimal is
// upper case on output; either case is read.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "client/results/result_value.h"

namespace util {

pybind11::dict ResultState(const VRResultValue& result);

// A new result from a pickled form: error, message, key and, as the whole
// reply, the data bytes; the data view spans the reply, and "value" is not
// read. A dict without exactly five entries raises RuntimeError "Invalid
// state!", a missing entry KeyError, an entry of the wrong type cast_error,
// text that is no hexadecimal RuntimeError.
std::shared_ptr<VRResultValue> ResultFromState(const pybind11::dict& state);

}  // namespace util
