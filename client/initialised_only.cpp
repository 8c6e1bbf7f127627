/*
 * Reads pybind11's own record of an instance to tell whether its C++ object was built; null
 * handles, unregistered types and unrelated objects pass through for the ordinary caster to judge.
 */
#include "client/initialised_only.h"

#include <cstring>

namespace py = pybind11;

namespace pyvrq {

namespace {

// "pyVRQ.Client" -> "Client".
std::string ShortName(const PyTypeObject* type) {
    const char* name = type->tp_name;
    const char* dot = std::strrchr(name, '.');
    return dot == nullptr ? name : dot + 1;
}

}  // namespace

void RefuseUninitialised(py::handle src, const std::type_info& type) {
    if (!src) return;
    py::detail::type_info* info = py::detail::get_type_info(type);
    if (info == nullptr || !PyObject_TypeCheck(src.ptr(), info->type)) return;
    auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
    // With false, a missing entry comes back empty instead of throwing.
    const py::detail::value_and_holder vh = inst->get_value_and_holder(info, false);
    if (vh && vh.holder_constructed()) return;
    throw py::type_error(ShortName(info->type) + " object is not initialised");
}

}  // namespace pyvrq
