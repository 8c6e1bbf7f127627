// The network threads: one process-wide io_context that every connection of
// the module runs on, and the threads named "io" that run it. No thread
// starts at import; the first Client starts one, start_network_threads adds
// more, and the interpreter's exit (or the library's unload) stops them.
// A forked child starts anew: its first Client starts its own first thread.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/thread.hpp>

#include <functional>
#include <memory>

class IOService {
public:
    // Builds the io_context and its work guard; starts no thread.
    IOService();
    // The stop sequence, then the members.
    ~IOService();
    IOService(const IOService&) = delete;
    IOService& operator=(const IOService&) = delete;

    // Makes one thread that runs body; the tests put one here that fails.
    using ThreadMaker = std::function<std::unique_ptr<boost::thread>(std::function<void()> body)>;

    // Starts one more thread that runs the io_context, named "io". Thread
    // creation failures throw the thread library's exception.
    void start_thread();
    // Starts n more such threads, all or none: when making one fails, the
    // threads this call made leave before they run anything and are joined,
    // and the failure propagates; the io_context and the threads started
    // earlier go on as they were. n <= 0 starts none.
    void start_threads(int n);
    // Drops the work guard; when work is still pending, stops the
    // io_context. Then joins every thread of the group unless the caller is
    // one of them: called from a handler it returns at once and the other
    // threads end after their current handler.
    void stop();
    // Stores arg, then stop().
    void shutdown(bool arg);

    // What the last shutdown was called with: true from the library's
    // finaliser, false from the interpreter's exit hook.
    bool shutdown_arg = false;
    boost::asio::io_context ios;
    boost::thread_group threads;
    ThreadMaker make_thread;

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    // Keeps run() from returning while nothing is pending; gone once stopped.
    std::unique_ptr<WorkGuard> work;
};

// The process's io service, made at its first use. A forked child makes
// one of its own at its first use there: the parent's, whose threads the
// child does not have, is never touched again (ForgetNetworkInChild).
IOService& NetworkService();
// NetworkService().ios.
boost::asio::io_context& NetworkContext();
// In a forked child's only thread: lets go of the parent's io service
// without stopping or joining anything, so that the child's first use
// makes a new one with no threads yet, started and stopped as in any
// process.
void ForgetNetworkInChild() noexcept;

// Starts the first network thread, once per process; later calls do
// nothing. Detaches from the interpreter while it waits for another caller.
void init_ios();

// The most network threads one start_network_threads call adds.
inline constexpr int kMaxNetworkThreadsPerCall = 256;

// Starts n more network threads, all or none (IOService::start_threads);
// n <= 0 starts none. A count above kMaxNetworkThreadsPerCall throws
// std::invalid_argument; a thread the system refuses, std::runtime_error
// naming the reason. Not counted as init_ios: the first Client still starts
// its own thread.
void start_network_threads(int n);

// Stops the network threads once per process (a forked child's own once
// more); later calls do nothing.
// The pull threads of the HTTP sessions stop and are joined first, and no
// session starts pulling after it; then the workers of the server's requests
// (client/server_requests/server_requests.h) stop and are joined; a signal
// handler that raises (Ctrl-C) ends that last wait at once, with its
// exception set on the calling thread, and the workers still running are
// left to finish on their own. Detached from the interpreter for the whole
// call, so that handlers that need Python can finish while their threads
// are joined. The module's atexit hook calls it with false.
void shutdown_ios(bool arg);
// The same once-only shutdown, touching no interpreter state.
void shutdown_ios_impl(bool arg);
