// The reclaim thread of the global cache: once a second it drops
// time-expired entries of every environment and runs the memory check of the
// process-wide one. Its state is never destroyed, so a pass that runs while
// the library unloads finds it intact; the holder below joins the thread at
// unload. A forked child forgets its parent's thread.
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "runtime/fork_safe_mutex.h"
#include "runtime/thread_name.h"
#include "runtime/vrqlock.h"
#include "services/global_cache.h"
#include "services/kernel_registries.h"

namespace {

constexpr int kWakeMs = 1000;

struct Reclaimer {
    ForkSafeMutex mutex;  // guards started, stopped and thread
    bool started = false;
    bool stopped = false;
    std::thread thread;
    std::atomic<bool> terminated{false};
    std::atomic<bool> canEnd{false};
    std::atomic<uint64_t> passes{0};
    TSimplyEvent wake;
};

Reclaimer& reclaimer() {
    static Reclaimer* r = new Reclaimer;
    return *r;
}

void Pass() {
    GSGlobalEnv* env = VRQ_GlobalEnv();
    env->RemoveTMExpired();
    env->CheckRemoved();
    // Per-user environments get no memory check.
    for (GSGlobalEnv* user : VRQ_UserGlobalEnvs()) user->RemoveTMExpired();
}

void ReclaimGlobalCacheProc() {
    Reclaimer& r = reclaimer();
    SetThisThreadName("cache reclaim");
    while (!r.terminated.load(std::memory_order_acquire)) {
        try {
            Pass();
        } catch (...) {
            // A failed pass (out of memory, a lock error) is tried again on the next wake.
        }
        r.passes.fetch_add(1, std::memory_order_release);
        if (r.terminated.load(std::memory_order_acquire)) break;
        r.wake.WaitImpl(kWakeMs);
    }
    r.canEnd.store(true, std::memory_order_release);
}

constinit std::atomic<bool> gStarted{false};

// A forked child has none of its parent's threads: the parent's reclaim
// thread is forgotten there without a join, with the event it may have
// waited on made anew (the lock makes itself anew), so that the child exits
// normally and may start a thread of its own.
void ForgetReclaimThreadInChild() {
    Reclaimer& r = reclaimer();
    new (&r.thread) std::thread;
    new (&r.wake) TSimplyEvent;
    r.started = false;
    r.terminated.store(false);
    r.canEnd.store(false);
    gStarted.store(false);
}

// Joins the thread when the library unloads.
struct ReclaimJoiner {
    ~ReclaimJoiner() {
        if (gStarted.load(std::memory_order_acquire)) StopReclaimThread();
    }
} gJoiner;

}  // namespace

void InitReclaimThread() {
    Reclaimer& r = reclaimer();
    std::lock_guard<ForkSafeMutex> hold(r.mutex);
    if (r.started || r.stopped) return;
    r.started = true;
    gStarted.store(true, std::memory_order_release);
    static std::once_flag forkHandler;
    std::call_once(forkHandler, [] { pthread_atfork(nullptr, nullptr, &ForgetReclaimThreadInChild); });
    VRQ_AddExiting(StopReclaimThread);
    // Made here, not in the thread's first pass: a child forked during that
    // pass would otherwise inherit the environment half made, its one-time
    // guard held by a thread the child does not have.
    VRQ_GlobalEnv();
    r.thread = std::thread(ReclaimGlobalCacheProc);
}

void StopReclaimThread() {
    Reclaimer& r = reclaimer();
    std::thread running;
    {
        std::lock_guard<ForkSafeMutex> hold(r.mutex);
        if (r.stopped) return;
        r.stopped = true;
        r.terminated.store(true, std::memory_order_release);
        running = std::move(r.thread);
    }
    r.wake.SetEvent();
    if (!running.joinable()) return;
    if (running.get_id() == std::this_thread::get_id())
        running.detach();
    else
        running.join();
}

uint64_t VRQ_GlobalCacheReclaimPasses() { return reclaimer().passes.load(std::memory_order_acquire); }
