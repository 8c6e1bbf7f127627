// The walk over a dict's pairs shared by the conversion to values and the
// encoding to a stream.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include "client/convert/python_to_value_converter.h"

namespace pyconv {

// Calls visit(key, value) for each pair of dict in its order, holding a
// reference to both for the call; false as soon as a call gives false. A
// dict whose size a call changes raises RuntimeError, as iterating it in
// Python would.
template <class Visit>
bool ForEachDictItem(PyObject* dict, Visit&& visit) {
    const Py_ssize_t size = PyDict_GET_SIZE(dict);
    Py_ssize_t pos = 0;
    for (;;) {
        PyObject* k = nullptr;
        PyObject* v = nullptr;
        int more = 0;
        Py_BEGIN_CRITICAL_SECTION(dict);
        more = PyDict_Next(dict, &pos, &k, &v);
        if (more) {
            Py_INCREF(k);
            Py_INCREF(v);
        }
        Py_END_CRITICAL_SECTION();
        if (!more) return true;
        ItemRef key(k);
        ItemRef value(v);
        if (!visit(k, v)) return false;
        if (PyDict_GET_SIZE(dict) != size) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            throw pybind11::error_already_set();
        }
    }
}

}  // namespace pyconv
