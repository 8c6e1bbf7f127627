// Task: one request of a batch (Python class Task). It holds the request
// body, built once and sent again as it stands whenever the batch resends
// it, the client that sends it, the request id of its latest sending, and
// the caller's key. The batch's queues and every Python Task object share
// it; it keeps its Client's Python object alive, so the client outlives
// every task that uses it.
//
// Threads: id() and key() from any Python thread; the rest belongs to the
// batch and is used under the batch's lock. A Task may be released on any
// thread: the reference to the client is dropped attached to Python.
//
// The cycle collector sees the reference to the client through whoever
// answers for the task: the batch while the task is in one of its queues,
// else the Python Task object when it is the task's only owner (see
// module/batch_classes.cpp).
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "client/initialised_only.h"
#include "client/py_mutex_lock.h"
#include "client/requests/run_request.h"

class Client;

// A Client held through its Python object.
class ClientRef {
public:
    // owner must be the Python object of client.
    ClientRef(pybind11::object owner, Client& client);
    ~ClientRef();
    ClientRef(const ClientRef&) = delete;
    ClientRef& operator=(const ClientRef&) = delete;

    Client& get() const { return *client_; }

    // Visits the Client's Python object for the cycle collector; attached
    // changes only, no lock.
    int visit(visitproc visit, void* arg) const noexcept;
    // Lets go of the Client; nothing may ask for it afterwards. Attached.
    void release();

private:
    PyObject* owner_;
    Client* client_;
};

class Task {
public:
    // kind 0 for exec and call, 1 for query (its result gets the query hints).
    Task(pybind11::object client_owner, Client& client, RunRequest request, int kind, std::string key);

    Client& client() const { return client_.get(); }
    const RunRequest& request() const { return request_; }
    int kind() const { return kind_; }

    // The request id of the latest sending; 0 until the first.
    int32_t id() const { return id_.load(); }
    void set_id(int32_t id) { id_.store(id); }
    // A non-empty text replaces the key; the key after that.
    std::string key(const std::string& replacement);
    std::string key() const;

    // The failed attempts so far (batch's lock).
    int failures = 0;

    // The reference to the client, for the cycle collector (see above):
    // visited by the one that answers for it, and let go of by an owner
    // that is the task's last, after which the task is never sent.
    int visit_references(visitproc visit, void* arg) const noexcept { return client_.visit(visit, arg); }
    void release_references() { client_.release(); }

private:
    ClientRef client_;
    RunRequest request_;
    int kind_;
    std::atomic<int32_t> id_{0};
    mutable ForkSafePyMutex key_lock_;
    std::string key_;
};

PYVRQ_INITIALISED_ONLY(Task);
