#include "client/blocking_wait.h"

#include <Python.h>

#include "client/network_threads.h"

bool PythonSignalRaised() {
    // A thread without a Python thread state of its own (an io thread) has
    // no handlers to run.
    if (PyGILState_GetThisThreadState() == nullptr) return false;
    if (PyThreadState_GetUnchecked() != nullptr) return PyErr_CheckSignals() != 0;
    const PyGILState_STATE state = PyGILState_Ensure();
    const bool raised = PyErr_CheckSignals() != 0;
    PyGILState_Release(state);
    return raised;
}

Result TakeResult(std::future<Result>& future) {
    try {
        return future.get();
    } catch (const std::future_error&) {
        Result failed;
        failed.error = kResultConnectionFailed;
        return failed;
    }
}

bool NetworkStopped() { return NetworkContext().stopped(); }
