// Awaitable: what every asynchronous request hands to Python. It holds the
// future of the request's Python value and, when the request has a time
// limit, a deadline with the action that gives the value once the deadline
// has passed. Polling never blocks.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <future>

#include "client/initialised_only.h"

class Awaitable {
public:
    using TimeoutAction = std::function<pybind11::object()>;

    // Without a future: polling raises RuntimeError.
    Awaitable() = default;
    explicit Awaitable(std::future<pybind11::object> value) : future(std::move(value)) {}

    // The deadline is now plus timeout milliseconds (a negative timeout
    // gives one in the past); action gives the value after it.
    void set_deadline(int timeout, TimeoutAction action);

    // One poll, with an attached thread state: None while the value is
    // pending; StopIteration carrying the value once it is there (the
    // future is emptied, so the next poll raises RuntimeError), or carrying
    // the action's value once the deadline has passed. An error stored in
    // the future is raised instead. Polls from several threads take turns.
    pybind11::object next();

    std::future<pybind11::object> future;
    TimeoutAction timeout_action;
    // Nanoseconds of the system clock since its epoch.
    int64_t deadline = 0;
    bool has_deadline = false;

private:
    PyMutex poll_lock_{};
};

// Ends an iteration with a value: Python sees StopIteration whose value is
// the held object.
class StopIteration : public pybind11::stop_iteration {
public:
    explicit StopIteration(pybind11::object value) : pybind11::stop_iteration("--"), value_(std::move(value)) {}
    void set_error() const override;

private:
    pybind11::object value_;
};

PYVRQ_INITIALISED_ONLY(Awaitable);
