#include "client/async/async_op.h"

#include <memory>
#include <utility>

#include "client/client.h"
#include "client/io_thread_python.h"
#include "client/python_detach.h"

namespace py = pybind11;

AsyncOp::~AsyncOp() {
    // A value in the promise's shared state is a Python reference; an
    // unfulfilled promise breaks here, which touches no Python object, but
    // waking its awaiter does.
    const auto release = [this] {
        { std::promise<py::object> released(std::move(promise)); }
        wakeup_->fire();
    };
    if (PyThreadState_GetUnchecked() != nullptr) {
        release();
        return;
    }
    if (Py_IsInitialized() && !Py_IsFinalizing()) {
        KeepThreadStateOfForeignThread();
        py::gil_scoped_acquire attached;
        release();
        return;
    }
    // After the interpreter has gone the reference cannot be dropped.
    new std::promise<py::object>(std::move(promise));
}

OpFuture AsyncOp::start() {
    attach();
    return take_future();
}

OpFuture AsyncOp::take_future() { return OpFuture(promise.get_future(), wakeup_); }

void AsyncOp::attach() {
    Client* owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(client_mutex);
        owner = client;
    }
    // attach() runs inside the owner's own request method, so the owner
    // outlives this call.
    if (owner != nullptr) owner->add_async_op(shared_from_this());
}

void AsyncOp::bye() {
    std::lock_guard<std::mutex> lock(client_mutex);
    client = nullptr;
}

void AsyncOp::remove_vid(int vid) {
    std::lock_guard<std::mutex> lock(client_mutex);
    if (client != nullptr) client->remove_vid(vid);
}

void AsyncOp::cancel_vid(int vid) {
    std::lock_guard<std::mutex> lock(client_mutex);
    if (client != nullptr) client->cancel_vid(vid);
}

int AsyncOp::cancel() { return 0; }

void AsyncOp::abandon() {
    const boost::shared_ptr<AsyncOp> self = shared_from_this();
    DetachedFromPython detached;
    if (!done.load()) cancel_pending();
    leave();
}

void AsyncOp::cancel_pending() {}

void AsyncOp::leave() {
    std::lock_guard<std::mutex> lock(client_mutex);
    if (client != nullptr) client->remove_async_op(this);
}

void AsyncOp::complete(py::object value) {
    done.store(true);
    try {
        promise.set_value(std::move(value));
    } catch (const std::future_error&) {
        // Completed already.
    }
    wakeup_->fire();
}

void AsyncOp::fail(std::exception_ptr error) {
    done.store(true);
    try {
        promise.set_exception(std::move(error));
    } catch (const std::future_error&) {
    }
    wakeup_->fire();
}
