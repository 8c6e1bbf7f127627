// Holds a PyMutex for a scope. A thread that has to wait detaches from
// Python while it waits.
#pragma once

#include <Python.h>

class MutexLock {
public:
    explicit MutexLock(PyMutex& m) : m_(m) { PyMutex_Lock(&m_); }
    ~MutexLock() { PyMutex_Unlock(&m_); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    PyMutex& m_;
};
