// The class Awaitable: what every asynchronous request of Client returns.
#pragma once

#include <pybind11/pybind11.h>

namespace pyvrq {

void enable_async(pybind11::module_& m);

}  // namespace pyvrq
