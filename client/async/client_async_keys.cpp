// The asynchronous forms of admin and of the stored-key requests. Each
// sends what its synchronous twin sends, with a completion, and returns an
// Awaitable at once (over HTTP the push goes out on the session's own
// threads, under the request's timeout); a client that is not logged in
// sends nothing and the Awaitable is ready with the value for that case.
#include <memory>
#include <string>
#include <utility>

#include <boost/make_shared.hpp>

#include "client/requests/admin_request.h"
#include "client/async/async_keys.h"
#include "client/async/await_wakeup.h"
#include "client/async/awaitable.h"
#include "client/client.h"
#include "client/convert/py_text.h"
#include "client/http/push_bounds.h"
#include "client/requests/key_requests.h"
#include "client/python_detach.h"
#include "client/results/result_value.h"

namespace py = pybind11;

namespace {

// The completion of op, holding it until it has run or been dropped. It
// makes the Python value: after the connection's lock, and elsewhere when
// the thread holds another lock of the module.
template <class Op>
ResultCallback CompletionOf(const boost::shared_ptr<Op>& op) {
    return AfterLockCallback{[op](VRClientConnection*, Result* result) {
        RunOutsideLocks([op, reply = std::move(*result)]() mutable { op->handle_result(nullptr, &reply); });
    }};
}

// Refused before sending (the request did not encode): delivered at once.
void DeliverIfNotSent(AsyncReplyOp& op, const std::future<Result>& reply) {
    if (!reply.valid()) op.complete(KeyFailure(kRefusedRequest, kNotEncodedMessage));
}

// Enters the operation in the table and wraps its value for Python; an
// awaiter that gives up cancels the request.
std::unique_ptr<Awaitable> AwaitableOf(const boost::shared_ptr<AsyncReplyOp>& op) {
    auto awaitable = std::make_unique<Awaitable>(op->start());
    awaitable->set_cancel([op] { op->abandon(); });
    return awaitable;
}

}  // namespace

void Client::set_download_timeout(Awaitable* awaitable, const boost::shared_ptr<AsyncReplyOp>& op, int timeout) {
    if (timeout == 0) return;
    awaitable->set_deadline(timeout, [op] { return op->timeout_list(); });
}

Awaitable* Client::async_admin(const std::string& command) {
    CheckAdminCommand(command);
    auto op = boost::make_shared<AsyncAdmin>(this);
    if (is_logined() == 0) {
        op->complete(py::str("not login"));
    } else {
        const std::string text = util::UTF8ToGBK(command);
        DetachedFromPython detached;
        const PushBounds awaited(PushBounds::Awaited{}, 0);
        // Compressed, unlike the synchronous admin; the terminating NUL goes
        // along.
        send_zip_impl(kAdminType, text.c_str(), text.size() + 1, nullptr, &op->vid, CompletionOf(op));
    }
    return AwaitableOf(op).release();
}

Awaitable* Client::async_download_list(int type, int timeout) {
    auto op = boost::make_shared<AsyncDownloadList>(this);
    if (is_logined() == 0) {
        op->complete(py::str(kKeyNotLoggedInMessage));
    } else {
        std::future<Result> reply;
        {
            DetachedFromPython detached;
            const PushBounds awaited(PushBounds::Awaited{}, timeout);
            reply = send_download_list(type, &op->vid, CompletionOf(op));
        }
        DeliverIfNotSent(*op, reply);
    }
    auto awaitable = AwaitableOf(op);
    set_download_timeout(awaitable.get(), op, timeout);
    return awaitable.release();
}

Awaitable* Client::async_download(int type, const std::string& key, int crc, int timeout) {
    auto op = boost::make_shared<AsyncDownload>(this);
    if (is_logined() == 0) {
        op->complete(py::str(kKeyNotLoggedInMessage));
    } else {
        std::future<Result> reply;
        {
            DetachedFromPython detached;
            const PushBounds awaited(PushBounds::Awaited{}, timeout);
            reply = send_download(type, key, crc, &op->vid, CompletionOf(op));
        }
        DeliverIfNotSent(*op, reply);
    }
    auto awaitable = AwaitableOf(op);
    set_download_timeout(awaitable.get(), op, timeout);
    return awaitable.release();
}

Awaitable* Client::async_upload(int type, const std::string& key, const py::object& data, int timeout) {
    auto op = boost::make_shared<AsyncUpload>(this);
    if (is_logined() == 0) {
        op->complete(KeyFailure(kKeyNotLoggedIn, kKeyNotLoggedInMessage));
    } else if (IsReservedKeyType(type)) {
        op->complete(KeyFailure(type, kReservedKeyTypeMessage));
    } else {
        const PushBounds awaited(PushBounds::Awaited{}, timeout);
        DeliverIfNotSent(*op, send_upload(type, key, data, &op->vid, CompletionOf(op)));
    }
    auto awaitable = AwaitableOf(op);
    set_download_timeout(awaitable.get(), op, timeout);
    return awaitable.release();
}

Awaitable* Client::async_remove(int type, const std::string& key, int timeout) {
    auto op = boost::make_shared<AsyncRemove>(this);
    if (is_logined() == 0) {
        op->complete(KeyFailure(kKeyNotLoggedIn, kKeyNotLoggedInMessage));
    } else {
        const PushBounds awaited(PushBounds::Awaited{}, timeout);
        DeliverIfNotSent(*op, send_remove(type, key, &op->vid, CompletionOf(op)));
    }
    auto awaitable = AwaitableOf(op);
    set_download_timeout(awaitable.get(), op, timeout);
    return awaitable.release();
}
