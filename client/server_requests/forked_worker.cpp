#include "client/server_requests/forked_worker.h"

#include <Python.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Thread-local, so a child finds the marks of the thread that forked.
thread_local bool on_worker = false;
thread_local bool forked = false;
// The exception the Python code raised in the child, owned.
thread_local PyObject* kept_error = nullptr;

// sys.<name>, owned (the child's own threads may replace it meanwhile);
// nullptr when unset or None.
PyObject* SysAttribute(const char* name) {
    PyObject* sys = PyImport_ImportModule("sys");
    PyObject* value = sys != nullptr ? PyObject_GetAttrString(sys, name) : nullptr;
    Py_XDECREF(sys);
    if (value == nullptr) PyErr_Clear();
    if (value == Py_None) Py_CLEAR(value);
    return value;
}

// Writes the object's str() and a newline to sys.stderr, or to the C
// stream when there is none.
void WriteToStderr(PyObject* object) {
    if (PyObject* err = SysAttribute("stderr")) {
        if (PyFile_WriteObject(object, err, Py_PRINT_RAW) < 0 || PyFile_WriteString("\n", err) < 0) PyErr_Clear();
        Py_DECREF(err);
        return;
    }
    if (PyObject_Print(object, stderr, Py_PRINT_RAW) < 0) PyErr_Clear();
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

// The status a SystemExit ends a program with: its code when that is an
// int, 0 for None, else 1 after writing the code out.
int StatusOfSystemExit(PyObject* exit) {
    PyObject* code = PyObject_GetAttrString(exit, "code");
    if (code == nullptr) {
        PyErr_Clear();
        code = Py_NewRef(exit);
    }
    int status = 1;
    if (code == Py_None) {
        status = 0;
    } else if (PyLong_Check(code)) {
        // Out of range: -1, so 255, as Python's own ending has it.
        status = static_cast<int>(PyLong_AsLong(code));
        if (PyErr_Occurred()) PyErr_Clear();
    } else {
        WriteToStderr(code);
    }
    Py_DECREF(code);
    return status;
}

// Shows an exception as an uncaught one: through sys.excepthook, or the
// default display when that is missing or fails itself.
void ShowUncaught(PyObject* error) {
    PyObject* hook = SysAttribute("excepthook");
    if (hook == nullptr) {
        PySys_WriteStderr("sys.excepthook is missing\n");
    } else {
        PyObject* traceback = PyException_GetTraceback(error);
        PyObject* shown = PyObject_CallFunctionObjArgs(hook, reinterpret_cast<PyObject*>(Py_TYPE(error)), error,
                                                       traceback != nullptr ? traceback : Py_None, nullptr);
        Py_XDECREF(traceback);
        if (shown != nullptr) {
            Py_DECREF(shown);
            Py_DECREF(hook);
            return;
        }
        PyObject* failed = PyErr_GetRaisedException();
        PySys_WriteStderr("Error in sys.excepthook:\n");
        PyErr_DisplayException(failed);
        PySys_WriteStderr("\nOriginal exception was:\n");
        Py_DECREF(failed);
    }
    Py_XDECREF(hook);
    PyErr_DisplayException(error);
}

// threading's shutdown: waits for the non-daemon threads, after running
// the functions registered with threading._register_atexit (an executor's
// workers finish their queue there).
void WaitForThreads() {
    PyObject* name = PyUnicode_FromString("threading");
    PyObject* threading = name != nullptr ? PyImport_GetModule(name) : nullptr;
    Py_XDECREF(name);
    if (threading == nullptr) {
        // Never imported: no thread of threading's to wait for.
        PyErr_Clear();
        return;
    }
    PyObject* done = PyObject_CallMethod(threading, "_shutdown", nullptr);
    if (done == nullptr) PyErr_FormatUnraisable("Exception ignored on threading shutdown");
    Py_XDECREF(done);
    Py_DECREF(threading);
}

void FlushSysStream(const char* name) {
    PyObject* stream = SysAttribute(name);
    if (stream == nullptr) return;
    PyObject* done = PyObject_CallMethod(stream, "flush", nullptr);
    if (done == nullptr) PyErr_Clear();
    Py_XDECREF(done);
    Py_DECREF(stream);
}

}  // namespace

void MarkServerRequestWorker() noexcept { on_worker = true; }

void NoteForkOnServerRequestWorker() noexcept {
    if (on_worker) forked = true;
}

bool ForkedServerRequestWorker() noexcept { return forked; }

bool KeepErrorOfForkedChild() noexcept {
    if (!forked || !PyErr_Occurred()) return false;
    Py_XSETREF(kept_error, PyErr_GetRaisedException());
    return true;
}

void EndForkedChild() noexcept {
    // Without the thread state of the code that forked no Python can run
    // any more; not expected, and never back to the parent's desk.
    if (PyThreadState_GetUnchecked() == nullptr) _exit(1);
    int status = 0;
    if (PyObject* error = kept_error) {
        kept_error = nullptr;
        if (PyErr_GivenExceptionMatches(error, PyExc_SystemExit)) {
            status = StatusOfSystemExit(error);
        } else {
            ShowUncaught(error);
            status = 1;
        }
        Py_DECREF(error);
    }
    WaitForThreads();
    FlushSysStream("stdout");
    FlushSysStream("stderr");
    PyErr_Clear();
    _exit(status);
}
