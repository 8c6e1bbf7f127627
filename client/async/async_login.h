// AsyncLogin: Client.async_login. It connects and logs in without blocking
// the calling thread, and delivers the Python int 1 (the Client is logged
// in) or 0 (it is not; last_error() says why).
//
// start() runs on the calling Python thread: a Client whose connection is
// logged in and open delivers 1 at once; otherwise it opens a new
// connection with the asynchronous connector (net/connector/async_connector.h).
// Once connected, on an io thread, the Client adopts the connection (so it
// reports a connection that is not logged in yet) and the login request
// goes out with a reply callback, which delivers the outcome, also on an io
// thread. Connecting and logging in each have the synchronous login's time
// limit (client/connect_time_limit.h); at the limit the connection is
// closed and -3 "connect timeout." or "login timeout." is recorded.
//
// Exactly one outcome settles the operation: a connect failure, the login
// reply (or the connection's failure before it), or the time limit;
// whichever comes later finds it settled and does nothing more. Outcomes
// touch the Client only under client_mutex while it lives: one that comes
// after the Client is gone closes its connection and delivers 0. A login
// whose connection is no longer the Client's when its reply comes (another
// login replaced it) closes that connection and delivers whether the Client
// is logged in. A logout of the Client during the login ends it: the
// connection is closed, not adopted, and 0 is delivered with -1 "logged
// out." (client/login_under_way.h). An asynchronous login cannot be
// cancelled.
//
// In HTTP mode the Client's own (blocking) login runs on a thread of its
// own, which holds the Client's Python object until it has delivered, so
// the event loop goes on meanwhile.
#pragma once

#include <pybind11/pybind11.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "client/async/async_op.h"
#include "client/py_client.h"
#include "net/connector/async_connector.h"
#include "runtime/fork_safe_mutex.h"
#include "runtime/vrq_api.h"

class VRQ_LOCAL AsyncLogin : public AsyncOp, public AsyncConnector<PyClient, AsyncLogin> {
public:
    explicit AsyncLogin(Client* owner);

    // Attaches, checks the Client's connection and hands out the future.
    // With an attached thread state.
    OpFuture start() override;
    // Delivers 1 for a logged-in open connection, and 0 with -1
    // "disconnected." for a logged-in closed one without reconnect; else
    // clears the last error and starts connecting. HTTP mode runs the
    // Client's own check on a thread of its own (login_over_http).
    void checkLogined(bool reconnect);

    // The connector's reports, on the connection's strand.
    void handle_connect_error(const boost::system::error_code& error, const boost::shared_ptr<AsyncLogin>& op);
    void handle_connected(const boost::shared_ptr<PyClient>& conn, const boost::shared_ptr<AsyncLogin>& op);
    // The login request's reply callback, run inside the connection's
    // reply dispatch (its request map locked).
    void handle_login(VRClientConnection* connection, Result* result);

private:
    enum class Phase { connecting, logging_in };

    // HTTP mode: the Client's check, whose exchanges block, on an "http
    // login" thread (client/http/http_sessions.h) that holds the Client
    // meanwhile; a failure leaves the last error the check recorded. With
    // an attached thread state.
    void login_over_http(Client* owner);

    // True for the first outcome only.
    bool settle() { return !settled_.exchange(true); }
    // Records the last error while the Client lives.
    void record(int32_t code, std::string message);
    // Delivers v (stops the time limit): here, or on a network thread when
    // this thread holds a lock of the module (client/async/await_wakeup.h);
    // attaches to Python itself and never throws.
    void set_result(int v) noexcept;
    // Starts (or restarts) the time limit of a phase on conn.
    void arm_limit(const boost::shared_ptr<PyClient>& conn, Phase phase);
    void stop_limit();
    void expire(const boost::shared_ptr<PyClient>& conn, Phase phase, unsigned generation);
    // The logged-in outcome on conn: 1, or what a replaced login gives.
    int adopt_login(const boost::shared_ptr<PyClient>& conn, std::string user_config);
    // Whether the Client lives and logged out since the login began.
    bool logged_out();

    std::atomic<bool> settled_{false};
    // The Client's logouts when the login began (LoginUnderWay::logouts);
    // set before the connect starts.
    std::uint64_t began_ = 0;
    ForkSafeMutex limit_mutex_;
    boost::asio::steady_timer limit_;  // guarded by limit_mutex_
    unsigned limit_generation_ = 0;    // guarded by limit_mutex_
};
