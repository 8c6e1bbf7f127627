#include "client/async/async_login.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include <memory>
#include <utility>

#include "client/async/await_wakeup.h"
#include "client/async/awaitable.h"
#include "client/client.h"
#include "client/connect_time_limit.h"
#include "client/convert/py_text.h"
#include "client/http/http_sessions.h"
#include "client/io_thread_python.h"
#include "client/login_reply.h"
#include "client/login_under_way.h"
#include "client/network_threads.h"
#include "client/python_detach.h"

namespace py = pybind11;

namespace {

constexpr int32_t kAsyncNotConnected = -1;
constexpr const char* kDisconnectedMessage = "disconnected.";

// The connection a reply came on, as the Client holds connections. The
// network code keeps it alive during the call.
boost::shared_ptr<PyClient> Held(VRClientConnection* connection) {
    std::shared_ptr<Connection> owner = connection->shared_from_this();
    return boost::shared_ptr<PyClient>(static_cast<PyClient*>(connection),
                                       [owner = std::move(owner)](PyClient*) mutable { owner.reset(); });
}

}  // namespace

AsyncLogin::AsyncLogin(Client* owner) : AsyncOp(owner), limit_(NetworkContext()) {}

OpFuture AsyncLogin::start() {
    attach();
    checkLogined(true);
    return take_future();
}

void AsyncLogin::checkLogined(bool reconnect) {
    Client* owner = nullptr;
    {
        std::lock_guard<ForkSafeMutex> lock(client_mutex);
        owner = client;
    }
    // Runs inside the owner's own request method, so the owner outlives
    // this call.
    if (owner == nullptr) {
        settle();
        set_result(0);
        return;
    }
    if (owner->http_mode()) {
        settle();
        login_over_http(owner);
        return;
    }
    if (const auto current = boost::atomic_load(&owner->conn); current && current->logined != 0) {
        if (!current->is_closed()) {
            settle();
            set_result(1);
            return;
        }
        if (!reconnect) {
            settle();
            owner->set_last_error(kAsyncNotConnected, kDisconnectedMessage);
            set_result(0);
            return;
        }
    }
    began_ = owner->login_under_way.logouts();
    owner->set_last_error(0, "");
    const VRClientConfig settings = *owner;
    auto self = boost::static_pointer_cast<AsyncLogin>(shared_from_this());
    DetachedFromPython detached;
    try {
        auto fresh = MakePyClient(owner, settings);
        arm_limit(fresh, Phase::connecting);
        connect(std::move(fresh), std::move(self));
    } catch (...) {
        // Out of memory before the chain started: the caller hears of it,
        // and the operation is not left pending.
        if (settle()) set_result(0);
        throw;
    }
}

void AsyncLogin::login_over_http(Client* owner) {
    // A reference of the Client's Python object, so that the Client outlives
    // the login; the login thread drops it once it has delivered.
    PyObject* held = py::cast(owner, py::return_value_policy::reference).release().ptr();
    auto self = boost::static_pointer_cast<AsyncLogin>(shared_from_this());
    // A logout from here on ends the login, though its thread may not have
    // begun it yet.
    const std::uint64_t began = owner->login_under_way.logouts();
    const bool started = RunHttpLoginThread([self, owner, held, began] {
        // A failure keeps the reason the check recorded, as the synchronous
        // login does.
        const int logged_in = owner->HttpCheckLogined(1, began) != 0 ? 1 : 0;
        // A thread state of this thread's own, gone before the thread leaves.
        py::gil_scoped_acquire attached;
        self->set_result(logged_in);
        Py_DECREF(held);
    });
    if (started) return;
    owner->set_last_error(kAsyncNotConnected, "network threads stopped.");
    set_result(0);
    Py_DECREF(held);
}

void AsyncLogin::handle_connect_error(const boost::system::error_code& error, const boost::shared_ptr<AsyncLogin>&) {
    if (!settle()) return;
    // As the synchronous connect records it.
    if (error.value() == 0) {
        record(kAsyncNotConnected, "connect error");
    } else {
        record(error.value(), util::to_utf8(error.message()));
    }
    set_result(0);
}

void AsyncLogin::handle_connected(const boost::shared_ptr<PyClient>& conn, const boost::shared_ptr<AsyncLogin>& op) {
    if (settled_.load()) {
        conn->close();
        return;
    }
    boost::shared_ptr<PyClient> replaced;
    bool adopted = false;
    bool logged_in_meanwhile = false;
    {
        std::lock_guard<ForkSafeMutex> lock(client_mutex);
        if (client != nullptr) {
            const auto current = boost::atomic_load(&client->conn);
            logged_in_meanwhile = current && current->logined != 0 && !current->is_closed();
            if (!logged_in_meanwhile) {
                adopted = client->login_under_way.adopt_since(
                    began_, [&] { replaced = boost::atomic_exchange(&client->conn, conn); });
            }
        }
    }
    if (!adopted) {
        // The Client has gone, logged out, or another login got there
        // first: this connection is not needed.
        conn->close();
        if (!settle()) return;
        if (!logged_in_meanwhile && logged_out()) record(kLoggedOutCode, kLoggedOutMessage);
        set_result(logged_in_meanwhile ? 1 : 0);
        return;
    }
    arm_limit(conn, Phase::logging_in);
    conn->login_op(AfterLockCallback{
        [op](VRClientConnection* connection, Result* result) { op->handle_login(connection, result); }});
    conn->start();
}

void AsyncLogin::handle_login(VRClientConnection* connection, Result* result) {
    if (!settle()) return;
    if (connection == nullptr) {
        // Never sent: not logged in.
        set_result(0);
        return;
    }
    const auto conn = Held(connection);
    try {
        if (result->error == 0) {
            // The server forgets the login's id, from a network thread.
            const int vid = result->vid;
            boost::asio::post(NetworkContext(), [conn, vid] { conn->remove(vid); });
        }
        LoginOutcome outcome = ReadLoginReply(*result);
        if (outcome.code != 0) {
            conn->close();
            // A logout closed the connection under the login.
            if (logged_out()) outcome = {kLoggedOutCode, kLoggedOutMessage, {}};
            record(outcome.code, std::move(outcome.message));
            set_result(0);
            return;
        }
        set_result(adopt_login(conn, std::move(outcome.user_config)));
    } catch (...) {
        // Out of memory while reading the reply: not logged in.
        conn->close();
        set_result(0);
    }
}

int AsyncLogin::adopt_login(const boost::shared_ptr<PyClient>& conn, std::string user_config) {
    {
        std::lock_guard<ForkSafeMutex> lock(client_mutex);
        if (client != nullptr) {
            const auto current = boost::atomic_load(&client->conn);
            if (current == conn) {
                client->set_user_config(std::move(user_config));
                conn->logined = 1;
                return 1;
            }
            // Replaced, or dropped by a logout, while the login was under
            // way.
            conn->close();
            const int logged_in = client->is_logined();
            if (logged_in == 0 && client->login_under_way.logged_out_since(began_))
                client->set_last_error(kLoggedOutCode, kLoggedOutMessage);
            return logged_in;
        }
    }
    conn->close();
    return 0;
}

bool AsyncLogin::logged_out() {
    std::lock_guard<ForkSafeMutex> lock(client_mutex);
    return client != nullptr && client->login_under_way.logged_out_since(began_);
}

void AsyncLogin::record(int32_t code, std::string message) {
    std::lock_guard<ForkSafeMutex> lock(client_mutex);
    if (client != nullptr) client->set_last_error(code, std::move(message));
}

void AsyncLogin::set_result(int v) noexcept {
    stop_limit();
    const auto deliver = [this, v] {
        KeepThreadStateOfForeignThread();
        try {
            py::gil_scoped_acquire attached;
            try {
                complete(py::int_(v));
            } catch (...) {
                fail(std::current_exception());
            }
        } catch (...) {
            // No thread state could be made: the interpreter is going away
            // and nobody awaits the value.
        }
    };
    try {
        // Never under a lock of the module.
        RunOutsideLocks([self = shared_from_this(), deliver] { deliver(); });
    } catch (...) {
        // No memory for the hop: delivered here.
        deliver();
    }
}

void AsyncLogin::arm_limit(const boost::shared_ptr<PyClient>& conn, Phase phase) {
    auto self = boost::static_pointer_cast<AsyncLogin>(shared_from_this());
    std::lock_guard<ForkSafeMutex> lock(limit_mutex_);
    const unsigned generation = ++limit_generation_;
    limit_.expires_after(ConnectTimeLimit());
    limit_.async_wait([self, conn, phase, generation](const boost::system::error_code& error) {
        if (error != boost::asio::error::operation_aborted) self->expire(conn, phase, generation);
    });
}

void AsyncLogin::stop_limit() {
    std::lock_guard<ForkSafeMutex> lock(limit_mutex_);
    ++limit_generation_;
    limit_.cancel();
}

void AsyncLogin::expire(const boost::shared_ptr<PyClient>& conn, Phase phase, unsigned generation) {
    {
        // A limit that was restarted or stopped after this expiry was queued.
        std::lock_guard<ForkSafeMutex> lock(limit_mutex_);
        if (generation != limit_generation_) return;
    }
    if (!settle()) return;
    conn->close();
    record(kConnectTimedOut, phase == Phase::connecting ? kConnectTimeoutMessage : kLoginTimeoutMessage);
    set_result(0);
}

Awaitable* Client::async_login() {
    auto op = boost::make_shared<AsyncLogin>(this);
    return std::make_unique<Awaitable>(op->start()).release();
}
