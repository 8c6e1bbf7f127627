// The Client's view of its connection (the TCP connection, or the HTTP
// session): state queries, logout, the test disconnect, the destructor,
// and the Client's part in a forked child.
#include <new>

#include <boost/smart_ptr/shared_ptr.hpp>

#include "client/async/async_op.h"
#include "client/client.h"
#include "client/http/http_context.h"
#include "client/py_client.h"
#include "client/python_detach.h"
#include "client/server_requests/server_requests.h"

namespace {

bool IsOpen(const PyClient& c) { return !c.is_closed(); }
bool IsLoggedIn(const PyClient& c) { return c.logined != 0; }
void ClearLogin(PyClient& c) { c.logined = 0; }
void CloseUnlessClosed(PyClient& c) {
    if (!c.is_closed()) c.close();
}

}  // namespace

boost::shared_ptr<PyClient> Client::connection() const {
    return boost::atomic_load(&conn);
}

std::shared_ptr<HttpContext> Client::http_session() {
    auto lock = LockDetached(state_mutex);
    return http_context;
}

int32_t Client::is_logined() {
    if (http_mode()) {
        const auto s = http_session();
        return s && IsOpen(*s) && IsLoggedIn(*s) ? 1 : 0;
    }
    const auto c = connection();
    return c && IsOpen(*c) && IsLoggedIn(*c) ? 1 : 0;
}

int32_t Client::is_closed() {
    // A session exists only once logged in, so it is closed when not logged
    // in.
    if (http_mode()) return is_logined() ? 0 : 1;
    const auto c = connection();
    return c && IsOpen(*c) ? 0 : 1;
}

int32_t Client::logout() {
    // A login under way, whatever thread makes it, ends logged out: the
    // signal handler its own wait runs may be the caller.
    login_under_way.logout();
    if (http_mode()) {
        http_close();
        return 0;
    }
    const auto c = boost::atomic_exchange(&conn, boost::shared_ptr<PyClient>());
    if (!c) return 0;
    DetachedFromPython detached;
    ClearLogin(*c);
    CloseUnlessClosed(*c);
    return 0;
}

void Client::TEST_disconnect() {
    if (http_mode()) http_close();
    const auto c = connection();
    if (!c) return;
    DetachedFromPython detached;
    CloseUnlessClosed(*c);
}

Client::~Client() {
    if (http_mode()) http_close();
    if (const auto c = connection()) {
        DetachedFromPython detached;
        CloseUnlessClosed(*c);
    }
    // After the connection: a procedure still waiting for one of its
    // requests is woken by the close. The desk joins a worker that runs no
    // more Python; a procedure in progress may be waiting for this very
    // thread, so its worker finishes and leaves on its own. From here on
    // nothing is sent for the server's requests.
    server_requests_->close();
    server_requests_->release_callback();
    // The operations are detached from this Client, then dropped attached:
    // their destruction releases Python objects. bye() waits for an
    // operation that is forwarding to this Client, and an operation leaving
    // the table forwards while it waits for the table's lock, so bye() runs
    // outside that lock.
    decltype(async_ops) dropped;
    {
        DetachedFromPython detached;
        {
            std::lock_guard<ForkSafeMutex> lock(async_ops_mutex);
            dropped.swap(async_ops);
        }
        for (const auto& entry : dropped) entry.second->bye();
    }
}
