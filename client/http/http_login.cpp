// The login of HTTP mode: a live session is reused; otherwise (whatever the
// reconnect flag says: a session that ended is never taken for a live one)
// the session that ended is let go, a new one begins (the server hands out its token),
// its pull thread starts, and the login request goes out as the session's
// first push. The login shares the Client's login lock with the TCP mode,
// and its wait for the reply has the connect time limit. The reply is read
// as the TCP login reads it (a reply that does not decode records -4).
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "client/blocking_wait.h"
#include "client/client.h"
#include "client/connect_time_limit.h"
#include "client/http/http_context.h"
#include "client/login_reply.h"
#include "client/python_detach.h"

namespace {

constexpr int32_t kNotConnected = -1;
constexpr int32_t kTimedOut = -3;

// The last error of a login whose wait ended without the reply.
std::pair<int32_t, const char*> Unanswered(WaitEnd end) {
    switch (end) {
        case WaitEnd::expired: return {kTimedOut, "connect timeout."};
        case WaitEnd::interrupted: return {kNotConnected, "interrupted."};
        default: return {kNotConnected, "network threads stopped."};
    }
}

}  // namespace

bool Client::HttpSessionLive() {
    const auto s = http_session();
    return s && s->logined != 0 && !s->is_closed();
}

int Client::HttpCheckLogined(int) {
    DetachedFromPython detached;
    if (HttpSessionLive()) return 1;
    std::lock_guard<std::mutex> serial(login_mutex);
    // Another thread may have logged in while this one waited.
    if (HttpSessionLive()) return 1;
    // The session that ended: its pull thread is joined before a new one
    // starts.
    http_close();

    set_last_error(0, "");
    if (NetworkStopped()) {
        set_last_error(kNotConnected, "network threads stopped.");
        return 0;
    }
    const VRClientConfig settings = *this;
    const auto session = HttpContext::Make(this, settings);
    switch (session->begin()) {
        case HttpContext::Begun::ok:
            break;
        case HttpContext::Begun::refused:
            set_last_error(kNotConnected, "disconnected.");
            session->stop(false);
            return 0;
        case HttpContext::Begun::malformed:
            session->stop(false);
            return 0;
    }
    if (!session->start_pulling()) {
        set_last_error(kNotConnected, NetworkStopped() ? "network threads stopped." : "connect error.");
        session->stop(true);
        return 0;
    }

    auto future = session->login_use_future();
    const WaitEnd end = WaitInSteps(future, DeadlineIn(ConnectTimeLimit()));
    if (end != WaitEnd::ready) {
        const auto [code, message] = Unanswered(end);
        set_last_error(code, message);
        // A server that did not answer the login is not asked to end.
        session->stop(false);
        return 0;
    }
    const Result r = TakeResult(future);
    if (r.error != 0 && session->failed()) {
        // A failed pull ended the session.
        set_last_error(kNotConnected, "connect error.");
        session->stop(true);
        return 0;
    }
    // A refused push leaves the session sound; it counts as a connection
    // that failed before the reply.
    LoginOutcome outcome = ReadLoginReply(r);
    if (outcome.code != 0) {
        set_last_error(outcome.code, std::move(outcome.message));
        session->stop(true);
        return 0;
    }
    set_user_config(std::move(outcome.user_config));
    session->logined = 1;
    session->remove(r.vid);
    {
        auto lock = LockDetached(state_mutex);
        http_context = session;
    }
    return 1;
}

void Client::http_close() {
    std::shared_ptr<HttpContext> ended;
    {
        auto lock = LockDetached(state_mutex);
        ended.swap(http_context);
    }
    if (ended) ended->stop(true);
}
