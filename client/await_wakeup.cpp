/*
 * Settles the race between a poll that arms a future and a completion that fires, with one lock
 * over fired_ and the armed pair. If arm comes first, fire takes the pair out and has the loop
 * resolve the future; if fire comes first, arm returns false and the poll must look at the value
 * instead.
 */
#include "client/await_wakeup.h"

#include <pybind11/gil_safe_call_once.h>

#include <utility>

#include "client/py_mutex_lock.h"

namespace py = pybind11;

AwaitWakeup::~AwaitWakeup() {
    // Attached already: the members drop their references themselves after this body.
    if (PyThreadState_GetUnchecked() != nullptr) return;
    if (Py_IsInitialized() && !Py_IsFinalizing()) {
        py::gil_scoped_acquire attached;
        // Emptied here because the members are destroyed only after attached has gone.
        loop_ = py::object();
        waiter_ = py::object();
        return;
    }
    loop_.release();
    waiter_.release();
}

bool AwaitWakeup::arm(py::object loop, py::object waiter) {
    // Declared before the lock so that the old references go after it is released: dropping one
    // can run Python code that comes back here.
    py::object replaced_loop;
    py::object replaced_waiter;
    MutexLock hold(lock_);
    if (fired_) return false;
    replaced_loop = std::exchange(loop_, std::move(loop));
    replaced_waiter = std::exchange(waiter_, std::move(waiter));
    return true;
}

void AwaitWakeup::disarm() {
    py::object loop;
    py::object waiter;
    MutexLock hold(lock_);
    loop = std::move(loop_);
    waiter = std::move(waiter_);
}

void AwaitWakeup::fire() noexcept {
    py::object loop;
    py::object waiter;
    {
        MutexLock hold(lock_);
        // Set even with nothing armed, so that a later arm is refused.
        fired_ = true;
        loop = std::move(loop_);
        waiter = std::move(waiter_);
    }
    if (!loop) return;
    try {
        loop.attr("call_soon_threadsafe")(ResolveWaiterFunction(), waiter);
    } catch (...) {
        // The loop was closed: nobody awaits there any more. A Python error
        // is cleared as the exception object goes.
    }
}

py::object RunningEventLoop() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    const py::object& running = storage
                                    .call_once_and_store_result([] {
                                        return py::object(py::module_::import("asyncio").attr("_get_running_loop"));
                                    })
                                    .get_stored();
    return running();
}

py::object ResolveWaiterFunction() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    return storage
        .call_once_and_store_result([] {
            return py::object(py::cpp_function([](py::handle waiter) {
                // The deadline timer and the completion may both schedule this for one future, and
                // set_result on a finished future raises.
                if (!py::cast<bool>(waiter.attr("done")())) waiter.attr("set_result")(py::none());
            }));
        })
        .get_stored();
}
