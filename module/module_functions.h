// The functions at module level of pyVRQ.
#pragma once

#include <pybind11/pybind11.h>

namespace pyvrq {

// Adds the module functions in their fixed order, each replacing an
// attribute of the same name.
void RegisterModuleFunctions(pybind11::module_& m);

}  // namespace pyvrq
