// The module functions that decode VRQ value streams.
#pragma once

#include <pybind11/pybind11.h>

void DefDecodeStream(pybind11::module_& m);
void DefDecodeStreamV2(pybind11::module_& m);
