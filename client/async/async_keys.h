// The asynchronous admin command and stored-key requests. Each operation
// remembers its request id; its completion posts the forget packet of a
// reply that arrived, turns the completed request into the Python value the
// synchronous twin would return (the reply text of admin; the decoders'
// lists of the key requests) and delivers it. None can be cancelled through
// the task table (cancel() is 0); an awaiter that gives up, or a deadline
// that passes, cancels the request on the server.
//
// Threads: completions run on whatever thread completes the request (an io
// thread, the HTTP session's pull or push thread, or the cancelling thread
// inline) and attach to Python for the value; they never throw. After the
// Client has gone (bye) they touch nothing of it. Operations are always
// held by boost::shared_ptr.
#pragma once

#include <pybind11/pybind11.h>

#include "client/async/async_op.h"
#include "net/client_result.h"
#include "runtime/vrq_api.h"

class VRQ_LOCAL AsyncReplyOp : public AsyncOp {
public:
    using AsyncOp::AsyncOp;

    // The completion: never throws; an error while making the value is
    // delivered in its place.
    virtual void handle_result(void* connection, Result* result);
    // The deadline's action of the key requests: cancels the request and
    // returns [-3, "timeout"]. Attached thread state.
    pybind11::object timeout_list();

    // Written by the send; 0 until then.
    int vid = 0;

protected:
    // The value of a completed request. Attached thread state; may throw.
    virtual pybind11::object decode(Result& result) = 0;
    void cancel_pending() override;
};

// The server's text, as admin returns it; "" for a lost connection.
class VRQ_LOCAL AsyncAdmin : public AsyncReplyOp {
public:
    using AsyncReplyOp::AsyncReplyOp;

protected:
    pybind11::object decode(Result& result) override;
};

class VRQ_LOCAL AsyncDownloadList : public AsyncReplyOp {
public:
    using AsyncReplyOp::AsyncReplyOp;

protected:
    pybind11::object decode(Result& result) override;
};

class VRQ_LOCAL AsyncDownload : public AsyncReplyOp {
public:
    using AsyncReplyOp::AsyncReplyOp;

protected:
    pybind11::object decode(Result& result) override;
};

class VRQ_LOCAL AsyncUpload : public AsyncReplyOp {
public:
    using AsyncReplyOp::AsyncReplyOp;

protected:
    pybind11::object decode(Result& result) override;
};

class VRQ_LOCAL AsyncRemove : public AsyncReplyOp {
public:
    using AsyncReplyOp::AsyncReplyOp;

protected:
    pybind11::object decode(Result& result) override;
};
