// The class VRResultValue: the result of every run request.
#pragma once

#include <pybind11/pybind11.h>

namespace pyvrq {

void RegisterResultClass(pybind11::module_& m);

}  // namespace pyvrq
