#include "client/async/op_value.h"

#include <future>
#include <utility>

#include "client/py_mutex_lock.h"

namespace py = pybind11;

bool OpValue::set_value(py::object value) {
    MutexLock hold(lock_);
    if (ready_) return false;
    value_ = std::move(value);
    ready_ = true;
    return true;
}

bool OpValue::set_error(std::exception_ptr error) {
    MutexLock hold(lock_);
    if (ready_) return false;
    error_ = std::move(error);
    ready_ = true;
    return true;
}

void OpValue::abandon() {
    // Most operations complete: the error is made only for one that did not.
    if (ready()) return;
    set_error(std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)));
}

bool OpValue::ready() {
    MutexLock hold(lock_);
    return ready_;
}

py::object OpValue::take() {
    py::object value;
    std::exception_ptr error;
    {
        MutexLock hold(lock_);
        // Taken before anything was put in: an error, never an empty value.
        if (!ready_) throw std::future_error(std::future_errc::no_state);
        value = std::move(value_);
        error = std::move(error_);
    }
    if (error) std::rethrow_exception(error);
    return value;
}
