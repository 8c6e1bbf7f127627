// ServerRequests: a Client's desk for the requests its server sends on its
// own, echo texts (type 1025) and client requests (type 1026). Whichever
// thread receives such a packet (an io thread of the TCP connection, the
// HTTP pull thread) hands it to post(), which copies it into a queue and
// returns at once: no receiving thread ever runs Python or waits for it.
//
// Threads: one worker of the Client's own, named "server requests", started
// by the first packet, takes the queue in order and runs the handlers of
// client/server_requests/server_request_handlers.h; a Python procedure may
// therefore make synchronous requests on the same Client. When a handler
// returns, its reply goes out the way the route given at construction
// names at that moment.
//
// How it ends: close() (the Client's destructor) drops what is queued and
// cuts the route off: once it returns the route is never called again. A
// worker that is idle, or past its request's Python code (sending or
// dropping the reply), is joined there; a worker still in a request's
// Python code is not waited for, since the thread that closes may be the
// very one that code waits for (a collection on an event loop's thread
// while the procedure waits for a coroutine on that loop): it finishes the
// request, drops its reply and leaves on its own, holding the desk until
// then. At interpreter exit
// StopServerRequestWorkers() closes every desk of the process, those of
// Clients already gone included, and joins their workers, unless Ctrl-C
// ends that wait; later packets are dropped. A forked child forgets the
// parent's workers (ForgetServerRequestWorkersInChild): a desk it inherited
// starts a worker of its own with the first request that reaches it in the
// child. A worker whose own Python code forked ends the child once that
// code returns (client/server_requests/forked_worker.h).
//
// A hostile server cannot make the queue grow without bound: beyond 1024
// queued requests, or beyond the decoded packet cap in queued bytes, a
// packet is dropped and a line goes to the runtime's log.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <Python.h>
#include <pybind11/pybind11.h>

#include "client/fork_safe_py_mutex.h"
#include "runtime/fork_safe_mutex.h"
#include "runtime/vrq_api.h"

class VRQ_Protocol;

class VRQ_LOCAL ServerRequests : public std::enable_shared_from_this<ServerRequests> {
public:
    // Sends a complete packet; runs on the worker, detached from Python,
    // with no lock held. It may run after the Client has gone, so it must
    // not refer to the Client (a connection it holds may be closed by then).
    using ReplySender = std::function<void(const std::string& packet)>;
    // The way out for one reply, as the Client has it at that moment: a
    // sender, or an empty one to drop the reply. Runs on the worker,
    // detached, under the desk's lock and only while the desk is open, so it
    // may read the Client; it must return promptly and never wait for
    // Python or take this desk.
    using ReplyRoute = std::function<ReplySender()>;

    explicit ServerRequests(ReplyRoute route);
    ~ServerRequests();
    ServerRequests(const ServerRequests&) = delete;
    ServerRequests& operator=(const ServerRequests&) = delete;

    // Takes a received packet of type 1025 or 1026 and returns true (also
    // when it is dropped: a client request shorter than its four-byte
    // prefix, a closed desk, a full queue); false for any other type, which
    // it leaves alone. The packet is copied; it never blocks, never calls
    // Python and never throws. Must be called on a desk owned by a
    // std::shared_ptr.
    bool post(VRQ_Protocol* packet) noexcept;

    // The fallback callback of client requests that no registered procedure
    // answers. Setting the object already set changes nothing. Attached
    // thread state.
    void set_callback(pybind11::object callback);
    pybind11::object callback();
    // Lets go of the callback. Attached thread state.
    void release_callback();
    // Visits the callback for the cycle collector, without the lock: called
    // while no other thread runs Python, and the callback changes only with
    // a thread attached. The worker calls a copy of its own, so a callback
    // in progress stays reachable while it runs.
    int visit_callback(visitproc visit, void* arg) const noexcept;

    // See the header comment: shut(), and the join of a worker that runs no
    // more Python. Any
    // thread; detaches from Python while it waits. Later calls return at
    // once.
    void close() noexcept;
    // shut() closes the desk and drops what is queued, without waiting.
    // join_worker() then waits until the worker has left (after its current
    // request), and joins it; with `interrupted`, asked every 100 ms while
    // it waits, a true answer ends the wait and leaves the worker to finish
    // on its own (false then). Called detached, by the exit hook.
    void shut() noexcept;
    bool join_worker(bool (*interrupted)()) noexcept;
    // In a forked child's only thread: forgets the parent's worker and
    // queue (the locks make themselves anew: runtime/fork_safe_mutex.h).
    void forget_parent_after_fork() noexcept;

    // Queue bounds.
    static constexpr std::size_t kMaxQueued = 1024;

private:
    struct Job {
        std::uint32_t type = 0;
        std::int32_t vid = 0;
        char key_tail[4] = {};
        std::string body;
    };

    void run() noexcept;
    // The worker's last step: tells join_worker it has left.
    void leave() noexcept;
    void handle(Job& job) noexcept;

    ReplyRoute route_;
    ForkSafeMutex mutex_;
    ForkSafeCondition changed_;
    std::deque<Job> jobs_;
    std::size_t queued_bytes_ = 0;
    bool closed_ = false;
    bool in_code_ = false;  // the worker runs a request's code (Python)
    std::thread worker_;
    std::thread::id worker_id_;
    bool worker_left_ = false;

    ForkSafePyMutex callback_mutex_;
    pybind11::object callback_;
};

// Closes every desk of the process and drops the packets that arrive
// afterwards (the interpreter's exit hook), then joins their workers. With
// `interrupted` (asked every 100 ms while a worker runs), a true answer
// ends the waits and leaves the workers still running to finish on their
// own: false then. Any thread; detaches from Python.
bool StopServerRequestWorkers(bool (*interrupted)() = nullptr) noexcept;

// The fork handlers (client/fork_handlers.h): the list of desks is held
// across fork(); in the child every desk forgets the parent's worker.
void LockServerRequestDesksForFork() noexcept;
void UnlockServerRequestDesksInParent() noexcept;
void ForgetServerRequestWorkersInChild() noexcept;
