// AsyncExec: an execute request awaited from Python. Its context is that of
// the synchronous exec; the completion decodes the reply into the context's
// result and delivers that result as a Python VRResultValue.
#pragma once

#include <pybind11/pybind11.h>

#include <mutex>

#include "client/async/async_op.h"
#include "client/client.h"
#include "net/fork_safe_mutex.h"
#include "runtime/vrq_api.h"

class VRQ_LOCAL AsyncExec : public AsyncOp {
public:
    explicit AsyncExec(Client* owner) : AsyncOp(owner) {}

    // Posts a cancel of the pending request to the network threads: 1, or 0
    // when the operation has completed.
    int cancel() override;

    // The completion, on the thread that completes the request (inline in a
    // cancel) or of the loop that awaits it: posts the forget request,
    // decodes, delivers. An error while making the value is delivered
    // instead of it. The decoding holds off the signal checks
    // (client/convert/signal_poll.h); the delivery runs the handlers once
    // the value is in place, and raises a handler's exception (Ctrl-C on
    // the main thread) after waking the awaiter: the value waits for the
    // next poll. Nothing else is raised.
    virtual void handle_result(void* connection, Result* result);

    // Delivers the result as it stands (refused or not logged in).
    void deliver_result();
    // The deadline's action: cancels the request, marks the result timed
    // out and returns it. Called with an attached thread state.
    pybind11::object timeout_result();

    Client::Context ctx;

protected:
    void cancel_pending() override;
    // Runs after a reply was decoded into the result, under the result's
    // lock, on the completing thread; nothing by default.
    virtual void decoded(VRResultValue& result) {}

private:
    // Serialises the writes into ctx.result of a completion and of the
    // deadline's action. Taken detached from Python; the decoding under it
    // attaches.
    ForkSafeMutex result_mutex;
    bool timed_out = false;  // guarded by result_mutex
};
