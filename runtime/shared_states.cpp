#include "runtime/shared_states.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/fork_held.h"

namespace {

class SharedStates final : private ForkHeld {
public:
    SharedStates() noexcept : ForkHeld(ForkHoldLevel::kSharedStates) { enrol(); }

    void add(VRQ_State* L) noexcept {
        std::lock_guard<std::mutex> guard(mutex_);
        try {
            states_.push_back(L);
        } catch (const std::bad_alloc&) {
        }
    }
    void remove(VRQ_State* L) noexcept {
        std::lock_guard<std::mutex> guard(mutex_);
        std::erase(states_, L);
    }

private:
    void hold() noexcept override {
        mutex_.lock();
        for (VRQ_State* L : states_) {
            pthread_mutex_lock(L->mutex);
            pthread_rwlock_wrlock(L->rwlock);
        }
    }
    void release_in_parent() noexcept override {
        for (VRQ_State* L : states_) {
            pthread_rwlock_unlock(L->rwlock);
            pthread_mutex_unlock(L->mutex);
        }
        mutex_.unlock();
    }
    void remake_in_child() noexcept override {
        // The read-write lock knows its writer by the parent's thread id.
        for (VRQ_State* L : states_) {
            pthread_rwlock_init(L->rwlock, nullptr);
            pthread_mutex_init(L->mutex, nullptr);
        }
        new (&mutex_) std::mutex;
    }

    // Taken by the fork handlers before the states' locks, so that no state
    // comes or goes meanwhile.
    std::mutex mutex_;
    std::vector<VRQ_State*> states_;  // guarded by mutex_
};

// Never destroyed: a state may be freed while static objects go.
SharedStates& States() {
    static auto* states = new SharedStates;
    return *states;
}

// Made at load, so that no fork finds it half made.
[[maybe_unused]] const SharedStates& sharedStatesAtLoad = States();

}  // namespace

void EnrolSharedState(VRQ_State* L) noexcept { States().add(L); }

void LeaveSharedState(VRQ_State* L) noexcept { States().remove(L); }
