#include "services/kernel_registries.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "runtime/fork_safe_mutex.h"

namespace {

// A list of callbacks whose calls never run under its lock.
template <typename Fn>
class CallbackList {
public:
    void Set(Fn fn, bool add) {
        if (!fn) return;
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        if (add) {
            fns_.push_back(fn);
        } else {
            fns_.erase(std::remove(fns_.begin(), fns_.end(), fn), fns_.end());
        }
    }

    std::vector<Fn> Snapshot() const {
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        return fns_;
    }

    // Calls every entry of a snapshot with args, swallowing what they throw.
    template <typename... Args>
    void CallEach(Args... args) const {
        std::vector<Fn> fns;
        try {
            fns = Snapshot();
        } catch (...) {
            return;
        }
        for (auto fn : fns) {
            try {
                fn(args...);
            } catch (...) {
            }
        }
    }

private:
    // Free in a forked child (runtime/fork_safe_mutex.h); the list changes
    // only when a host registers or removes a callback.
    mutable ForkSafeMutex mutex_;
    std::vector<Fn> fns_;
};

CallbackList<void (*)(bool)>& ThreadInitialList() {
    static CallbackList<void (*)(bool)> list;
    return list;
}

CallbackList<void (*)(const char*)>& IniNotifyList() {
    static CallbackList<void (*)(const char*)> list;
    return list;
}

CallbackList<void (*)()>& ExitingList() {
    static CallbackList<void (*)()> list;
    return list;
}

std::atomic<bool> g_exiting{false};

// Deferred initialisers and the end of the deferred phase. Held while
// initialisers run, which may fork: fork-safe, so that the forking thread
// keeps it in its child and other threads' holds are let go of there.
ForkSafeRecursiveMutex& InitMutex() {
    static ForkSafeRecursiveMutex m;
    return m;
}
std::vector<void (*)()>& InitQueue() {
    static std::vector<void (*)()> queue;
    return queue;
}
std::atomic<bool> g_initialised{false};

// The process hook list. Recursive, so a hook may unlink itself (or link
// another) while the list is walked; the walk reads next after proc returns.
// Fork-safe as InitMutex: the hooks run under it.
ForkSafeRecursiveMutex& ProcessMutex() {
    static ForkSafeRecursiveMutex m;
    return m;
}
ProcessHook* g_root_process = nullptr;

}  // namespace

void VRQ_InitAttach(void (*fn)()) {
    if (!fn) return;
    std::lock_guard<ForkSafeRecursiveMutex> lock(InitMutex());
    if (g_initialised.load(std::memory_order_acquire)) {
        fn();
    } else {
        InitQueue().push_back(fn);
    }
}

void SetVRQThreadInitial(void (*fn)(bool), bool add) {
    try {
        ThreadInitialList().Set(fn, add);
    } catch (...) {
        // No memory for one more entry: it is dropped.
    }
}

void AddIniNotify(void (*fn)(const char*), bool add) {
    try {
        IniNotifyList().Set(fn, add);
    } catch (...) {
    }
}

void CallIniNotify(const char* file) { IniNotifyList().CallEach(file); }

void VRQ_AddExiting(void (*fn)()) {
    try {
        ExitingList().Set(fn, true);
    } catch (...) {
    }
}

void VRQ_SetExiting() {
    g_exiting.store(true, std::memory_order_release);
    for (auto fn : ExitingList().Snapshot()) fn();
}

bool VRQ_GetExiting() { return g_exiting.load(std::memory_order_acquire); }

void vrqAddProcess(ProcessHook* hook) {
    if (!hook) return;
    std::lock_guard<ForkSafeRecursiveMutex> lock(ProcessMutex());
    hook->next = g_root_process;
    hook->prev = nullptr;
    if (g_root_process) g_root_process->prev = hook;
    g_root_process = hook;
}

void vrqRemoveProcess(ProcessHook* hook) {
    if (!hook) return;
    std::lock_guard<ForkSafeRecursiveMutex> lock(ProcessMutex());
    // Only a hook that is in the list is unlinked: a stray record must not
    // rewrite the links of others.
    ProcessHook* p = g_root_process;
    while (p && p != hook) p = p->next;
    if (!p) return;
    if (hook->prev) hook->prev->next = hook->next;
    if (hook->next) hook->next->prev = hook->prev;
    if (g_root_process == hook) g_root_process = hook->next;
}

void vrqProcessMessagesEx() {
    std::lock_guard<ForkSafeRecursiveMutex> lock(ProcessMutex());
    for (ProcessHook* p = g_root_process; p; p = p->next) {
        // next is read after proc returns: a hook that unlinked itself keeps
        // its own links, and a successor it unlinked is skipped.
        try {
            if (p->proc) p->proc();
        } catch (...) {
        }
    }
}

void vrqProcessMessages() { vrqProcessMessagesEx(); }

namespace vrq_kernel {

void CallThreadInitial(bool attach) { ThreadInitialList().CallEach(attach); }

bool KernelInitialised() { return g_initialised.load(std::memory_order_acquire); }

void KernelCompleteInit(void (*also_under_lock)()) {
    std::lock_guard<ForkSafeRecursiveMutex> lock(InitMutex());
    if (g_initialised.load(std::memory_order_relaxed)) return;
    g_initialised.store(true, std::memory_order_release);
    // Initialisers queued by an initialiser run at once (the flag is set), so
    // the queue is taken whole before the calls.
    std::vector<void (*)()> queue;
    queue.swap(InitQueue());
    for (auto fn : queue) fn();
    if (also_under_lock) also_under_lock();
}

}  // namespace vrq_kernel
