// The synchronous road of a request after its send: the wait, the cancel
// of a request that timed out, the forget packet after a reply, and the
// decoding of the reply into the result.
#include <chrono>
#include <optional>
#include <utility>

#include <pybind11/pybind11.h>

#include "client/blocking_wait.h"
#include "client/client.h"
#include "client/http/push_bounds.h"
#include "client/python_detach.h"
#include "client/requests/request_checks.h"
#include "client/results/result_value.h"
#include "net/client_messages.h"
#include "runtime/guards.h"

namespace py = pybind11;

namespace {

constexpr int32_t kRoundTripTimedOut = -3;
constexpr const char* kTimedOutMessage = "timeout.";

// How the push of a request under `pushed` ended its wait before it began.
std::optional<WaitEnd> PushEnded(const PushBounds* pushed) {
    if (pushed == nullptr) return std::nullopt;
    switch (pushed->cut()) {
        case PushBounds::Cut::timed_out: return WaitEnd::expired;
        case PushBounds::Cut::interrupted: return WaitEnd::interrupted;
        default: return std::nullopt;
    }
}

}  // namespace

void RaiseIfInterrupted() {
    if (PyThreadState_GetUnchecked() != nullptr && PyErr_Occurred() != nullptr) throw py::error_already_set();
}

template <class Reply>
Client::ReplyEnd Client::await_reply(Reply& pending, int vid, int timeout, Result* reply, AfterReply after,
                                     const PushBounds* pushed) {
    const bool forget = after == AfterReply::keep;
    std::optional<WaitClock::time_point> deadline;
    if (pushed != nullptr)
        deadline = pushed->deadline();
    else if (timeout != 0)
        deadline = DeadlineIn(std::chrono::milliseconds(timeout));
    const std::optional<WaitEnd> push_end = PushEnded(pushed);
    const WaitEnd end = push_end ? *push_end : WaitInSteps(pending, deadline);
    switch (end) {
        case WaitEnd::ready:
            break;
        case WaitEnd::expired:
            expire_vid(vid, timeout);
            // A reply that came in between found the cancel too late; the
            // server still gets told to forget it.
            if (forget && ReplyReady(pending) && TakeResult(pending).state == kResultNormal)
                remove_vid(vid);
            return ReplyEnd::timed_out;
        case WaitEnd::interrupted:
            cancel_vid(vid);
            RaiseIfInterrupted();
            // The handler's exception was taken meanwhile: nothing to raise,
            // and the request is gone all the same.
            *reply = Result();
            reply->vid = vid;
            reply->state = kResultIgnored;
            return ReplyEnd::replied;
        case WaitEnd::stopped:
        case WaitEnd::inherited:
            // Nothing can answer any more: as if the connection had failed.
            // A forked child leaves the request it inherited to the parent.
            if (end == WaitEnd::stopped) cancel_vid(vid);
            *reply = Result();
            reply->vid = vid;
            reply->error = kResultConnectionFailed;
            return ReplyEnd::stopped;
    }
    *reply = TakeResult(pending);
    if (forget) remove_vid(vid);
    return ReplyEnd::replied;
}

template Client::ReplyEnd Client::await_reply(std::future<Result>&, int, int, Result*, AfterReply, const PushBounds*);
template Client::ReplyEnd Client::await_reply(ReplySlot&, int, int, Result*, AfterReply, const PushBounds*);

void Client::finish_request(Context& context) {
    VRResultValue& result = *context.result;
    Result reply;
    ReplyEnd end;
    bool filled = false;
    {
        // Build, send, wait and forget touch no Python object: one switch
        // for all.
        // Over TCP the connection sends the forget packet after the reply,
        // with this thread's next request when that follows soon.
        DetachedFromPython detached;
        if (context.build_later) {
            context.unsent = context.build_later();
            context.build_later = nullptr;
            if (context.unsent->refusal != nullptr) {
                RefuseRequest(result, context.unsent->refusal);
                return;
            }
        }
        PushBounds bounds(context.timeout, true);
        if (context.unsent) {
            send_now(context, *context.unsent, ResultCallback(), http_mode() ? AfterReply::keep : AfterReply::forget);
            context.unsent.reset();
        }
        end = await_reply(*context.reply, context.vid, context.timeout, &reply, context.after, &bounds);
        // The usual reply is read here too; one that needs Python is read
        // below.
        filled = end == ReplyEnd::replied && context.bgrun == 0 &&
                 result.FillFromPlainReply(reply.error, reply.state, reply.data);
    }
    RaiseIfInterrupted();
    switch (end) {
        case ReplyEnd::replied:
            break;
        case ReplyEnd::timed_out:
            result.errorno = kRoundTripTimedOut;
            result.errormsg = kTimedOutMessage;
            return;
        case ReplyEnd::stopped:
            result.errorno = kResultConnectionFailed;
            result.errormsg = kInterruptedMessage;
            return;
    }
    if (!filled) decode_result(context.bgrun, &result, context.state, reply);
}

int Client::decode_result(int bgrun, VRResultValue* result, VRQ_State*, Result& reply) {
    if (bgrun == 0) {
        py::gil_scoped_acquire attached;
        result->FillFromReply(reply.error, reply.state, std::move(reply.data));
        return 1;
    }
    // A background run answers with a plain envelope and keeps no value. A
    // connection lost before the reply, or a request cancelled meanwhile,
    // has no envelope to read.
    if (reply.data.empty() && (reply.error != 0 || reply.state == kResultIgnored)) {
        result->errorno = reply.error;
        result->state = reply.state;
        if (reply.error != 0) result->errormsg = kInterruptedMessage;
        return 1;
    }
    int errorno = 0;
    char* errormsg = nullptr;
    if (!c_vrqDecodeProtocolReturnError(reply.data.data(), static_cast<int>(reply.data.size()), &errorno,
                                        &errormsg)) {
        result->errorno = kUndecodableReply;
        result->errormsg = kUndecodableReplyMessage;
        return 1;
    }
    GuardFree free_message(errormsg);
    result->errorno = errorno;
    if (errormsg != nullptr) result->errormsg = errormsg;
    return 1;
}
