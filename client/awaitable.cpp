#include "client/awaitable.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "client/py_mutex_lock.h"
#include "client/python_detach.h"

namespace py = pybind11;

namespace {

int64_t NowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void Awaitable::set_deadline(int timeout, TimeoutAction action) {
    deadline = NowNanoseconds() + static_cast<int64_t>(timeout) * 1'000'000;
    has_deadline = true;
    timeout_action = std::move(action);
}

py::object Awaitable::next() {
    MutexLock hold(poll_lock_);
    if (!future.valid())
        throw std::runtime_error(
            "Awaitable has no result to deliver: it was made without a request, or its result was already delivered");
    if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) throw StopIteration(future.get());
    {
        // An event loop polls in a tight loop; a completion waiting for the
        // interpreter gets its turn here rather than after a forced switch.
        DetachedFromPython yield;
    }
    if (!has_deadline || !timeout_action || deadline > NowNanoseconds()) return py::none();
    throw StopIteration(timeout_action());
}

void StopIteration::set_error() const {
    // The value goes in as the exception's single argument, so that a tuple
    // or an exception instance arrives as it is.
    PyObject* exception = PyObject_CallOneArg(PyExc_StopIteration, value_.ptr());
    if (exception == nullptr) return;  // the call's own error stays set
    PyErr_SetObject(PyExc_StopIteration, exception);
    Py_DECREF(exception);
}
