// Arguments a binding takes as any object and the client layer converts
// later, checked before the call so that a wrong one is named in the error
// rather than surfacing as the client's conversion failure:
//   TypeError      exec(): argument 'rate' must be int or None, not str
//   OverflowError  exec(): argument 'rate' must be between -2147483648 and
//                  2147483647
//   ValueError     call(): argument 'stock' is not valid text (it cannot be
//                  encoded as UTF-8)
// The texts that a time's value gives (a month out of range) stay the
// client's own.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "client/convert/python_to_value.h"

namespace pyvrq {

// The type name an error text gives for value: "None", or the type's name.
inline std::string TypeOf(pybind11::handle value) {
    return value.is_none() ? "None" : Py_TYPE(value.ptr())->tp_name;
}

// What converts to a 32-bit int; None too when optional.
void CheckInt32(pybind11::handle value, const char* function, const char* name, bool optional);
inline void CheckOptionalInt32(pybind11::handle value, const char* function, const char* name) {
    CheckInt32(value, function, name, true);
}

// A str that converts to UTF-8; CheckText takes bytes too, as the binding
// layer does for text.
void CheckStr(pybind11::handle value, const char* function, const char* name);
void CheckText(pybind11::handle value, const char* function, const char* name);

// What a time argument may be besides a datetime, date or time: an int
// (yyyymmdd), a str (a date text) and a float (a day number), each unless
// the rules say otherwise.
struct TimeRules {
    bool float_day = true;  // a float: a day number
    bool int32 = false;     // an int must fit 32 bits (otherwise 64)
    bool optional = true;   // None: no time
    bool datetime_only = false;  // neither int, str nor float
};
void CheckTime(pybind11::handle value, const char* function, const char* name, TimeRules rules);

// The options of exec and Batch.exec that arrive as any object (rate is
// exec's own).
void CheckExecOptions(const char* function, pybind11::handle time, pybind11::handle rateday,
                      pybind11::handle precision, pybind11::handle reportmode, pybind11::handle emptymode,
                      pybind11::handle viewpoint);

// The arguments of query and Batch.query that arrive as any object, stock
// aside (any value converts, or the request is refused). A batch takes its
// view point as a datetime, date or time only.
struct QueryObjects {
    pybind11::handle cycle, begin_time, end_time, rateday, precision, viewpoint, fields, cyclefilter;
};
void CheckQueryObjects(const char* function, const QueryObjects& args, bool batch);

// Runs call, which converts Python values; a value in one of them that the
// conversion refuses raises naming the argument:
//   OverflowError  <function>(): argument '<name>' holds an int that does
//                  not fit in 64 bits
//   ValueError     <function>(): argument '<name>' holds a datetime64 (or
//                  a Timestamp) outside the years 1 to 9999: <its repr>
//   ValueError     <function>(): argument '<name>' holds a DataFrame whose
//                  column name (or index label) repeats: <its repr>
// With name null the argument is the positional argument of a call that held
// it, named "args[i]".
[[noreturn]] void RaiseIntTooLarge(const char* function, const char* name, const pyconv::IntTooLarge& error);
[[noreturn]] void RaiseRefusedValue(const char* function, const char* name, const pyconv::RefusedValue& error);
template <class Call>
decltype(auto) NamingRefusedValues(const char* function, const char* name, Call&& call) {
    try {
        return call();
    } catch (const pyconv::IntTooLarge& error) {
        RaiseIntTooLarge(function, name, error);
    } catch (const pyconv::RefusedValue& error) {
        RaiseRefusedValue(function, name, error);
    }
}

}  // namespace pyvrq
