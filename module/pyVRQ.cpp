// The pyVRQ extension module.
#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(pyVRQ, m, py::mod_gil_not_used(), py::multiple_interpreters::not_supported()) {
    m.doc() = "pyVRQ: client and runtime library for VRQ servers";
}
