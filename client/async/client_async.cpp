// The road every asynchronous execute request (exec, call, query) shares
// from its builder to its Awaitable, and the asynchronous form of exec.
#include <memory>

#include <boost/make_shared.hpp>

#include "client/async/async_exec.h"
#include "client/async/awaitable.h"
#include "client/client.h"
#include "client/results/result_value.h"

namespace py = pybind11;

// A timeout of 0 means no deadline, so the Awaitable then waits for the value alone. The action
// holds op, which keeps the operation alive for as long as the deadline could still ask it for
// timeout_result().
void Client::set_timeout(Awaitable* awaitable, const boost::shared_ptr<AsyncExec>& op) {
    if (op->ctx.timeout == 0) return;
    awaitable->set_deadline(op->ctx.timeout, [op] { return op->timeout_result(); });
}

// Both refusals deliver before op->start() gives the value the Awaitable is built from, so no
// completion is needed to end such a request.
Awaitable* Client::await_run(const boost::shared_ptr<AsyncExec>& op, const std::function<void(ResultCallback)>& send) {
    if (is_logined() == 0) {
        op->ctx.result->errorno = kNotLoggedIn;
        op->ctx.result->errormsg = kNotLoggedInMessage;
        op->deliver_result();
    } else {
        send(AwaiterCompletion(op));
        // Refused by the builder: nothing was sent.
        if (!op->ctx.sent) op->deliver_result();
    }
    auto awaitable = std::make_unique<Awaitable>(op->start());
    set_timeout(awaitable.get(), op);
    // Set before the pointer is handed out, since a task may be cancelled as soon as it awaits.
    awaitable->set_cancel([op] { op->abandon(); });
    // Until here the unique_ptr frees the Awaitable if a setter throws; from here the caller owns
    // it.
    return awaitable.release();
}

Awaitable* Client::async_exec(const std::string& code, const std::string& service, int timeout, int bgrun,
                              const std::string& stock, const std::string& cycle, const py::object& time,
                              const py::object& rate, const py::object& rateday, int nday,
                              const py::object& precision, const py::object& reportmode,
                              const py::object& emptymode, const py::object& viewpoint,
                              const std::string& resultname) {
    auto op = boost::make_shared<AsyncExec>(this);
    // Must exist before await_run, which writes the not-logged-in error through it.
    op->ctx.result = std::make_shared<VRResultValue>();
    // Capturing by reference is sound because await_run calls send before it returns and does not
    // keep it.
    return await_run(op, [&](ResultCallback callback) {
        exec_impl(op->ctx, code, service, timeout, bgrun, stock, cycle, time, rate, rateday, nday, precision,
                  reportmode, emptymode, viewpoint, resultname, std::move(callback));
    });
}
