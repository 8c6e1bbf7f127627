/*
 * Moves the connection's cut function in and out under the mutex, so whichever of logout and drop
 * takes it first leaves the other nothing to run.
 */
#include "client/login_under_way.h"

#include "client/python_detach.h"

bool LoginUnderWay::Login::hold(std::function<void()> cut) {
    {
        std::lock_guard<ForkSafeMutex> lock(way_.mutex_);
        if (!logged_out()) {
            // The connection held before goes with `cut` once the lock is let go of.
            cut.swap(way_.cut_);
            return true;
        }
    }
    return false;
}

void LoginUnderWay::logout() {
    DetachedFromPython detached;
    std::function<void()> cut;
    {
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        logouts_.fetch_add(1, std::memory_order_acq_rel);
        cut.swap(cut_);
    }
    if (cut) cut();
}

void LoginUnderWay::drop() noexcept {
    // Declared before the lock, so what it held is destroyed after unlocking.
    std::function<void()> held;
    std::lock_guard<ForkSafeMutex> lock(mutex_);
    held.swap(cut_);
}
