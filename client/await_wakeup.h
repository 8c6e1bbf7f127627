// AwaitWakeup: how the completion of an asynchronous request wakes the
// asyncio task that awaits it, so that a pending await costs the event loop
// nothing. The Awaitable, when polled inside a running event loop, arms it
// with a future of that loop and hands the future to the task, which sleeps
// until the future is resolved. The operation fires it once its value (or
// error) is in place, on whatever thread completes the request: the firing
// resolves the armed future through the loop's call_soon_threadsafe.
//
// Both sides call it with an attached thread state. A loop that has been
// closed in the meantime is skipped; firing never raises.
#pragma once

#include <pybind11/pybind11.h>

class AwaitWakeup {
public:
    AwaitWakeup() = default;
    // Drops the armed loop and future with a thread state, or leaks them
    // when there is none (after the interpreter has gone).
    ~AwaitWakeup();
    AwaitWakeup(const AwaitWakeup&) = delete;
    AwaitWakeup& operator=(const AwaitWakeup&) = delete;

    // Remembers the loop and the future to resolve. False when it has fired
    // already: the value is there, nothing is armed.
    bool arm(pybind11::object loop, pybind11::object waiter);
    // Forgets what was armed (the awaiter gave up).
    void disarm();
    // Marks the wakeup fired and resolves the armed future, if any.
    void fire() noexcept;

private:
    PyMutex lock_{};
    bool fired_ = false;
    pybind11::object loop_;
    pybind11::object waiter_;
};

// The event loop running on this thread, or None.
pybind11::object RunningEventLoop();
// A callable of one future that sets its result to None unless it is done
// already; the deadline timers and the wakeup schedule it.
pybind11::object ResolveWaiterFunction();
