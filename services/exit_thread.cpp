#include "services/exit_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <unistd.h>

#include "runtime/fork_safe_mutex.h"
#include "runtime/runtime_log.h"
#include "runtime/vrqlock.h"
#include "services/process_kind.h"

namespace {

// Never destroyed: a thread the host did not stop may still wait on it
// while the process's static objects go.
TSimplyEvent& CalloutEvent = *new TSimplyEvent;
// Guards starting and joining the thread; a forked child finds it free.
ForkSafeMutex ThreadMutex;
pthread_t ntid = 0;
std::atomic<uint32_t> bCallOutTime{0};
std::atomic<bool> bCallOuting{false};
std::atomic<bool> bExiting{false};
std::atomic<void*> CpuCallAddr{nullptr};

// Waits out the delay; false when the runtime stopped the thread meanwhile.
// Each wait is bounded so that a change of the wall clock (the event's
// clock) cannot stretch the delay measured on the monotonic clock.
bool DelayPassed(uint32_t seconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!bExiting.load()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return true;
        if (CalloutEvent.WaitImpl(static_cast<long>(std::min<long long>(left, 1000))) == CEventImpl::kFailed) {
            return !bExiting.load();
        }
    }
    return false;
}

// A forked child has none of its parent's threads: the parent's exit
// thread is forgotten there without a join, with the event it may have
// waited on made anew, so that the child exits normally.
void ForgetExitThreadInChild() {
    new (&CalloutEvent) TSimplyEvent;
    ntid = 0;
}

}  // namespace

bool MustExit() { return VRQ_IsConsole() || VRQ_IsCGI(); }

void CalloutExitProcess(uint32_t seconds) {
    bCallOuting.store(true);
    if (!MustExit()) return;
    bCallOutTime.store(seconds);
    CalloutEvent.SetEvent();
    WriteToLog("Callout Exit scheduled\r\n");
}

void* ExitThreadProc(void*) {
    for (;;) {
        if (CalloutEvent.WaitImpl() != CEventImpl::kSignalled || bExiting.load()) return nullptr;
        const uint32_t seconds = bCallOutTime.load();
        // A zero delay schedules nothing: wait for the next request.
        if (seconds == 0) continue;
        if (!DelayPassed(seconds)) return nullptr;
        std::fflush(nullptr);
        _exit(255);
    }
}

VRQInitThread::VRQInitThread() {
    VRQ_AddExiting(VRQpluginInitThreadExit);
    std::lock_guard<ForkSafeMutex> lock(ThreadMutex);
    if (ntid != 0) return;
    bExiting.store(false);
    // A wake left from an earlier thread must not start this one.
    CalloutEvent.ResetEvent();
    static std::once_flag forkHandler;
    std::call_once(forkHandler, [] { pthread_atfork(nullptr, nullptr, &ForgetExitThreadInChild); });
    pthread_t t{};
    if (pthread_create(&t, nullptr, ExitThreadProc, nullptr) == 0) ntid = t;
}

VRQInitThread::~VRQInitThread() { stop(); }

void VRQInitThread::stop() {
    bExiting.store(true);
    std::lock_guard<ForkSafeMutex> lock(ThreadMutex);
    if (ntid == 0) return;
    bCallOutTime.store(0);
    CalloutEvent.SetEvent();
    // The thread cannot join itself; it is ending anyway.
    if (pthread_equal(ntid, pthread_self())) {
        pthread_detach(ntid);
    } else {
        pthread_join(ntid, nullptr);
    }
    ntid = 0;
}

void VRQpluginInitThreadExit() { VRQInitThread::stop(); }

pthread_t ExitThreadId() {
    std::lock_guard<ForkSafeMutex> lock(ThreadMutex);
    return ntid;
}

bool ExitRequested() { return bCallOuting.load(); }

int64_t VRQ_InsideCPUCallOp() {
    using HostOp = int64_t (*)(int, double);
    void* addr = CpuCallAddr.load();
    if (!addr) {
        addr = dlsym(RTLD_DEFAULT, "VRQ_InsideCPUCallOp");
        if (addr) CpuCallAddr.store(addr);
    }
    // Without a host hook the lookup finds this very function, which must
    // not call itself.
    if (!addr || addr == reinterpret_cast<void*>(&VRQ_InsideCPUCallOp)) return 0;
    return reinterpret_cast<HostOp>(addr)(1, 2.0);
}
