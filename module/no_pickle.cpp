/*
 * Overrides both reduction hooks that pickle and copy look up with methods that raise TypeError.
 */
#include "module/no_pickle.h"

#include <string>

namespace py = pybind11;

namespace pyvrq {

void RefusePickling(py::handle cls) {
    for (const char* name : {"__reduce_ex__", "__reduce__"}) {
        py::cpp_function refuse(
            [](py::handle self, const py::args&) -> py::object {
                // Takes the name from the object's own type, so a Python subclass appears under
                // its own name.
                throw py::type_error("cannot pickle '" + py::type::of(self).attr("__name__").cast<std::string>() +
                                     "' object");
            },
            py::name(name), py::is_method(cls));
        py::setattr(cls, name, refuse);
    }
}

}  // namespace pyvrq
