// The process-wide handles of the pandas module, its DataFrame and Timestamp
// classes and its missing date, NaT.
#pragma once

#include <pybind11/pybind11.h>

namespace util {

// Empty until the module's registration sets them; DataFrame is None when
// pandas cannot be imported, Timestamp and NaT then stay empty. Written only by the
// registration, before any conversion can run; read with an attached thread
// state.
pybind11::object& pandas();
pybind11::object& DataFrame();
pybind11::object& Timestamp();
pybind11::object& NaT();

// Whether obj is pandas' NaT (the one object pandas itself counts as a
// missing date). NaT is a datetime whose fields read 0001-01-01; without
// pandas nothing is NaT.
inline bool IsPandasNaT(PyObject* obj) { return obj == NaT().ptr(); }

// Whether obj is a pandas Timestamp (or of a class derived from it); without
// pandas nothing is.
inline bool IsPandasTimestamp(PyObject* obj) {
    PyObject* type = Timestamp().ptr();
    return type != nullptr && PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type));
}

}  // namespace util
