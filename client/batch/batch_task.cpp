/*
 * Holds a counted reference to a client's Python object for each task, dropped by the destructor
 * or earlier by release(), and guards the task's key with a lock of its own.
 */
#include "client/batch/batch_task.h"

#include <utility>

namespace py = pybind11;

ClientRef::ClientRef(py::object owner, Client& client) : owner_(owner.release().ptr()), client_(&client) {}

ClientRef::~ClientRef() {
    // Null after release(): the reference is already gone, and Python need not be entered.
    if (owner_ == nullptr) return;
    py::gil_scoped_acquire attached;
    Py_DECREF(owner_);
}

int ClientRef::visit(visitproc visit, void* arg) const noexcept {
    Py_VISIT(owner_);
    return 0;
}

void ClientRef::release() {
    client_ = nullptr;
    Py_CLEAR(owner_);
}

Task::Task(py::object client_owner, Client& client, RunRequest request, int kind, std::string key)
    : client_(std::move(client_owner), client), request_(std::move(request)), kind_(kind), key_(std::move(key)) {}

std::string Task::key(const std::string& replacement) {
    MutexLock lock(key_lock_);
    if (!replacement.empty()) key_ = replacement;
    return key_;
}

std::string Task::key() const {
    MutexLock lock(key_lock_);
    return key_;
}
