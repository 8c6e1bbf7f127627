// Python instances of the client's classes whose native object was never
// made: an object from Cls.__new__(Cls) whose __init__ never ran, or one
// whose __init__ or __setstate__ failed. pybind11 would hand such an object
// to a method as raw, uninitialised memory; the caster below refuses it with
// TypeError "<Class> object is not initialised" instead, so every method and
// property of the class is guarded by the one check on its self argument
// (and on any argument of that class).
//
// PYVRQ_INITIALISED_ONLY(T) goes at the end of the header that declares T,
// so that every source file that converts a T sees the same caster. Holder
// arguments (std::shared_ptr<T>) load through pybind11's holder caster and
// are not guarded.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <typeinfo>

#include "runtime/vrq_api.h"

namespace pyvrq {

// Throws TypeError when src is an instance of the class bound for type but
// its native object does not exist. Any other object passes.
void RefuseUninitialised(pybind11::handle src, const std::type_info& type);

template <class T>
class VRQ_LOCAL InitialisedOnlyCaster : public pybind11::detail::type_caster_base<T> {
public:
    bool load(pybind11::handle src, bool convert) {
        RefuseUninitialised(src, typeid(T));
        return pybind11::detail::type_caster_base<T>::load(src, convert);
    }
};

}  // namespace pyvrq

#define PYVRQ_INITIALISED_ONLY(T)                                                      \
    namespace pybind11::detail {                                                       \
    template <>                                                                        \
    class type_caster<T> : public ::pyvrq::InitialisedOnlyCaster<T> {};                \
    }                                                                                  \
    static_assert(true, "a semicolon follows")
