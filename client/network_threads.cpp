#include "client/network_threads.h"

#include <pthread.h>

#include <mutex>

#include "client/python_detach.h"

IOService::IOService() : work(std::make_unique<WorkGuard>(ios.get_executor())) {}

IOService::~IOService() {
    stop();
}

void IOService::start_thread() {
    boost::thread* t = threads.create_thread([this] { ios.run(); });
    // A name the system refuses leaves the thread unnamed.
    pthread_setname_np(t->native_handle(), "io");
}

void IOService::stop() {
    // With nothing else pending, dropping the guard stops the io_context by
    // itself; otherwise every run() returns after its current handler.
    work.reset();
    ios.stop();
    // Joined even when the io_context stopped by itself: the threads may
    // still be on their way out of run() when the io_context is destroyed.
    if (threads.is_this_thread_in()) return;
    threads.join_all();
}

void IOService::shutdown(bool arg) {
    shutdown_arg = arg;
    stop();
}

namespace {

// Consumed by the first thread's start, or at unload when none was started.
std::once_flag ios_init_flag;
// Consumed by the shutdown.
std::once_flag ios_shutdown_flag;

}  // namespace

IOService IOS;

namespace {

// The library's finaliser: stops the threads once, and only when init_ios
// ever started one. A process that only called start_network_threads is
// left to the interpreter's exit hook.
__attribute__((destructor)) void ios_fini() {
    bool neverStarted = false;
    std::call_once(ios_init_flag, [&] { neverStarted = true; });
    // Consumed either way, so that a second run finds nothing to do.
    std::call_once(ios_shutdown_flag, [neverStarted] {
        if (!neverStarted) IOS.shutdown(true);
    });
}

// At process exit the C runtime destroys IOS before it runs the loader's
// finalisers; this object, destroyed just before IOS, runs the finaliser
// while IOS is still alive. Whichever of the two comes second finds the
// flags consumed.
struct FinaliseBeforeIOS {
    ~FinaliseBeforeIOS() { ios_fini(); }
} finaliseBeforeIOS;

}  // namespace

void init_ios() {
    DetachedFromPython detached;
    std::call_once(ios_init_flag, [] { IOS.start_thread(); });
}

void start_network_threads(int n) {
    if (n <= 0) return;
    DetachedFromPython detached;
    for (int i = 0; i < n; ++i) IOS.start_thread();
}

void shutdown_ios(bool arg) {
    DetachedFromPython detached;
    shutdown_ios_impl(arg);
}

void shutdown_ios_impl(bool arg) {
    std::call_once(ios_shutdown_flag, [arg] { IOS.shutdown(arg); });
}
