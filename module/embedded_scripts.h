// The definitions made by Python source kept in the module: the submodule
// async_util, whose coroutine functions await a Client's asynchronous
// methods, and the class AsyncClient, whose coroutine methods do so over one
// Client. Each is run with Python's exec while the module registers; a
// failure is printed, not raised.
#pragma once

#include <pybind11/pybind11.h>

namespace pyvrq {

void RegisterAsyncUtil(pybind11::module_& m);
void RegisterAsyncClient(pybind11::module_& m);

}  // namespace pyvrq
