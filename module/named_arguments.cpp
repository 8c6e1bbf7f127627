/*
 * Swaps the implementation pointer inside a pybind11 function record, so that a failed conversion
 * can be traced to one argument. Install saves the old pointer and the explainers in a table keyed
 * by the record. At call time ImplNamingArguments runs the saved implementation first and turns to
 * the explainers only if that one reports that the arguments did not fit.
 */
#include "module/named_arguments.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace py = pybind11;

namespace pyvrq::named_arguments {

namespace {

using Impl = py::handle (*)(py::detail::function_call&);

struct Covered {
    Impl impl;
    std::vector<Explainer> explainers;
};

// Filled at import, read afterwards.
std::unordered_map<const py::detail::function_record*, Covered>& Table() {
    // Allocated once and not deleted, so no destructor at process exit can take the table away
    // from a function that is still callable.
    static auto* table = new std::unordered_map<const py::detail::function_record*, Covered>();
    return *table;
}

// The name pybind11's signature gives the parameter: its keyword, or argN
// counted after self.
std::string ParameterName(const py::detail::function_record& func, std::size_t i) {
    if (i < func.args.size() && func.args[i].name != nullptr) return func.args[i].name;
    if (func.is_method && i == 0) return "self";
    // Self takes index 0 of a method, so index 2 is arg1 there, but arg2 in a plain function.
    return "arg" + std::to_string(i - (func.is_method ? 1 : 0));
}

py::handle ImplNamingArguments(py::detail::function_call& call) {
    // Install adds the entry before it swaps the pointer, so at() finds one for a record that
    // leads here.
    const Covered& covered = Table().at(&call.func);
    const py::handle result = covered.impl(call);
    // Another overload appended later gets its turn as pybind11 intends.
    if (result.ptr() != PYBIND11_TRY_NEXT_OVERLOAD || call.func.next != nullptr) return result;
    const std::size_t n = std::min(covered.explainers.size(), call.args.size());
    // Repeats the conversions from left to right. The first that fails throws, so of several bad
    // arguments the leftmost is named.
    for (std::size_t i = 0; i < n; ++i) {
        const std::string where = std::string(call.func.name) + "(): argument '" + ParameterName(call.func, i) + "'";
        covered.explainers[i](call.args[i], call.args_convert[i], where,
                              std::string(call.func.name) + call.func.signature);
    }
    return result;  // nothing to name: pybind11 lists the signature
}

}  // namespace

void RaiseWrongType(py::handle value, const std::string& expected, const std::string& where,
                    const std::string& signature) {
    const std::string given = value.is_none() ? "None" : Py_TYPE(value.ptr())->tp_name;
    throw py::type_error(where + " must be " + expected + ", not " + given +
                         "\nThe following argument types are supported:\n    1. " + signature);
}

void RaiseOverflow(const std::string& message) { throw std::overflow_error(message); }

void RaiseNotText(const std::string& where) {
    throw py::value_error(where + " is not valid text (it cannot be encoded as UTF-8)");
}

std::string PlainName(const char* text) {
    // pybind11 writes "@input types@output type@" where a parameter takes
    // more than its own type ("@typing.SupportsInt | ...@int@").
    const std::string_view name(text);
    // Text without the surrounding markers is already a plain name and is returned as it stands.
    if (name.size() < 3 || name.front() != '@' || name.back() != '@') return std::string(name);
    const std::size_t split = name.find('@', 1);
    if (split == std::string_view::npos || split + 1 >= name.size()) return std::string(name);
    // In "@a|b@int@" the size is 9 and split is 4, so 3 characters from index 5 remain: "int".
    return std::string(name.substr(split + 1, name.size() - split - 2));
}

bool IsInteger(py::handle value, bool convert) {
    // The float test comes before the index test, so even a float subclass that defines __index__
    // counts as no integer.
    return PyLong_Check(value.ptr()) || (convert && !PyFloat_Check(value.ptr()) && PyIndex_Check(value.ptr()));
}

std::string BoundClassName(const std::type_info& type) {
    const py::detail::type_info* info = py::detail::get_type_info(type);
    if (info == nullptr) return "a bound object";
    return py::handle(reinterpret_cast<PyObject*>(info->type)).attr("__name__").cast<std::string>();
}

void Install(py::handle function, std::vector<Explainer> explainers) {
    const py::handle f = py::detail::get_function(function);
    if (!f || !PyCFunction_Check(f.ptr())) return;
    py::detail::function_record* rec = py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(f.ptr()));
    // Several overloads are left to pybind11. Wrapping a record twice would save the wrapper as
    // its own original, and a call would then recurse without end.
    if (rec == nullptr || rec->next != nullptr || rec->impl == &ImplNamingArguments) return;
    // Must come before the assignment below, which overwrites the original pointer saved here.
    Table()[rec] = Covered{rec->impl, std::move(explainers)};
    rec->impl = &ImplNamingArguments;
}

}  // namespace pyvrq::named_arguments
