#include "client/convert/pandas_handles.h"

namespace util {

// The handles live until the process ends and are never destroyed: their
// destructors would run after the interpreter is gone.
pybind11::object& pandas() {
    static auto* handle = new pybind11::object();
    return *handle;
}

pybind11::object& DataFrame() {
    static auto* handle = new pybind11::object();
    return *handle;
}

pybind11::object& Timestamp() {
    static auto* handle = new pybind11::object();
    return *handle;
}

pybind11::object& NaT() {
    static auto* handle = new pybind11::object();
    return *handle;
}

}  // namespace util
