// Waiting without holding up the interpreter. A thread attached to Python
// that blocks on a join or on a lock held by a thread that may itself need
// Python would stall the other threads (the GIL of the default build, the
// stop-the-world pauses of the free-threaded one), so such waits detach
// first. The helpers also work on threads that were never attached.
#pragma once

#include <Python.h>

#include <mutex>

#include "net/exclusive_turn.h"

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

// Takes the turn, detaching from the interpreter only while it has to wait
// for another thread's: taken, or own when this thread has it already.
inline ExclusiveTurn::Taken TakeTurnDetached(ExclusiveTurn& turn) {
    ExclusiveTurn::Taken taken = turn.try_take();
    if (taken == ExclusiveTurn::Taken::busy) {
        DetachedFromPython detached;
        taken = turn.take();
    }
    return taken;
}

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
