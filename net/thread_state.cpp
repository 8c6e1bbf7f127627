#include "net/thread_state.h"

#include "runtime/lstring.h"

namespace {

// Set once the thread's state has been torn down; trivially destructible, so
// it stays readable while the thread's other objects are destroyed.
thread_local bool t_stateGone = false;

// One state per thread; the destructor runs at thread exit.
class ThreadState {
public:
    ThreadState() { VRQ_SInit(&state_); }
    ~ThreadState() {
        VRQ_GCCollect(&state_, 0);
        VRQ_SFreeAll(&state_);
        t_stateGone = true;
    }
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;

    VRQ_State* get() { return &state_; }

private:
    VRQ_State state_{};
};

}  // namespace

VRQ_State* VRQ_GetGlobalL() {
    if (t_stateGone) [[unlikely]] {
        // A destructor that runs after the state's own, late in the thread's
        // exit, still gets a usable state; it lives until the process ends.
        thread_local VRQ_State* late = [] {
            auto* L = new VRQ_State{};
            VRQ_SInit(L);
            return L;
        }();
        return late;
    }
    thread_local ThreadState state;
    return state.get();
}
