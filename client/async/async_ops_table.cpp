// The Client's table of asynchronous operations. The table's lock is never
// waited for attached to Python, nothing under it calls into Python, and
// operations leave the table's lock before they are dropped: dropping the
// last reference releases Python objects.
#include <utility>
#include <vector>

#include "client/async/async_op.h"
#include "client/client.h"
#include "client/python_detach.h"

namespace py = pybind11;

namespace {

using OpRef = boost::shared_ptr<AsyncOp>;

void ReleaseKeptOp(PyObject* capsule) {
    delete static_cast<OpRef*>(PyCapsule_GetContext(capsule));
}

// A capsule without a name whose pointer is the key; its context keeps the
// operation alive.
py::object KeyCapsule(const OpRef& op) {
    auto kept = std::make_unique<OpRef>(op);
    PyObject* capsule = PyCapsule_New(op.get(), nullptr, &ReleaseKeptOp);
    if (capsule == nullptr) throw py::error_already_set();
    if (PyCapsule_SetContext(capsule, kept.get()) != 0) {
        Py_DECREF(capsule);
        throw py::error_already_set();
    }
    kept.release();
    return py::reinterpret_steal<py::object>(capsule);
}

}  // namespace

void Client::add_async_op(OpRef op) {
    std::vector<OpRef> completed;
    {
        auto lock = LockDetached(async_ops_mutex);
        // Swept once the table has doubled since the last sweep, so that a
        // Client with many operations in flight adds each at a constant
        // cost.
        if (async_ops.size() >= 2 * async_ops_swept) {
            for (auto it = async_ops.begin(); it != async_ops.end();) {
                // Only the table holds it: no completion, posted handler,
                // deadline or key can reach it any more, so it never needs
                // a bye() from this Client.
                if (it->second->done.load() && it->second.use_count() == 1) {
                    completed.push_back(std::move(it->second));
                    it = async_ops.erase(it);
                } else {
                    ++it;
                }
            }
            async_ops_swept = async_ops.size();
        }
        AsyncOp* key = op.get();
        async_ops[key] = std::move(op);
    }
}

void Client::remove_async_op(AsyncOp* op) {
    OpRef removed;
    DetachedFromPython detached;
    std::lock_guard<ForkSafeMutex> lock(async_ops_mutex);
    const auto found = async_ops.find(op);
    if (found == async_ops.end()) return;
    removed = std::move(found->second);
    async_ops.erase(found);
}

py::list Client::task_list() {
    std::vector<OpRef> pending;
    {
        DetachedFromPython detached;
        std::lock_guard<ForkSafeMutex> lock(async_ops_mutex);
        for (const auto& [key, op] : async_ops) {
            if (!op->done.load()) pending.push_back(op);
        }
    }
    py::list keys;
    for (const OpRef& op : pending) keys.append(KeyCapsule(op));
    return keys;
}

py::int_ Client::task_cancel(void* key) {
    int cancelled = 0;
    {
        DetachedFromPython detached;
        std::lock_guard<ForkSafeMutex> lock(async_ops_mutex);
        const auto found = async_ops.find(static_cast<AsyncOp*>(key));
        if (found != async_ops.end()) cancelled = found->second->cancel();
    }
    return py::int_(cancelled);
}
