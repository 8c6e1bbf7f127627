#include "module/keyword_calls.h"

#include <cxxabi.h>

#include <array>
#include <vector>

namespace py = pybind11;

namespace pyvrq::keyword_calls {

namespace {

constexpr const char* kCapsuleName = "pyVRQ.keyword_call";

// One method's keyword function: made at import, then only read.
struct KeywordCall {
    // The pybind11 function, which takes every call this one cannot; it
    // keeps the record the names, docstring and defaults below belong to.
    py::object bound;
    // Per parameter, self first: its name, interned (none for a parameter
    // without one), its default (borrowed; null when it is required),
    // whether it loads converting, and whether None is refused.
    std::vector<py::object> names;
    std::vector<PyObject*> defaults;
    std::array<bool, kMostParameters> convert{};
    std::vector<bool> refuses_none;
    // Parameters that can come by position, and the leading ones that can
    // come only so (both with self).
    std::size_t positional = 0;
    std::size_t positional_only = 0;
    std::shared_ptr<const void> callable;
    Invoker invoke = nullptr;
    py::return_value_policy policy = py::return_value_policy::automatic;
    PyMethodDef def{};
};

// The parameter a keyword names; names.size() when none does. The
// keywords of a call are usually the interned strings of the caller's code.
std::size_t Find(const KeywordCall& k, PyObject* keyword) {
    const std::size_t n = k.names.size();
    for (std::size_t i = 0; i < n; ++i)
        if (k.names[i].ptr() == keyword) return i;
    for (std::size_t i = 0; i < n; ++i)
        if (k.names[i] && PyUnicode_Compare(k.names[i].ptr(), keyword) == 0) return i;
    return n;
}

// Puts the call's arguments into slots in parameter order, defaults where
// none was given; false when the call does not fit plainly.
bool Match(const KeywordCall& k, PyObject* const* args, std::size_t nargs, PyObject* kwnames, PyObject** slots) {
    const std::size_t n = k.names.size();
    if (nargs > k.positional) return false;
    for (std::size_t i = 0; i < n; ++i) slots[i] = i < nargs ? args[i] : nullptr;
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t j = 0; j < keywords; ++j) {
        const std::size_t at = Find(k, PyTuple_GET_ITEM(kwnames, j));
        if (at >= n || at < k.positional_only || slots[at] != nullptr) return false;
        slots[at] = args[nargs + static_cast<std::size_t>(j)];
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (slots[i] == nullptr) slots[i] = k.defaults[i];
        if (slots[i] == nullptr || (k.refuses_none[i] && slots[i] == Py_None)) return false;
    }
    return true;
}

PyObject* Call(PyObject* capsule, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    const auto& k = *static_cast<const KeywordCall*>(PyCapsule_GetPointer(capsule, kCapsuleName));
    const auto nargs = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
    std::array<PyObject*, kMostParameters> slots;
    if (Match(k, args, nargs, kwnames, slots.data())) {
        bool unloaded = false;
        try {
            PyObject* result = k.invoke(k.callable.get(), {slots.data(), k.convert.data()}, k.policy, &unloaded);
            if (!unloaded) return result;
        } catch (py::error_already_set& e) {
            e.restore();
            return nullptr;
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            py::detail::try_translate_exceptions();
            return nullptr;
        }
    }
    return PyObject_Vectorcall(k.bound.ptr(), args, static_cast<std::size_t>(nargsf), kwnames);
}

void DropCall(PyObject* capsule) { delete static_cast<KeywordCall*>(PyCapsule_GetPointer(capsule, kCapsuleName)); }

}  // namespace

void Install(py::handle cls, const char* name, std::shared_ptr<const void> callable, std::size_t arity,
             Invoker invoke) {
    const py::object method = cls.attr(name);
    const py::handle function = py::detail::get_function(method);
    if (!function || !PyCFunction_Check(function.ptr())) return;
    const py::detail::function_record* rec =
        py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function.ptr()));
    if (rec == nullptr || rec->next != nullptr || rec->has_args || rec->has_kwargs || !rec->is_method ||
        rec->nargs != arity || rec->args.size() != arity)
        return;
    auto call = std::make_unique<KeywordCall>();
    call->bound = py::reinterpret_borrow<py::object>(function);
    for (std::size_t i = 0; i < arity; ++i) {
        const py::detail::argument_record& arg = rec->args[i];
        py::object interned;
        if (arg.name != nullptr) {
            interned = py::reinterpret_steal<py::object>(PyUnicode_InternFromString(arg.name));
            if (!interned) throw py::error_already_set();
        }
        call->names.push_back(std::move(interned));
        call->defaults.push_back(arg.value.ptr());
        call->convert[i] = arg.convert;
        call->refuses_none.push_back(!arg.none);
    }
    call->positional = rec->nargs_pos;
    call->positional_only = rec->nargs_pos_only;
    call->policy = rec->policy;
    call->callable = std::move(callable);
    call->invoke = invoke;
    const PyMethodDef* usual = reinterpret_cast<PyCFunctionObject*>(function.ptr())->m_ml;
    call->def = PyMethodDef{usual->ml_name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Call)),
                            METH_FASTCALL | METH_KEYWORDS, usual->ml_doc};
    // The capsule owns the call from here on; the function made on it keeps
    // both alive as long as the method is there.
    py::capsule owner(call.get(), kCapsuleName, &DropCall);
    KeywordCall* kept = call.release();
    const py::object module = function.attr("__module__");
    const auto fast = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&kept->def, owner.ptr(), module.ptr()));
    if (!fast) throw py::error_already_set();
    const auto wrapped = py::reinterpret_steal<py::object>(PyInstanceMethod_New(fast.ptr()));
    if (!wrapped) throw py::error_already_set();
    py::setattr(cls, name, wrapped);
}

}  // namespace pyvrq::keyword_calls
