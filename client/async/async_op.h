// AsyncOp: one asynchronous request of a Client. It owns the slot of the
// request's Python value, which its completion fills on whatever thread
// completes the request, and it reaches its Client only while the Client
// lives: the Client's destructor detaches every operation (bye) first.
//
// Locks and threads: `client` is read and used under client_mutex, and
// bye() takes that lock, so a Client is never destroyed while an operation
// forwards to it. Forwarding may complete requests inline (a cancel), and
// completions attach to Python, so client_mutex is only waited for by
// threads detached from Python. client_mutex comes before the Client's
// table lock (leaving the table forwards under it). Operations are always
// held by boost::shared_ptr.
//
// Every completion, and the destruction of an operation whose promise was
// never fulfilled, fires the operation's AwaitWakeup, which wakes an
// asyncio task awaiting the value.
#pragma once

#include <pybind11/pybind11.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "client/async/await_wakeup.h"
#include "client/async/op_value.h"
#include "client/io_thread_python.h"
#include "net/client_result.h"
#include "net/fork_safe_mutex.h"
#include "runtime/vrq_api.h"

class Client;

// The value of an operation, with the wakeup that its completion fires; an
// Awaitable made from it sleeps on that wakeup.
struct VRQ_LOCAL OpFuture {
    std::shared_ptr<OpValue> value;
    std::shared_ptr<AwaitWakeup> wakeup;
};

class VRQ_LOCAL AsyncOp : public boost::enable_shared_from_this<AsyncOp> {
public:
    explicit AsyncOp(Client* owner) : client(owner) {}
    // The value (and the Python reference it may hold) is released with a
    // thread state, whichever thread drops the last reference; an operation
    // that never completed leaves the broken-promise error, and the awaiter
    // is woken to find that out.
    virtual ~AsyncOp();
    AsyncOp(const AsyncOp&) = delete;
    AsyncOp& operator=(const AsyncOp&) = delete;

    // Enters the operation in its Client's table and hands out its value
    // and wakeup; a second call raises the standard future error. Called by
    // the Client's own request method, with an attached thread state.
    virtual OpFuture start();
    virtual void attach();
    // Detaches the operation from its Client; called by the Client's
    // destructor, detached from Python.
    virtual void bye();
    // Forward to the Client while it lives; nothing after bye(). Called
    // detached from Python.
    virtual void remove_vid(int vid);
    virtual void cancel_vid(int vid);
    // 1 when a cancel was started, 0 when the operation cannot be cancelled
    // or has completed.
    virtual int cancel();

    // The awaiter gave up on the value: a request still pending is
    // cancelled on the server and completes as cancelled before this
    // returns, and the operation leaves its Client's table. Called with an
    // attached thread state; forwards detached.
    void abandon();

    // Runs a completion's work on the thread of the event loop that awaits
    // the operation, with the loop's other completions, or at once when no
    // loop awaits it (client/async/await_wakeup.h). Any thread.
    void run_on_awaiter(std::function<void()> work) { wakeup_->run_on_awaiter(std::move(work)); }

    // Completes the operation with a value or an error, with an attached
    // thread state; the first completion wins. Then wakes the awaiter.
    void complete(pybind11::object value);
    // complete(), running the signal handlers once the value is in place
    // and before the awaiter is woken: a pending Ctrl-C is handled there
    // rather than inside the wakeup's Python calls (where it would be lost
    // with the wakeup). A handler's exception is raised after the wakeup,
    // with the value waiting for the next poll.
    void complete_then_look_at_signals(pybind11::object value);
    void fail(std::exception_ptr error);

    std::atomic<bool> done{false};

protected:
    // The value and wakeup, for start(); a second call raises the standard
    // future error.
    OpFuture take_future();

    // Cancels the pending request inline; nothing by default. Detached.
    virtual void cancel_pending();
    // Leaves the Client's table while the Client lives. Detached; the
    // caller holds a reference, since the table's may be the last but one.
    void leave();

    ForkSafeMutex client_mutex;
    Client* client;  // guarded by client_mutex; null after bye()

private:
    std::shared_ptr<OpValue> value_ = std::make_shared<OpValue>();
    bool value_taken_ = false;  // take_future() ran
    const std::shared_ptr<AwaitWakeup> wakeup_ = std::make_shared<AwaitWakeup>();
};

// The reply callback of an operation whose completion is its
// handle_result(connection, result): the completion runs on the thread of
// the event loop that awaits the operation, or at once on the thread that
// completes the request when no loop awaits it. It is given no connection.
template <class Op>
ResultCallback AwaiterCompletion(const boost::shared_ptr<Op>& op) {
    return [op](VRClientConnection*, Result* result) {
        // Completions come one after another on the network threads.
        KeepThreadStateOfForeignThread();
        op->run_on_awaiter([op, reply = std::move(*result)]() mutable { op->handle_result(nullptr, &reply); });
    };
}
