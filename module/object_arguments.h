// Arguments a binding takes as any object and the client layer converts
// later, checked before the call so that a wrong one is named in the error
// rather than surfacing as the client's conversion failure:
//   TypeError      exec(): argument 'rate' must be int or None, not str
//   OverflowError  exec(): argument 'rate' must be between -2147483648 and
//                  2147483647
// The texts that a time's value gives (a month out of range) stay the
// client's own.
#pragma once

#include <pybind11/pybind11.h>

namespace pyvrq {

// None, or what converts to a 32-bit int.
void CheckOptionalInt32(pybind11::handle value, const char* function, const char* name);

// What a time argument may be besides an int (yyyymmdd), a str (a date
// text) and a datetime, date or time.
struct TimeRules {
    bool float_day = true;  // a float: a day number
    bool int32 = false;     // an int must fit 32 bits (otherwise any size)
    bool optional = true;   // None: no time
};
void CheckTime(pybind11::handle value, const char* function, const char* name, TimeRules rules);

}  // namespace pyvrq
