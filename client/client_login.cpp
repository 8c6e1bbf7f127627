// Connecting and logging in: the check every synchronous request makes
// first, the fail-over to the alternative endpoints, and the login.
//
// Checks of one Client are serialised, so that threads that find it
// disconnected at once open one connection between them, not one each.
// Every attempt connects with its own copy of the settings (a fail-over
// attempt with the alternative host in it); the Client's settings never
// change. Connecting and logging in each have ConnectTimeLimit(). A login
// reply that does not decode is recorded as such (-4), not passed over. A
// logout made after the check was called (a signal handler's that its
// waits run, or another thread's) ends it with -1 "logged out."
// (client/login_under_way.h): it closes the connection being made, and a
// check that was still waiting for its turn connects to nothing.
#include <algorithm>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/smart_ptr/shared_ptr.hpp>

#include "client/blocking_wait.h"
#include "client/client.h"
#include "client/connect_time_limit.h"
#include "client/convert/py_text.h"
#include "client/login_reply.h"
#include "client/login_under_way.h"
#include "client/py_client.h"
#include "client/python_detach.h"
#include "client/results/result_value.h"
#include "client/server_endpoints.h"
#include "net/connector/dns_resolve.h"

namespace {

constexpr int32_t kNotConnected = -1;

// The outcome of one connect: code 0 connected; else the code and message
// (system text, or the connector's) of the failure. `final`: the caller
// was interrupted or the network is gone, so no other endpoint is tried.
struct Attempt {
    int32_t code = 0;
    std::string message;
    bool final = false;
};

bool Listed(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// A connect or login that a logout ended.
Attempt LoggedOut() { return {kLoggedOutCode, kLoggedOutMessage, true}; }

// What ended a wait other than its future, as the attempt's failure.
Attempt Unfinished(WaitEnd end, const char* timeout_message) {
    switch (end) {
        case WaitEnd::expired: return {kConnectTimedOut, timeout_message, false};
        case WaitEnd::interrupted: return {kNotConnected, "interrupted.", true};
        // The connection is the parent's: in the child it is lost.
        case WaitEnd::inherited: return {kResultConnectionFailed, kInterruptedMessage, true};
        default: return {kNotConnected, "network threads stopped.", true};
    }
}

// Connects conn, which a logout closes from here on.
Attempt Connect(const boost::shared_ptr<PyClient>& conn, LoginUnderWay::Login& login) {
    if (NetworkStopped()) return Unfinished(WaitEnd::stopped, "");
    if (!login.hold([conn] { conn->close(); })) return LoggedOut();
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = conn->connect_use_future(conn->shared(), promise);
    const WaitEnd end = WaitInSteps(future, DeadlineIn(ConnectTimeLimit()));
    if (login.logged_out()) return LoggedOut();
    if (end != WaitEnd::ready) {
        conn->close();
        return Unfinished(end, kConnectTimeoutMessage);
    }
    Result r = TakeResult(future);
    if (r.error == 0) return {};
    return {r.error, std::move(r.data), false};
}

}  // namespace

int Client::CheckLogined(int reconnect) {
    // A logout from here on ends this login, though it may wait for the
    // login turn first.
    const std::uint64_t began = login_under_way.logouts();
    if (http_mode()) return HttpCheckLogined(reconnect, began);
    // The usual case, logged in and open, decided without leaving Python.
    if (const auto c = connection(); c && c->logined != 0 && !c->is_closed()) return 1;
    DetachedFromPython detached;
    int ready = ReuseConnection(reconnect);
    if (ready >= 0) return ready;
    // A signal handler that this thread's own login wait runs, making a
    // request on this Client: the login under way cannot wait for itself.
    TurnHold serial(login_turn);
    if (serial.own()) return 0;
    // Another thread may have logged in while this one waited (a login
    // asked for after any logout that came meanwhile: a logout drops the
    // connection of one before).
    ready = ReuseConnection(reconnect);
    if (ready >= 0) return ready;
    LoginUnderWay::Login login(login_under_way, began);
    if (login.logged_out()) {
        set_last_error(kLoggedOutCode, kLoggedOutMessage);
        return 0;
    }

    set_last_error(0, "");
    const VRClientConfig settings = *this;
    std::vector<std::string> blocked;
    {
        std::lock_guard<ForkSafeMutex> lock(state_mutex);
        blocked = blocked_ips;
    }
    boost::shared_ptr<PyClient> fresh;
    Attempt attempt;
    std::string matched;
    if (!blocked.empty()) {
        if (Listed(blocked, settings.host)) {
            matched = settings.host;
        } else if (std::string address = dns_resolve(settings.host); !address.empty() && Listed(blocked, address)) {
            matched = std::move(address);
        }
    }
    if (!matched.empty()) {
        attempt = {kNotConnected, "ip " + matched + " blocked.", false};
    } else {
        fresh = MakePyClient(this, settings);
        attempt = Connect(fresh, login);
    }

    // The default endpoint unreachable: the alternatives, in their order.
    if (attempt.code != 0 && !attempt.final && settings.host == vrq_default_server_host && settings.port == 443 &&
        settings.proxy_host.empty()) {
        const std::string resolved = dns_resolve(settings.host);
        for (const auto& [address, name] : resolved.empty() ? ServerEndpointTable{} : vrq_quorvane_dns) {
            if (address == resolved || Listed(blocked, address)) continue;
            VRClientConfig alternative = settings;
            alternative.host = name;
            fresh = MakePyClient(this, alternative);
            attempt = Connect(fresh, login);
            if (attempt.code == 0 || attempt.final) break;
        }
    }
    if (attempt.code != 0) {
        set_last_error(attempt.code, util::to_utf8(attempt.message));
        return 0;
    }
    return LoginOn(fresh, login);
}

int Client::ReuseConnection(int reconnect) {
    const auto c = connection();
    if (!c || c->logined == 0) return -1;
    if (!c->is_closed()) return 1;
    if (reconnect) return -1;
    set_last_error(kNotConnected, "disconnected.");
    return 0;
}

int Client::LoginOn(const boost::shared_ptr<PyClient>& fresh, LoginUnderWay::Login& login) {
    // A logout came: the connection goes, and so does the login.
    const auto logged_out = [&] {
        fresh->close();
        set_last_error(kLoggedOutCode, kLoggedOutMessage);
        return 0;
    };
    auto future = fresh->login_use_future();
    const WaitEnd end = WaitInSteps(future, DeadlineIn(ConnectTimeLimit()));
    if (login.logged_out()) return logged_out();
    if (end != WaitEnd::ready) {
        fresh->close();
        const Attempt failed = Unfinished(end, kLoginTimeoutMessage);
        set_last_error(failed.code, failed.message);
        return 0;
    }
    const Result r = TakeResult(future);
    LoginOutcome outcome = ReadLoginReply(r);
    if (outcome.code != 0) {
        fresh->close();
        set_last_error(outcome.code, std::move(outcome.message));
        return 0;
    }
    fresh->remove(r.vid);
    const bool adopted = login.adopt([&] {
        set_user_config(std::move(outcome.user_config));
        fresh->logined = 1;
        boost::atomic_store(&conn, fresh);
    });
    return adopted ? 1 : logged_out();
}

int Client::login() {
    const int logged_in = CheckLogined(1);
    RaiseIfInterrupted();
    return logged_in;
}
