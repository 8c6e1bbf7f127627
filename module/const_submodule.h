// pyVRQ.Const: plain constants for callers to pass on (period names, table
// file types, read/write kinds, market data field names).
#pragma once

#include <pybind11/pybind11.h>

namespace pyvrq {

void RegisterConst(pybind11::module_& m);

}  // namespace pyvrq
