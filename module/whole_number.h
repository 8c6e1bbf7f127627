// An int argument of any size, for the arguments whose range the binding
// checks itself (ports, thread counts): a value beyond 32 or 64 bits then
// gets the same clear range error as any other value out of range, rather
// than a refused conversion. Accepted like pybind11's own int arguments: an
// int (a bool too), or in the converting pass an object with __index__;
// never a float or a str.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>

namespace pyvrq {

struct WholeNumber {
    // Saturated: ints beyond 64 bits read as the nearest 64-bit limit.
    int64_t value = 0;
};

}  // namespace pyvrq

namespace pybind11::detail {

template <>
struct type_caster<pyvrq::WholeNumber> {
    PYBIND11_TYPE_CASTER(pyvrq::WholeNumber, make_caster<int>::name);

    bool load(handle src, bool convert) {
        if (!src || PyFloat_Check(src.ptr())) return false;
        object number;
        if (PyLong_Check(src.ptr())) {
            number = reinterpret_borrow<object>(src);
        } else if (convert && PyIndex_Check(src.ptr())) {
            number = reinterpret_steal<object>(PyNumber_Index(src.ptr()));
            if (!number) {
                PyErr_Clear();
                return false;
            }
        } else {
            return false;
        }
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        value.value = overflow > 0   ? std::numeric_limits<int64_t>::max()
                      : overflow < 0 ? std::numeric_limits<int64_t>::min()
                                     : static_cast<int64_t>(v);
        return true;
    }

    static handle cast(const pyvrq::WholeNumber& src, return_value_policy, handle) {
        return PyLong_FromLongLong(src.value);
    }
};

}  // namespace pybind11::detail
