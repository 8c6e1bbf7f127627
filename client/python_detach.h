// Waiting without holding up the interpreter. A thread attached to Python
// that blocks on a join or on a lock held by a thread that may itself need
// Python would stall the other threads (the GIL of the default build, the
// stop-the-world pauses of the free-threaded one), so such waits detach
// first. Both helpers also work on threads that were never attached.
#pragma once

#include <Python.h>

#include <mutex>

// Detaches the calling thread from the interpreter for its lifetime when it
// is attached; does nothing on a thread that is not.
class DetachedFromPython {
public:
    DetachedFromPython() : state_(PyThreadState_GetUnchecked() ? PyEval_SaveThread() : nullptr) {}
    ~DetachedFromPython() {
        if (state_ != nullptr) PyEval_RestoreThread(state_);
    }
    DetachedFromPython(const DetachedFromPython&) = delete;
    DetachedFromPython& operator=(const DetachedFromPython&) = delete;

private:
    PyThreadState* state_;
};

// Takes m, detaching from the interpreter only while it has to wait.
template <class Mutex>
std::unique_lock<Mutex> LockDetached(Mutex& m) {
    std::unique_lock<Mutex> lock(m, std::try_to_lock);
    if (!lock.owns_lock()) {
        DetachedFromPython detached;
        lock.lock();
    }
    return lock;
}
