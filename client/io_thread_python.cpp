#include "client/io_thread_python.h"

#include <Python.h>

namespace {

class KeptState {
public:
    // Made detached: PyThreadState_New needs no attachment, and binds the
    // state to this thread for PyGILState_GetThisThreadState.
    KeptState() : state_(PyThreadState_New(PyInterpreterState_Main())) {}
    ~KeptState() {
        // Deleting the state needs the interpreter; after it has gone the
        // state is left alone.
        if (state_ == nullptr || !Py_IsInitialized() || Py_IsFinalizing()) return;
        PyEval_RestoreThread(state_);
        PyThreadState_Clear(state_);
        PyThreadState_DeleteCurrent();
    }
    KeptState(const KeptState&) = delete;
    KeptState& operator=(const KeptState&) = delete;

private:
    PyThreadState* const state_;
};

}  // namespace

void KeepThreadStateOfForeignThread() {
    thread_local bool checked = false;
    if (checked) return;
    if (PyThreadState_GetUnchecked() != nullptr || !Py_IsInitialized() || Py_IsFinalizing()) return;
    checked = true;
    if (PyGILState_GetThisThreadState() != nullptr) return;  // Python's own thread
    thread_local KeptState kept;
}
