// VRBatch: the batch scheduler behind the Python class Batch. It runs many
// run requests (exec, call and query, each a Task) over one or more
// clients with at most `parallel` of them in flight, and hands their
// results back one by one as they finish; VRBatchIterator (Python class
// Iterator) takes them out.
//
// A batch has no thread of its own. The thread that adds a task sends it
// when the window has room and queues it otherwise; the thread that
// iterates refills the window, then takes the next finished request or
// waits for one (client/blocking_wait.h: in 100 ms steps, Ctrl-C raises,
// stopped network threads end the requests in flight). Requests report
// their end through the batch's completion queue
// (client/batch/batch_completions.h), so taking one never scans the tasks.
//
// What the iteration does with an ended request:
// - the server's "too many online tasks" refusal (error -1), in either
//   mode, and, with reconnect, a lost connection of a TCP client: the task
//   is sent again after a pause (client/batch/retry_policy.h: 0.1 s,
//   doubling to 2 s); after the last attempt it comes out with the error of
//   that attempt;
// - anything else comes out: the reply, or 1 "network interruption".
// A task whose client cannot log in comes out with -1 "not login." at once
// when reconnect is 0; with reconnect its login is tried again after a
// pause like a resend. The iteration logs clients in, one task at a time,
// after the lock (a login waits and looks at the signals): the task is off
// the queues meanwhile, and an interrupted login puts it back first in
// line. Within one step (up to a wait) a client whose login failed is not
// tried again for its next task. Every result carries its task's key, and
// a query's result the DataFrame hints ("dataframe", dates in "date")
// whatever its error.
//
// Order: results come as their requests end; of those ended when the
// iteration looks, the earliest sending first. The iteration ends
// (null from join_one) when nothing is queued, pausing, in flight, waiting
// to be taken or being read.
//
// Reading a reply: the iteration takes the ended sending and its task off
// the queues under the lock (no other iteration can take it then), reads
// the reply after the lock (a large envelope runs Python code and looks at
// the signals: a handler may touch the batch), and settles it (a result, or
// a resend) under the lock again. A signal handler's exception raised while
// it reads (Ctrl-C) puts the reply and the task back where they were, and
// the next step takes them again: nothing is lost, nothing comes out twice.
//
// Threads: any Python thread adds, iterates and counts at the same time.
// One lock guards the queues; a thread waits for it detached from Python,
// and no thread holds it while it waits for a request, logs in or reads a
// reply, so no Python code (a signal handler, a finalizer) runs under it
// and adding never waits for an iteration's reply or login. Sendings run
// under the lock, detached; adding sends at once only for a client that is
// logged in. Destroying a batch does not wait for its requests in flight:
// their ends go to a queue that nobody reads.
//
// The cycle collector sees the Clients of the tasks in the queues through
// the batch (visit_references), which answers for them while the tasks are
// there; a batch found in a cycle lets go of every task (release_references)
// as its destruction would, and is empty afterwards.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/batch/retry_policy.h"
#include "client/blocking_wait.h"
#include "client/initialised_only.h"
#include "net/client_result.h"
#include "net/fork_safe_mutex.h"
#include "runtime/vrq_api.h"

class BatchCompletions;
class Client;
class Task;
class VRResultValue;

class VRBatch {
public:
    // parallel below 1 counts as 1; reconnect nonzero logs clients in again
    // and resends what a lost connection ended.
    VRBatch(int parallel, int reconnect);
    ~VRBatch();
    VRBatch(const VRBatch&) = delete;
    VRBatch& operator=(const VRBatch&) = delete;

    // The adding operations (client/batch/batch_requests.cpp): each builds
    // the request of its Client namesake for `client` (a Python Client) and
    // answers [1, Task] (sent or queued), [2, Task] (not logged in, queued
    // for a login: reconnect is set), [0, "not login."] (reconnect is 0) or
    // [0, <refusal>] when the request cannot be built (a positional
    // argument that does not convert: "args type error."; the refusals of
    // client/requests/request_checks.h). A keyword of the wrong type raises.
    // Attached thread; the login is checked detached.
    pybind11::list exec(const pybind11::object& client, const std::string& code, const std::string& service,
                        const std::string& stock, const std::string& cycle, const pybind11::object& time, int rate,
                        const pybind11::object& rateday, int nday, const pybind11::object& precision,
                        const pybind11::object& reportmode, const pybind11::object& emptymode,
                        const pybind11::object& viewpoint, const std::string& key);
    // The keyword "key" (a str) is the task's key; the other keywords are
    // those of Client.call without "timeout" and "bgrun", and "viewpoint"
    // must be a datetime, date or time.
    pybind11::list call(const pybind11::object& client, const std::string& name, const pybind11::tuple& args,
                        const pybind11::dict& kwargs);
    // call and query: kind 0 or 1, and a refusal the caller found first.
    pybind11::list call_impl(const pybind11::object& client, const std::string& name, const pybind11::tuple& args,
                             const pybind11::dict& kwargs, int kind, const std::string& key,
                             const char* refusal = nullptr);
    pybind11::list query(const pybind11::object& client, const pybind11::object& stock,
                         const pybind11::object& cycle, const pybind11::object& begin_time,
                         const pybind11::object& end_time, int rate, const pybind11::object& rateday,
                         const pybind11::object& precision, const pybind11::object& viewpoint,
                         const std::string& service, const pybind11::object& fields, const std::string& key,
                         const pybind11::object& cyclefilter);

    // The next finished result, or null when there is none left. Raises the
    // exception of a signal handler (KeyboardInterrupt) that ran while it
    // waited, logged a client in or read a reply; nothing is lost then.
    // Attached thread.
    std::shared_ptr<VRResultValue> join_one();
    // The tasks waiting to be sent: queued, pausing before they are sent
    // again, or waiting for their client's login. Tasks in flight are not
    // counted.
    std::size_t length();

    // Replaces the pauses and the bound on attempts (tests).
    void set_retry_policy(const RetryPolicy& policy);

    // For the cycle collector: visits the Client of every task in the
    // queues, without the lock. Called while no other thread runs Python;
    // the queues change only under the lock with the changing thread
    // attached, and a task is in one queue at a time.
    int visit_references(visitproc visit, void* arg) const noexcept;
    // Takes every task out of the queues and lets go of them after the
    // lock, as the destructor does. Attached.
    void release_references();

private:
    using TaskPtr = std::shared_ptr<Task>;
    using ResultPtr = std::shared_ptr<VRResultValue>;
    class StateLock;
    class WaitingCount;
    struct VRQ_LOCAL LoginPass;
    // An ended sending that an iteration took to read.
    struct Claim {
        std::uint64_t sending = 0;
        TaskPtr task;
        Result reply;
    };

    // 1 logged in; 2 not, but reconnect is set; 0 not. Raises the exception
    // of a signal handler that ran during the login.
    int login_status(Client& client);
    // [status, task] after sending the task (status 1, window allowing,
    // client still logged in) or queueing it (status 2, no room, or the
    // login lost meanwhile).
    pybind11::list hand_over(const TaskPtr& task, int status);

    // Everything below runs under the lock, but log_in and read.
    // Sends queued tasks while the window has room; a client whose login
    // failed in this pass ends its task at once. Stops at the first task
    // whose client is not logged in and answers it, left at the front of
    // the queue.
    TaskPtr try_submit(const LoginPass& pass);
    void send(const TaskPtr& task);
    // Logs the task's client in, attached and without the lock (the task
    // is in logging_in_), then queues the task first in line, or ends it as
    // not logged in (remembered in pass). Interrupted, it puts the task
    // back first in line and raises.
    void log_in(const TaskPtr& task, LoginPass& pass);
    // Takes the task out of logging_in_; false when it was not there.
    bool end_login(const TaskPtr& task);
    void login_failed(const TaskPtr& task);
    // Pauses the task before its next attempt; false when it has had its
    // last one.
    bool retry(const TaskPtr& task, const ResultPtr& last);
    void promote_due();
    // The next result that needs no wait, refilling the window first; or
    // null with `claim` set to the next ended sending to read, its task
    // moved to reading_; or, with nothing to take, null with `login` set to
    // the task whose client the refill needs logged in, moved to
    // logging_in_.
    ResultPtr next_ready(std::vector<TaskPtr>& released, std::optional<Claim>& claim, const LoginPass& pass,
                         TaskPtr& login);
    // Puts a claim whose reading was interrupted back where it was taken.
    void give_back(Claim& claim);
    // What an ended sending gives, once its reply was read into `result`:
    // a result, or null when the task goes round again.
    ResultPtr settle(const TaskPtr& task, const ResultPtr& result, const Result& reply);
    // Reads a claim's reply, attached and without the lock, then settles it
    // under the lock. Interrupted, it gives the claim back and raises.
    ResultPtr read(Claim& claim);
    // With the network threads stopped: ends the oldest request in flight,
    // or gives up the earliest pausing task.
    ResultPtr abandon_one(std::vector<TaskPtr>& released);
    ResultPtr finish(const TaskPtr& task, const ResultPtr& result);
    bool idle() const;

    const std::size_t parallel_;
    const int reconnect_;
    RetryPolicy policy_;
    std::shared_ptr<BatchCompletions> completions_;

    ForkSafeMutex mutex_;
    bool changed_ = false;  // the queues changed under the lock: waiters look again
    // Iterations waiting for a change; counted under the lock before they
    // let go of it. Without any, a change wakes nobody.
    std::atomic<int> waiting_{0};
    // Results taken from the completion queue and not handed on yet, by
    // sending number.
    std::map<std::uint64_t, Result> arrived_;
    std::uint64_t sendings_ = 0;
    // The tasks in flight, by sending number.
    std::map<std::uint64_t, TaskPtr> running_;
    // Waiting to be sent, first in first out.
    std::deque<TaskPtr> pending_;
    // Pausing before the next attempt, by when it is due, with the result
    // of the last attempt.
    std::multimap<WaitClock::time_point, std::pair<TaskPtr, ResultPtr>> delayed_;
    // Ended without a request in flight (a client that could not log in, a
    // task past its last attempt): taken before anything is waited for.
    std::deque<std::pair<TaskPtr, ResultPtr>> ready_;
    // Ended sendings whose replies iterations read after the lock, by
    // sending number.
    std::map<std::uint64_t, TaskPtr> reading_;
    // Tasks whose clients iterations log in after the lock.
    std::vector<TaskPtr> logging_in_;
};

// The Python class Iterator: it keeps its batch's Python object, and so
// the batch, alive. The cycle collector sees that reference through the
// iterator; an iterator let go of it (release_references, attached) ends
// its iteration at once and counts 0.
class VRQ_LOCAL VRBatchIterator {
public:
    // owner must be the Python object of batch.
    VRBatchIterator(pybind11::object owner, VRBatch& batch) : owner_(std::move(owner)), batch_(&batch) {}

    // join_one; at the end it throws StopIteration with an empty message.
    std::shared_ptr<VRResultValue> next();
    std::size_t length() const { return batch_ != nullptr ? batch_->length() : 0; }

    int visit_references(visitproc visit, void* arg) const noexcept;
    void release_references();

private:
    pybind11::object owner_;
    VRBatch* batch_;
};

PYVRQ_INITIALISED_ONLY(VRBatch);
PYVRQ_INITIALISED_ONLY(VRBatchIterator);
