#include "client/async/async_exec.h"

#include <boost/asio/post.hpp>

#include "client/convert/signal_poll.h"
#include "client/network_threads.h"
#include "client/python_detach.h"
#include "client/results/result_value.h"

namespace py = pybind11;

namespace {

constexpr int32_t kTimeoutError = -3;
constexpr const char* kTimeoutMessage = "timeout";

}  // namespace

int AsyncExec::cancel() {
    if (done.load()) return 0;
    auto self = boost::static_pointer_cast<AsyncExec>(shared_from_this());
    // Once posted the cancel is under way: reading the flag again would see
    // the completion that the cancel itself causes when a network thread
    // runs it first, and report a successful cancel as none.
    boost::asio::post(NetworkContext(), [self] { self->cancel_vid(self->ctx.vid); });
    return 1;
}

void AsyncExec::cancel_pending() { cancel_vid(ctx.vid); }

void AsyncExec::handle_result(void*, Result* result) {
    py::object value;
    try {
        if (ctx.after == AfterReply::keep) {
            // The HTTP session leaves the forget to the request.
            auto self = boost::static_pointer_cast<AsyncExec>(shared_from_this());
            const int vid = result->vid;
            boost::asio::post(NetworkContext(), [self, vid] { self->remove_vid(vid); });
        }
        {
            std::lock_guard<ForkSafeMutex> lock(result_mutex);
            // A result handed out as timed out stays as it was handed out.
            if (!timed_out) {
                // A Ctrl-C while the reply is read would end the request
                // with KeyboardInterrupt as its value, and the reply would
                // be gone: the reading does not look at the signals; the
                // delivery does, once the value is in place.
                stm::SignalsHeldOff held_off;
                Client::decode_result(ctx.bgrun, ctx.result.get(), ctx.state, *result);
                decoded(*ctx.result);
            }
        }
        py::gil_scoped_acquire attached;
        value = py::cast(ctx.result);
    } catch (...) {
        py::gil_scoped_acquire attached;
        fail(std::current_exception());
        return;
    }
    py::gil_scoped_acquire attached;
    complete_then_look_at_signals(std::move(value));
}

void AsyncExec::deliver_result() {
    py::gil_scoped_acquire attached;
    try {
        complete(py::cast(ctx.result));
    } catch (...) {
        fail(std::current_exception());
    }
}

py::object AsyncExec::timeout_result() {
    {
        DetachedFromPython detached;
        // A request still pending completes here, as cancelled, before the
        // result is marked; a connection stalled in mid-packet is closed.
        {
            std::lock_guard<ForkSafeMutex> lock(client_mutex);
            if (client != nullptr) client->expire_vid(ctx.vid, ctx.timeout);
        }
        std::lock_guard<ForkSafeMutex> lock(result_mutex);
        timed_out = true;
        ctx.result->errorno = kTimeoutError;
        ctx.result->errormsg = kTimeoutMessage;
    }
    return py::cast(ctx.result);
}
