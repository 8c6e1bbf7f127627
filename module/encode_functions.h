// The module functions that turn Python values into VRQ value streams, and
// the two DataFrame helpers.
#pragma once

#include <pybind11/pybind11.h>

void DefDataFrameDiff(pybind11::module_& m);
void DefDataFrameToVRArray(pybind11::module_& m);
void DefEncodeStream(pybind11::module_& m);
