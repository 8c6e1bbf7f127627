// pyVRQ.Client: the constructors and the members that need no server.
#pragma once

#include <pybind11/pybind11.h>

namespace pyvrq {

void RegisterClient(pybind11::module_& m);

}  // namespace pyvrq
