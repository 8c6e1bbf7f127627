/*
 * Runs Python's pending signal handlers from an attached or detached thread, but not while it
 * holds locks; such skipped looks are counted across threads.
 */
#include "client/convert/python_signals.h"

#include <Python.h>

#include <atomic>

#include "runtime/held_locks.h"

namespace {

std::atomic<std::uint64_t> looks_under_locks{0};

}  // namespace

bool RunSignalHandlers() {
    PyThreadState* const attached = PyThreadState_GetUnchecked();
    if (attached == nullptr && PyGILState_GetThisThreadState() == nullptr) return false;
    if (HeldLocks() != 0) [[unlikely]] {
        looks_under_locks.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (attached != nullptr) return PyErr_CheckSignals() != 0;
    // Ensure reuses this thread's existing state, so a raised exception stays pending there after
    // the release.
    const PyGILState_STATE state = PyGILState_Ensure();
    const bool raised = PyErr_CheckSignals() != 0;
    PyGILState_Release(state);
    return raised;
}

std::uint64_t LooksUnderLocks() noexcept { return looks_under_locks.load(std::memory_order_relaxed); }
