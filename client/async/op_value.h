// OpValue: the Python value (or error) of one asynchronous operation, put in
// once by the operation's completion and taken once by its awaiter. An
// operation that goes without putting anything in leaves the standard
// broken-promise error for the awaiter.
//
// It does what a std::promise and std::future of the value did, without
// their once-flag, whose first use makes a futex call on every completion,
// and without a thread ever blocking on it: an awaiter only looks whether
// the value is there.
//
// Threads: every call comes with an attached thread state (the value is a
// Python reference); the state is guarded by a PyMutex. It is held by
// std::shared_ptr, by the operation and by its Awaitable; whoever drops the
// last reference does so attached.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>

#include "client/fork_safe_py_mutex.h"
#include "runtime/vrq_api.h"

class VRQ_LOCAL OpValue {
public:
    OpValue() = default;
    OpValue(const OpValue&) = delete;
    OpValue& operator=(const OpValue&) = delete;

    // Puts the value or the error in; false when something was put in
    // already (the first one stays).
    bool set_value(pybind11::object value);
    bool set_error(std::exception_ptr error);
    // The operation goes without a value: the broken-promise error, unless
    // something was put in.
    void abandon();

    // Something was put in.
    bool ready();
    // Takes the value out, or throws the error put in; before anything was
    // put in, throws the standard future error.
    pybind11::object take();

private:
    ForkSafePyMutex lock_;
    bool ready_ = false;  // guarded by lock_, as are the two below
    pybind11::object value_;
    std::exception_ptr error_;
};
