// The Python classes of the batch scheduler (client/batch/vr_batch.h):
// Iterator, Batch and Task, registered in that order.
#pragma once

#include <pybind11/pybind11.h>

namespace pyvrq {

void RegisterBatchClasses(pybind11::module_& m);

}  // namespace pyvrq
