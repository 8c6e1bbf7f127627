#include "module/awaitable_class.h"

#include <memory>

#include "client/async/awaitable.h"
#include "module/collected_type.h"
#include "module/no_pickle.h"

namespace py = pybind11;

namespace pyvrq {

namespace {

// Runs a slot's body: an error leaves it set, as the methods raise it, and
// the slot answers null.
template <class Body>
PyObject* RunSlot(Body&& body) noexcept {
    try {
        return body();
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    } catch (...) {
        py::detail::try_translate_exceptions();
        return nullptr;
    }
}

// The type's iteration slot, which an awaiting coroutine calls on every
// resumption: one poll, and a delivered value ends the iteration with
// StopIteration set through the C API, without a C++ exception or a lookup
// of __next__. Errors are raised as __next__ raises them.
PyObject* IterateAwaitable(PyObject* self) noexcept {
    return RunSlot([self]() -> PyObject* {
        Awaitable& awaitable = py::cast<Awaitable&>(py::handle(self));
        bool done = false;
        py::object value = awaitable.next(&done);
        if (!done) return value.release().ptr();
        SetStopIteration(value.ptr());
        return nullptr;
    });
}

// The type's iter and await slots, which `await` and iter() call: the
// object itself, as __iter__ and __await__ give it, without a lookup of the
// method and a call through pybind11 that looks the object up again in its
// table of instances. An object whose native part was never made is refused
// as the methods refuse it.
PyObject* AwaitableItself(PyObject* self) noexcept {
    return RunSlot([self] {
        py::cast<Awaitable&>(py::handle(self));
        return Py_NewRef(self);
    });
}

}  // namespace

void enable_async(py::module_& m) {
    py::options options;
    options.enable_function_signatures();
    py::class_<Awaitable> cls(m, "Awaitable", CollectedType<std::unique_ptr<Awaitable>>());
    cls.def(py::init<>());
    cls.def("__iter__", [](Awaitable& self) -> Awaitable& { return self; }, py::return_value_policy::reference);
    cls.def("__await__", [](Awaitable& self) -> Awaitable& { return self; }, py::return_value_policy::reference);
    cls.def("__next__", py::overload_cast<>(&Awaitable::next));
    // A coroutine that awaits the object hands on what it is sent.
    cls.def("send", &Awaitable::send, py::arg("value"), py::pos_only());
    // An awaiting coroutine that is cancelled or closed hands this on to
    // its awaitable, which cancels the request.
    cls.def("throw", &Awaitable::throw_, py::arg("type"), py::arg("value") = py::none(),
            py::arg("traceback") = py::none(), py::pos_only());
    cls.def("close", &Awaitable::close);
    RefusePickling(cls);
    // Set after the methods were defined, which point the slots at lookups
    // of the methods; the slots and the methods behave the same either way.
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    type->tp_iternext = &IterateAwaitable;
    type->tp_iter = &AwaitableItself;
    type->tp_as_async->am_await = &AwaitableItself;
    PyType_Modified(type);
}

}  // namespace pyvrq
