// Awaitable: what every asynchronous request hands to Python. It holds the
// slot of the request's Python value and, when the request has a time
// limit, a deadline with the action that gives the value once the deadline
// has passed. Polling never blocks.
//
// Awaited by an asyncio task, a poll that finds the value pending hands the
// task a future of its running loop to sleep on (see
// client/async/await_wakeup.h): the request's completion resolves it, and so
// does a loop timer at the deadline, so a pending await costs the loop
// nothing until something happened. Polled outside a running loop, a
// pending poll returns None. Completion work handed to the awaiting loop and
// not run yet runs at the next poll, or when the Awaitable goes.
//
// The cycle collector sees the deadline timer of the last wait, which the
// Awaitable alone holds. The loop and future it arms are the operation's as
// well (its completion resolves the future), and stay out.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "client/async/async_op.h"
#include "client/fork_safe_py_mutex.h"

class AwaitWakeup;

#include "client/initialised_only.h"
#include "runtime/vrq_api.h"

class VRQ_LOCAL Awaitable {
public:
    using TimeoutAction = std::function<pybind11::object()>;
    using CancelAction = std::function<void()>;

    // Without an operation: polling raises RuntimeError.
    Awaitable() = default;
    // The value of an operation, whose completion wakes an awaiting task.
    explicit Awaitable(OpFuture value);
    // With an attached thread state.
    ~Awaitable();
    Awaitable(const Awaitable&) = delete;
    Awaitable& operator=(const Awaitable&) = delete;

    // The deadline is now plus timeout milliseconds (a negative timeout
    // gives one in the past); action gives the value after it.
    void set_deadline(int timeout, TimeoutAction action);

    // One poll, with an attached thread state. While the value is pending:
    // inside a running event loop a future of that loop, resolved when the
    // value arrives or the deadline passes; elsewhere None. Once the value
    // is there: StopIteration carrying it (the value is handed out, so the
    // next poll raises RuntimeError); once the deadline has passed:
    // StopIteration carrying the action's value. An error the operation
    // completed with is raised instead. Polls from several threads take
    // turns.
    pybind11::object next();
    // The same poll, giving the value with *done set instead of raising
    // StopIteration (for the type's own iteration slot).
    pybind11::object next(bool* done);
    // The iterator's send(): a poll; the value sent is not used.
    pybind11::object send(pybind11::handle value);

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

    // For the cycle collector: visits the timer without the lock (called
    // while no other thread runs Python; it changes only attached), and
    // lets go of it (attached).
    int visit_references(visitproc visit, void* arg) const noexcept;
    void release_references();

    TimeoutAction timeout_action;
    // Nanoseconds of the system clock since its epoch.
    int64_t deadline = 0;
    bool has_deadline = false;

private:
    // The poll with poll_lock_ held; *done says whether it gives the value.
    pybind11::object poll(bool* done);
    // A pending poll inside a running loop: the future the task sleeps on,
    // or the value (*done set) when it came meanwhile.
    pybind11::object wait_in(const pybind11::object& loop, bool* done);
    // The value that is there, handed out once: *done set, or its error
    // thrown (and the Awaitable empty either way).
    pybind11::object hand_out(bool* done);
    // Cancels the deadline timer of the last wait, if it has not fired.
    void drop_timer();

    ForkSafePyMutex poll_lock_;
    std::shared_ptr<OpValue> value_;       // guarded by poll_lock_; none once handed out
    std::shared_ptr<AwaitWakeup> wakeup_;  // none without an operation
    pybind11::object timer_;               // guarded by poll_lock_
    CancelAction cancel_action_;           // set before Python sees the object
};

// Sets StopIteration carrying `value` as the current Python error, with an
// attached thread state; a tuple or an exception instance arrives as it is.
void SetStopIteration(PyObject* value);

// Ends an iteration with a value: Python sees StopIteration whose value is
// the held object.
class VRQ_LOCAL StopIteration : public pybind11::stop_iteration {
public:
    explicit StopIteration(pybind11::object value) : pybind11::stop_iteration("--"), value_(std::move(value)) {}
    void set_error() const override;

private:
    pybind11::object value_;
};

PYVRQ_INITIALISED_ONLY(Awaitable);
