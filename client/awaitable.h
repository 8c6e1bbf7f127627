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
    using CancelAction = std::function<void()>;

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

    // What the request does when its awaiter gives up: asyncio throws
    // CancelledError into an awaiting task that is cancelled (a wait_for
    // that timed out, task.cancel(), Ctrl-C inside asyncio.run), and a
    // coroutine closed while it waits closes its awaitable. The action runs
    // with an attached thread state.
    void set_cancel(CancelAction action);
    // The iterator's throw(): runs the cancel action, then raises what was
    // thrown (an exception instance, or a class with an optional value and
    // traceback), as a generator that does not catch it would.
    [[noreturn]] void throw_(pybind11::handle type, pybind11::handle value, pybind11::handle traceback);
    // The iterator's close(): runs the cancel action.
    void close();

    std::future<pybind11::object> future;
    TimeoutAction timeout_action;
    // Nanoseconds of the system clock since its epoch.
    int64_t deadline = 0;
    bool has_deadline = false;

private:
    PyMutex poll_lock_{};
    CancelAction cancel_action_;  // set before Python sees the object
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
