// Holds a ForkSafePyMutex for a scope. A thread that has to wait detaches
// from Python while it waits.
#pragma once

#include "client/fork_safe_py_mutex.h"

class MutexLock {
public:
    explicit MutexLock(ForkSafePyMutex& m) : m_(m) { m_.lock(); }
    ~MutexLock() { m_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    ForkSafePyMutex& m_;
};
