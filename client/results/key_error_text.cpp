#include "client/results/key_error_text.h"

#include <pybind11/gil_safe_call_once.h>

namespace py = pybind11;

namespace {

// Shown as itself: str's own str() gives a plain str of the same text.
PyObject* TextRepr(PyObject* self) { return PyObject_Str(self); }

// Rebuilt as a plain str, so that unpickling needs no lookup of the class.
PyObject* TextReduce(PyObject* self, PyObject*) {
    return Py_BuildValue("(O(N))", reinterpret_cast<PyObject*>(&PyUnicode_Type), PyObject_Str(self));
}

PyMethodDef kTextMethods[] = {
    {"__reduce__", TextReduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kTextSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(TextRepr)},
    {Py_tp_methods, kTextMethods},
    {0, nullptr},
};

// No fields of its own, no __dict__: the size is str's.
PyType_Spec kTextSpec = {
    "pyVRQ._ErrorText", 0, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, kTextSlots,
};

const py::object& ErrorTextType() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    return storage
        .call_once_and_store_result([] {
            PyObject* type = PyType_FromSpecWithBases(&kTextSpec, reinterpret_cast<PyObject*>(&PyUnicode_Type));
            if (!type) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(type);
        })
        .get_stored();
}

}  // namespace

namespace util {

void ThrowKeyError(const py::str& message) {
    const py::object text = ErrorTextType()(message);
    PyErr_SetObject(PyExc_KeyError, text.ptr());
    throw py::error_already_set();
}

}  // namespace util
