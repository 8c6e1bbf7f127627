// ForkSafePyMutex: a PyMutex (one byte; a thread that has to wait detaches
// from Python while it waits) that a forked child finds free unless the
// child's own thread held it at the fork, as the locks of
// runtime/fork_safe_mutex.h, whose fork handling it shares. The locks of
// results, awaitables, tasks and wake-ups are of this kind: a thread of the
// parent may be in the middle of a long conversion under one when another
// thread forks. Any thread; lives as long as its object.
#pragma once

#include <Python.h>

#include "runtime/fork_safe_mutex.h"

// A PyMutex with the lock and unlock of a standard mutex, made anew by
// constructing it in place.
class PythonMutex {
public:
    void lock() noexcept { PyMutex_Lock(&mutex_); }
    void unlock() noexcept { PyMutex_Unlock(&mutex_); }

private:
    PyMutex mutex_{};
};

using ForkSafePyMutex = BasicForkSafeMutex<PythonMutex>;
