// pyVRQ._testing: hooks for the project's own tests and benchmarks, kept out
// of the public classes. Registered last, after everything public.
#pragma once

#include <pybind11/pybind11.h>

namespace pyvrq {

void RegisterTestingSubmodule(pybind11::module_& m);

}  // namespace pyvrq
