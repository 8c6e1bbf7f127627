#include "client/network_threads.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/blocking_wait.h"
#include "client/http/http_sessions.h"
#include "client/python_detach.h"
#include "client/server_requests/server_requests.h"
#include "runtime/fork_safe_mutex.h"
#include "runtime/thread_name.h"

namespace {

// Holds the threads of one start until every one of them exists, then lets
// them all run or all leave.
class StartGate {
public:
    // True: run; false: leave.
    bool wait() {
        std::unique_lock<ForkSafeMutex> lock(mutex_);
        opened_.wait(lock, [this] { return state_ != kClosed; });
        return state_ == kRun;
    }
    void open(bool run) {
        {
            std::lock_guard<ForkSafeMutex> lock(mutex_);
            state_ = run ? kRun : kLeave;
        }
        opened_.notify_all();
    }

private:
    enum State { kClosed, kRun, kLeave };
    ForkSafeMutex mutex_;
    ForkSafeCondition opened_;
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

// The io service of one process, with the once-only start of its first
// thread by a Client and its once-only stop.
struct ProcessNetwork {
    IOService service;
    // Consumed by the first thread's start, or at unload when none was
    // started.
    std::once_flag started;
    // Consumed by the shutdown.
    std::once_flag stopped;
};

// Made at the first use and never destroyed: at exit its threads are
// stopped and joined (below), and in a forked child it is the parent's.
std::atomic<ProcessNetwork*> network{nullptr};
// Serialises the making; guards nothing else. A forked child finds it free.
ForkSafeMutex network_mutex;

ProcessNetwork& Network() {
    if (ProcessNetwork* made = network.load(std::memory_order_acquire)) return *made;
    std::lock_guard<ForkSafeMutex> lock(network_mutex);
    ProcessNetwork* made = network.load(std::memory_order_relaxed);
    if (made == nullptr) {
        made = new ProcessNetwork;
        network.store(made, std::memory_order_release);
    }
    return *made;
}

// The library's finaliser: stops the threads once, and only when init_ios
// ever started one. A process that only called start_network_threads is
// left to the interpreter's exit hook.
__attribute__((destructor)) void ios_fini() {
    ProcessNetwork* made = network.load(std::memory_order_acquire);
    if (made == nullptr) return;
    bool neverStarted = false;
    std::call_once(made->started, [&] { neverStarted = true; });
    // Consumed either way, so that a second run finds nothing to do.
    std::call_once(made->stopped, [made, neverStarted] {
        if (!neverStarted) made->service.shutdown(true);
    });
}

// At process exit the C runtime destroys static objects before it runs the
// loader's finalisers; this object, destroyed with those of this library,
// stops the threads while the objects their handlers use are still alive.
// Whichever of the two comes second finds the flags consumed.
struct FinaliseWithStatics {
    ~FinaliseWithStatics() { ios_fini(); }
} finaliseWithStatics;

}  // namespace

IOService& NetworkService() { return Network().service; }

boost::asio::io_context& NetworkContext() { return Network().service.ios; }

void ForgetNetworkInChild() noexcept {
    network.store(nullptr, std::memory_order_release);
}

void init_ios() {
    DetachedFromPython detached;
    ProcessNetwork& n = Network();
    std::call_once(n.started, [&n] { n.service.start_thread(); });
}

void start_network_threads(int n) {
    if (n > kMaxNetworkThreadsPerCall)
        throw std::invalid_argument("start_network_threads(): the number of threads must be at most " +
                                    std::to_string(kMaxNetworkThreadsPerCall));
    if (n < 1) return;
    DetachedFromPython detached;
    try {
        NetworkService().start_threads(n);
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
    // their stop, so the workers can be joined. A procedure may run for
    // long: Ctrl-C ends the wait, with its exception set.
    StopServerRequestWorkers(&PythonSignalRaised);
}

void shutdown_ios_impl(bool arg) {
    ProcessNetwork& n = Network();
    std::call_once(n.stopped, [&n, arg] { n.service.shutdown(arg); });
}
