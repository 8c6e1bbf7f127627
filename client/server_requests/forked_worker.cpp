#include "client/server_requests/forked_worker.h"

#include <Python.h>

#include <cstdlib>

namespace {

// Thread-local, so a child finds the marks of the thread that forked.
thread_local bool on_worker = false;
thread_local bool forked = false;
// The SystemExit the Python code raised in the child, owned.
thread_local PyObject* kept_exit = nullptr;

}  // namespace

void MarkServerRequestWorker() noexcept { on_worker = true; }

void NoteForkOnServerRequestWorker() noexcept {
    if (on_worker) forked = true;
}

bool ForkedServerRequestWorker() noexcept { return forked; }

bool KeepExitOfForkedChild() noexcept {
    if (!forked || !PyErr_ExceptionMatches(PyExc_SystemExit)) return false;
    PyObject* raised = PyErr_GetRaisedException();
    // A second one (a procedure and then the echo function, say) replaces
    // the first, as the later exit of a program would.
    Py_XSETREF(kept_exit, raised);
    return true;
}

void EndForkedChild() noexcept {
    // Not if the interpreter is already going away: an attaching thread
    // would never come back.
    if (!Py_IsInitialized() || Py_IsFinalizing()) std::exit(0);
    PyGILState_Ensure();
    if (PyObject* raised = kept_exit) {
        kept_exit = nullptr;
        PyErr_SetRaisedException(raised);
        // Exits with the code of the SystemExit, after Python's end.
        PyErr_Print();
    }
    Py_Exit(0);
}
