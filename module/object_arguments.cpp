/*
 * Checks arguments that bindings accept as plain Python objects, before the client layer converts
 * them. The Check functions either return quietly or throw, and hand back no converted value, so
 * the caller still passes on the original object. The two group checks run them in a fixed order
 * and stop at the first bad argument. Values that are refused during the conversion itself are
 * reported through the two Raise functions at the end.
 */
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

// "f(): argument 'name'", or for name null "f(): argument 'args[i]'" with
// the position the request builder noted.
std::string Holder(const char* function, const char* name, const pyconv::HeldByArgument& held) {
    if (name != nullptr) return Where(function, name);
    // A noted position of 2 gives "args[2]"; with no position noted the text is "args[?]".
    const std::string argument =
        "args[" + (held.argument ? std::to_string(*held.argument) : std::string("?")) + "]";
    return Where(function, argument.c_str());
}

// An int (or an object with __index__) that does not fit 32 bits.
[[noreturn]] void RaiseInt32Overflow(const char* function, const char* name) {
    throw std::overflow_error(Where(function, name) + " must be between -2147483648 and 2147483647");
}

// An int passes as well, since it has __index__ itself.
bool IsIndex(py::handle value) { return !PyFloat_Check(value.ptr()) && PyIndex_Check(value.ptr()); }

// A str whose text converts to UTF-8.
void RequireStr(py::handle value, const std::string& where) {
    if (!PyUnicode_Check(value.ptr())) throw py::type_error(where + " must be str, not " + TypeOf(value));
    // A str can hold a lone surrogate, which has no UTF-8 form. The Python error that the failed
    // call sets is cleared, so that the ValueError thrown here takes its place.
    if (PyUnicode_AsUTF8AndSize(value.ptr(), nullptr) == nullptr) {
        PyErr_Clear();
        throw py::value_error(where + " is not valid text (it cannot be encoded as UTF-8)");
    }
}

// None, a str, or a list or tuple of str; any other object counts as no
// field list.
void CheckFields(py::handle value, const char* function, const char* name) {
    if (PyUnicode_Check(value.ptr())) return RequireStr(value, Where(function, name));
    if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr())) return;
    // A list is copied into a tuple and a tuple is used as it is, so one indexed loop serves both.
    // Items count from 0: a bad second entry is reported as "item 1".
    const py::tuple items(py::reinterpret_borrow<py::object>(value));
    for (std::size_t i = 0; i < items.size(); ++i)
        RequireStr(items[i], Where(function, name) + " item " + std::to_string(i));
}

}  // namespace

void CheckInt32(py::handle value, const char* function, const char* name, bool optional) {
    if (optional && value.is_none()) return;
    py::detail::make_caster<int32_t> caster;
    if (caster.load(value, true)) return;
    // Reached only after the conversion failed, so a value with __index__ is taken to be out of
    // range: 2147483648 raises OverflowError, while the str "5" raises TypeError.
    if (IsIndex(value)) RaiseInt32Overflow(function, name);
    throw py::type_error(Where(function, name) + (optional ? " must be int or None, not " : " must be int, not ") +
                         TypeOf(value));
}

void CheckStr(py::handle value, const char* function, const char* name) { RequireStr(value, Where(function, name)); }

void CheckText(py::handle value, const char* function, const char* name) {
    // Bytes pass without a look at their content.
    if (!PyBytes_Check(value.ptr())) RequireStr(value, Where(function, name));
}

void CheckTime(py::handle value, const char* function, const char* name, TimeRules rules) {
    if (rules.optional && value.is_none()) return;
    // Only whether the value converts matters here; the resulting time is discarded.
    const auto isDatetime = [&] {
        util::TimePoint ignored;
        return util::ToTimePoint(value, ignored, Where(function, name));
    };
    // This case ends in a return or a throw, so with datetime_only set the float_day and int32
    // rules have no effect.
    if (rules.datetime_only) {
        if (isDatetime()) return;
        const char* forms =
            rules.optional ? " must be a datetime, date, time or None" : " must be a datetime, date or time";
        throw py::type_error(Where(function, name) + forms + ", not " + TypeOf(value));
    }
    // Only the type is tested: a str, or a float where allowed, passes whatever its value.
    if (PyUnicode_Check(value.ptr()) || (rules.float_day && PyFloat_Check(value.ptr()))) return;
    if (PyLong_Check(value.ptr())) {
        if (rules.int32) {
            // The type is already known to be int, so the caster runs without conversion and can
            // fail only on range. With int32 set, 20240131 passes and 3000000000 raises; without
            // it both pass.
            if (!py::detail::make_caster<int32_t>().load(value, false)) RaiseInt32Overflow(function, name);
        } else if (!py::detail::make_caster<int64_t>().load(value, false)) {
            throw std::overflow_error(Where(function, name) +
                                      " must be between -9223372036854775808 and 9223372036854775807");
        }
        return;
    }
    if (isDatetime()) return;
    // The list of types follows the rules: with float_day and optional set it ends in "float, int,
    // str or None", with neither in "int or str".
    throw py::type_error(Where(function, name) + " must be a datetime, date, time, " +
                         (rules.float_day ? "float, " : "") + "int" + (rules.optional ? ", str or None" : " or str") +
                         ", not " + TypeOf(value));
}

void CheckExecOptions(const char* function, py::handle time, py::handle rateday, py::handle precision,
                      py::handle reportmode, py::handle emptymode, py::handle viewpoint) {
    // The order decides which argument is named when several are wrong. Here time may be an int of
    // up to 64 bits, while rateday and viewpoint are held to 32.
    CheckTime(time, function, "time", TimeRules{});
    CheckTime(rateday, function, "rateday", TimeRules{.int32 = true});
    CheckOptionalInt32(precision, function, "precision");
    CheckOptionalInt32(reportmode, function, "reportmode");
    CheckOptionalInt32(emptymode, function, "emptymode");
    CheckTime(viewpoint, function, "viewpoint", TimeRules{.int32 = true});
}

void CheckQueryObjects(const char* function, const QueryObjects& args, bool batch) {
    CheckStr(args.cycle, function, "cycle");
    // Both ends of the range are required, so None is refused for them, though rateday and
    // viewpoint below may be None.
    CheckTime(args.begin_time, function, "begin_time", TimeRules{.optional = false});
    CheckTime(args.end_time, function, "end_time", TimeRules{.optional = false});
    CheckTime(args.rateday, function, "rateday", TimeRules{.int32 = true});
    CheckOptionalInt32(args.precision, function, "precision");
    CheckTime(args.viewpoint, function, "viewpoint", TimeRules{.int32 = true, .datetime_only = batch});
    CheckFields(args.fields, function, "fields");
    CheckOptionalInt32(args.cyclefilter, function, "cyclefilter");
}

void RaiseIntTooLarge(const char* function, const char* name, const pyconv::IntTooLarge& error) {
    throw std::overflow_error(Holder(function, name, error) + " holds an int that does not fit in 64 bits");
}

void RaiseRefusedValue(const char* function, const char* name, const pyconv::RefusedValue& error) {
    // The exception words its own reason; this function supplies only the name of the argument
    // that held the value.
    throw py::value_error(error.HeldBy(Holder(function, name, error)));
}

}  // namespace pyvrq
