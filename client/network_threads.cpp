#include "client/network_threads.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/http/http_sessions.h"
#include "client/python_detach.h"
#include "client/server_requests/server_requests.h"
#include "runtime/thread_name.h"

namespace {

// Holds the threads of one start until every one of them exists, then lets
// them all run or all leave.
class StartGate {
public:
    // True: run; false: leave.
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return state_ != kClosed; });
        return state_ == kRun;
    }
    void open(bool run) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            state_ = run ? kRun : kLeave;
        }
        opened_.notify_all();
    }

private:
    enum State { kClosed, kRun, kLeave };
    std::mutex mutex_;
    std::condition_variable opened_;
    State state_ = kClosed;
};

}  // namespace

IOService::IOService()
    : make_thread([](std::function<void()> body) { return std::make_unique<boost::thread>(std::move(body)); }),
      work(std::make_unique<WorkGuard>(ios.get_executor())) {}

IOService::~IOService() {
    stop();
}

void IOService::start_thread() { start_threads(1); }

void IOService::start_threads(int n) {
    if (n <= 0) return;
    auto gate = std::make_shared<StartGate>();
    std::vector<std::unique_ptr<boost::thread>> made;
    made.reserve(static_cast<std::size_t>(n));
    try {
        for (int i = 0; i < n; ++i) {
            made.push_back(make_thread([this, gate] {
                if (gate->wait()) ios.run();
            }));
            // A name the system refuses leaves the thread unnamed.
            SetThreadName(made.back().get(), "io");
        }
    } catch (...) {
        gate->open(false);
        for (auto& t : made) t->join();
        throw;
    }
    gate->open(true);
    // Joined with the group from here on.
    for (auto& t : made) {
        threads.add_thread(t.get());
        t.release();
    }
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
    if (n > kMaxNetworkThreadsPerCall)
        throw std::invalid_argument("start_network_threads(): the number of threads must be at most " +
                                    std::to_string(kMaxNetworkThreadsPerCall));
    if (n < 1) return;
    DetachedFromPython detached;
    try {
        IOS.start_threads(n);
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("start_network_threads(): the system refused a new thread (" + e.code().message() +
                                 ")");
    }
}

void shutdown_ios(bool arg) {
    DetachedFromPython detached;
    // The pull threads of HTTP sessions hand replies to Python as the
    // network threads do: they stop first, while the interpreter still runs.
    StopHttpSessions();
    shutdown_ios_impl(arg);
    // After the network threads: a procedure waiting for a reply is woken by
    // their stop, so the workers can be joined.
    StopServerRequestWorkers();
}

void shutdown_ios_impl(bool arg) {
    std::call_once(ios_shutdown_flag, [arg] { IOS.shutdown(arg); });
}
