/*
 * Carries the outcome of an asynchronous request from the thread that completes it to the Python
 * awaiter. start() registers the operation with its Client and hands out a future that shares
 * value_ and wakeup_. A completion then sets done, fills the value and fires the wakeup, in that
 * order. Forgetting, cancelling and leaving reach the Client under client_mutex and do nothing
 * once bye() has cleared the pointer.
 */
#include "client/async/async_op.h"

#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "client/client.h"
#include "client/convert/python_signals.h"
#include "client/io_thread_python.h"
#include "client/python_detach.h"

namespace py = pybind11;

AsyncOp::~AsyncOp() {
    // The value is a Python reference; a value never put in becomes the
    // broken-promise error, and waking the awaiter touches Python objects.
    const auto release = [this] {
        {
            const std::shared_ptr<OpValue> released = std::move(value_);
            released->abandon();
        }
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
    new std::shared_ptr<OpValue>(std::move(value_));
}

OpFuture AsyncOp::start() {
    attach();
    return take_future();
}

OpFuture AsyncOp::take_future() {
    // The flag is set even as it is tested, so a second call throws instead of handing out another
    // future.
    if (std::exchange(value_taken_, true)) throw std::future_error(std::future_errc::future_already_retrieved);
    return OpFuture{value_, wakeup_};
}

void AsyncOp::attach() {
    Client* owner = nullptr;
    {
        std::lock_guard<ForkSafeMutex> lock(client_mutex);
        owner = client;
    }
    // attach() runs inside the owner's own request method, so the owner
    // outlives this call.
    if (owner != nullptr) owner->add_async_op(shared_from_this());
}

void AsyncOp::bye() {
    // Waits for a call into the Client that another thread is making under this lock.
    std::lock_guard<ForkSafeMutex> lock(client_mutex);
    client = nullptr;
}

void AsyncOp::remove_vid(int vid) {
    std::lock_guard<ForkSafeMutex> lock(client_mutex);
    if (client != nullptr) client->remove_vid(vid);
}

void AsyncOp::cancel_vid(int vid) {
    std::lock_guard<ForkSafeMutex> lock(client_mutex);
    if (client != nullptr) client->cancel_vid(vid);
}

int AsyncOp::cancel() { return 0; }

void AsyncOp::abandon() {
    // Keeps the operation alive after leave() has taken it off the Client's list.
    const boost::shared_ptr<AsyncOp> self = shared_from_this();
    // The cancel can run the completion inline, which attaches to Python by itself.
    DetachedFromPython detached;
    if (!done.load()) cancel_pending();
    leave();
}

void AsyncOp::cancel_pending() {}

void AsyncOp::leave() {
    std::lock_guard<ForkSafeMutex> lock(client_mutex);
    if (client != nullptr) client->remove_async_op(this);
}

void AsyncOp::complete(py::object value) {
    done.store(true);
    value_->set_value(std::move(value));  // the first completion wins
    wakeup_->fire();
}

void AsyncOp::complete_then_look_at_signals(py::object value) {
    done.store(true);
    value_->set_value(std::move(value));
    // Taking the exception here clears Python's error indicator, so the wakeup runs without a
    // pending error.
    std::optional<py::error_already_set> raised;
    if (RunSignalHandlers()) raised.emplace();
    wakeup_->fire();
    if (raised) throw std::move(*raised);
}

void AsyncOp::fail(std::exception_ptr error) {
    done.store(true);
    value_->set_error(std::move(error));
    wakeup_->fire();
}
