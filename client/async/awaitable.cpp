#include "client/async/awaitable.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "client/async/await_wakeup.h"
#include "client/python_detach.h"

namespace py = pybind11;

namespace {

// The poll turn of the calling thread, taken attached; a poll inside a poll
// on the same thread is refused as a generator refuses it.
ExclusiveTurn::Taken TakePollTurn(ExclusiveTurn& turn) {
    const ExclusiveTurn::Taken taken = TakeTurnDetached(turn);
    if (taken == ExclusiveTurn::Taken::own) throw py::value_error("Awaitable already executing");
    return taken;
}

int64_t NowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Awaitable::Awaitable(OpFuture value) : value_(std::move(value.value)), wakeup_(std::move(value.wakeup)) {
    wakeup_->follow_running_loop();
}

Awaitable::~Awaitable() {
    if (!wakeup_) return;
    // Nobody will poll: what the completion left runs now, and whatever
    // comes later runs where it completes.
    wakeup_->run_handed_over_keeping_interruption();
    wakeup_->disarm();
}

void Awaitable::set_deadline(int timeout, TimeoutAction action) {
    deadline = NowNanoseconds() + static_cast<int64_t>(timeout) * 1'000'000;
    has_deadline = true;
    timeout_action = std::move(action);
}

py::object Awaitable::next() {
    bool done = false;
    py::object value = next(&done);
    if (done) throw StopIteration(std::move(value));
    return value;
}

py::object Awaitable::next(bool* done) {
    const TurnHold turn(poll_turn_, TakePollTurn(poll_turn_));
    return poll(done);
}

py::object Awaitable::send(py::handle) { return next(); }

py::object Awaitable::poll(bool* done) {
    *done = false;
    drop_timer();
    if (wakeup_) wakeup_->run_handed_over();
    if (!value_)
        throw std::runtime_error(
            "Awaitable has no result to deliver: it was made without a request, or its result was already delivered");
    if (value_->ready()) return hand_out(done);
    const bool deadline_set = has_deadline && timeout_action;
    if (deadline_set && deadline <= NowNanoseconds()) {
        py::object value = timeout_action();
        *done = true;
        return value;
    }
    if (wakeup_) {
        py::object loop = RunningEventLoop();
        if (!loop.is_none()) return wait_in(loop, done);
    }
    {
        // Polled in a tight loop: a completion waiting for the interpreter
        // gets its turn here rather than after a forced switch.
        DetachedFromPython yield;
    }
    return py::none();
}

py::object Awaitable::wait_in(const py::object& loop, bool* done) {
    py::object waiter = loop.attr("create_future")();
    // What a task expects of a future that a coroutine waits on.
    waiter.attr("_asyncio_future_blocking") = true;
    if (!wakeup_->arm(loop, waiter)) {
        // Completed since the check above: the value is there now.
        return hand_out(done);
    }
    if (has_deadline && timeout_action) {
        const double seconds = static_cast<double>(deadline - NowNanoseconds()) / 1e9;
        timer_ = loop.attr("call_later")(seconds > 0 ? seconds : 0.0, ResolveWaiterFunction(), waiter);
    }
    return waiter;
}

py::object Awaitable::hand_out(bool* done) {
    const std::shared_ptr<OpValue> value = std::move(value_);
    py::object out = value->take();
    *done = true;
    return out;
}

void Awaitable::drop_timer() {
    if (!timer_) return;
    py::object timer = std::move(timer_);
    timer.attr("cancel")();
}

void Awaitable::set_cancel(CancelAction action) { cancel_action_ = std::move(action); }

int Awaitable::visit_references(visitproc visit, void* arg) const noexcept {
    Py_VISIT(timer_.ptr());
    return 0;
}

void Awaitable::release_references() {
    py::object timer;
    const TurnHold turn(poll_turn_, TakeTurnDetached(poll_turn_));
    // A collection inside this thread's own poll leaves the timer to it.
    if (!turn.own()) timer = std::move(timer_);
}

void Awaitable::close() {
    {
        const TurnHold turn(poll_turn_, TakePollTurn(poll_turn_));
        drop_timer();
        if (wakeup_) wakeup_->disarm();
    }
    if (cancel_action_) cancel_action_();
}

void Awaitable::throw_(py::handle type, py::handle value, py::handle traceback) {
    close();
    const bool has_value = value && !value.is_none();
    const bool has_traceback = traceback && !traceback.is_none();
    if (has_traceback && !PyTraceBack_Check(traceback.ptr()))
        throw py::type_error("throw() third argument must be a traceback object");
    if (PyExceptionInstance_Check(type.ptr())) {
        if (has_value) throw py::type_error("instance exception may not have a separate value");
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(type.ptr())), type.ptr());
    } else if (PyExceptionClass_Check(type.ptr())) {
        // A value that is no instance of the class becomes its argument.
        PyErr_SetObject(type.ptr(), has_value ? value.ptr() : Py_None);
    } else {
        PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
                     Py_TYPE(type.ptr())->tp_name);
        throw py::error_already_set();
    }
    if (has_traceback) {
        PyObject* raised = PyErr_GetRaisedException();
        PyException_SetTraceback(raised, traceback.ptr());
        PyErr_SetRaisedException(raised);
    }
    throw py::error_already_set();
}

void SetStopIteration(PyObject* value) {
    // Anything but a tuple or an exception instance is taken as the single
    // argument as it stands.
    if (!PyTuple_Check(value) && !PyExceptionInstance_Check(value)) {
        PyErr_SetObject(PyExc_StopIteration, value);
        return;
    }
    // Those go in as the exception's single argument, so that they arrive
    // as they are.
    PyObject* exception = PyObject_CallOneArg(PyExc_StopIteration, value);
    if (exception == nullptr) return;  // the call's own error stays set
    PyErr_SetObject(PyExc_StopIteration, exception);
    Py_DECREF(exception);
}

void StopIteration::set_error() const { SetStopIteration(value_.ptr()); }
