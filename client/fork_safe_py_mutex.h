// ForkSafePyMutex: a PyMutex (one byte; a thread that has to wait detaches
// from Python while it waits) that a forked child finds free unless the
// child's own thread held it at the fork, as the locks of
// net/fork_safe_mutex.h. The locks of results, awaitables, tasks and
// wake-ups are of this kind: a thread of the parent may be in the middle of
// a long conversion under one when another thread forks. Any thread; lives
// as long as its object.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>

#include "net/fork_generation.h"

class ForkSafePyMutex {
public:
    ForkSafePyMutex() = default;
    ForkSafePyMutex(const ForkSafePyMutex&) = delete;
    ForkSafePyMutex& operator=(const ForkSafePyMutex&) = delete;

    void lock() noexcept {
        stamp_.refresh([this]() noexcept {
            if (owner_.load(std::memory_order_relaxed) == ForkingThread()) return;
            mutex_ = PyMutex{};
            owner_.store(0, std::memory_order_relaxed);
        });
        PyMutex_Lock(&mutex_);
        owner_.store(ThisThread(), std::memory_order_relaxed);
    }
    void unlock() noexcept {
        owner_.store(0, std::memory_order_relaxed);
        PyMutex_Unlock(&mutex_);
    }

private:
    ForkStamp stamp_;
    PyMutex mutex_{};
    std::atomic<std::uintptr_t> owner_{0};
};
