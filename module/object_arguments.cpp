#include "module/object_arguments.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "client/convert/py_dates.h"

namespace py = pybind11;

namespace pyvrq {

namespace {

std::string Where(const char* function, const char* name) {
    return std::string(function) + "(): argument '" + name + "'";
}

std::string TypeOf(py::handle value) { return value.is_none() ? "None" : Py_TYPE(value.ptr())->tp_name; }

// An int (or an object with __index__) that does not fit 32 bits.
[[noreturn]] void RaiseInt32Overflow(const char* function, const char* name) {
    throw std::overflow_error(Where(function, name) + " must be between -2147483648 and 2147483647");
}

bool IsIndex(py::handle value) { return !PyFloat_Check(value.ptr()) && PyIndex_Check(value.ptr()); }

}  // namespace

void CheckOptionalInt32(py::handle value, const char* function, const char* name) {
    if (value.is_none()) return;
    py::detail::make_caster<int32_t> caster;
    if (caster.load(value, true)) return;
    if (IsIndex(value)) RaiseInt32Overflow(function, name);
    throw py::type_error(Where(function, name) + " must be int or None, not " + TypeOf(value));
}

void CheckTime(py::handle value, const char* function, const char* name, TimeRules rules) {
    if (rules.optional && value.is_none()) return;
    if (PyUnicode_Check(value.ptr()) || (rules.float_day && PyFloat_Check(value.ptr()))) return;
    if (PyLong_Check(value.ptr())) {
        py::detail::make_caster<int32_t> caster;
        if (rules.int32 && !caster.load(value, false)) RaiseInt32Overflow(function, name);
        return;
    }
    util::TimePoint ignored;
    if (util::ToTimePoint(value, ignored)) return;
    throw py::type_error(Where(function, name) + " must be a datetime, date, time, " +
                         (rules.float_day ? "float, " : "") + "int" + (rules.optional ? ", str or None" : " or str") +
                         ", not " + TypeOf(value));
}

}  // namespace pyvrq
