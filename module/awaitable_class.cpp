#include "module/awaitable_class.h"

#include "client/async/awaitable.h"
#include "module/no_pickle.h"

namespace py = pybind11;

namespace pyvrq {

void enable_async(py::module_& m) {
    py::options options;
    options.enable_function_signatures();
    py::class_<Awaitable> cls(m, "Awaitable");
    cls.def(py::init<>());
    cls.def("__iter__", [](Awaitable& self) -> Awaitable& { return self; }, py::return_value_policy::reference);
    cls.def("__await__", [](Awaitable& self) -> Awaitable& { return self; }, py::return_value_policy::reference);
    cls.def("__next__", &Awaitable::next);
    // A coroutine that awaits the object hands on what it is sent.
    cls.def("send", &Awaitable::send, py::arg("value"), py::pos_only());
    // An awaiting coroutine that is cancelled or closed hands this on to
    // its awaitable, which cancels the request.
    cls.def("throw", &Awaitable::throw_, py::arg("type"), py::arg("value") = py::none(),
            py::arg("traceback") = py::none(), py::pos_only());
    cls.def("close", &Awaitable::close);
    RefusePickling(cls);
}

}  // namespace pyvrq
