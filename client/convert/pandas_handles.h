// The process-wide handles of the pandas module and its DataFrame class.
#pragma once

#include <pybind11/pybind11.h>

namespace util {

// Empty until the module's registration sets them; DataFrame is None when
// pandas cannot be imported. Read and written with an attached thread state.
pybind11::object& pandas();
pybind11::object& DataFrame();

}  // namespace util
