#include "client/async/async_logout.h"

#include <boost/make_shared.hpp>

#include <memory>

#include "client/async/awaitable.h"
#include "client/client.h"

namespace py = pybind11;

OpFuture AsyncLogout::start() {
    Client* owner = nullptr;
    {
        std::lock_guard<ForkSafeMutex> lock(client_mutex);
        owner = client;
    }
    // start() runs inside the owner's own request method, so the owner
    // outlives this call.
    if (owner != nullptr) owner->logout();
    complete(py::int_(0));
    attach();
    return take_future();
}

Awaitable* Client::async_logout() {
    auto op = boost::make_shared<AsyncLogout>(this);
    return std::make_unique<Awaitable>(op->start()).release();
}
