// The login of HTTP mode: a live session is reused; otherwise (whatever the
// reconnect flag says: a session that ended is never taken for a live one)
// the session that ended is let go, a new one begins (the server hands out
// its token), its pull thread starts, and the login request goes out as the
// session's first push. The login shares the Client's login turn with the
// TCP mode. The begin has the connect time limit, and the login push with
// the wait for its reply has it again; Ctrl-C on the main thread ends
// either. The reply is read as the TCP login reads it (a reply that does
// not decode records -4).
//
// Every failure leaves a code and a text in the last error:
//   -1 "disconnected."        the endpoint cannot be reached, or refuses the session
//   <status> <proxy's text>   the proxy refused the way (407, or a refused tunnel)
//   -3 "connect timeout."     the begin, the login push or the reply not done in time
//   -4 "no session token."    a begin answered without "token=" and a token
//   -4 "session token too long."
//   -1 "connect error."       the pull failed during the login
//    1 "login error."         the login push refused
//   -1 "interrupted."         Ctrl-C
//   -1 "logged out."          a logout after the login was asked for (client/login_under_way.h),
//                             which closes the session being made, or begins
//                             none when the login still waited for its turn
//   -1 "network threads stopped."
//    1 "network interruption"  in a forked child that inherited the login
// and what the login reply says (client/login_reply.h).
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
#include "client/http/http_sessions.h"
#include "client/http/push_bounds.h"
#include "client/login_reply.h"
#include "client/login_under_way.h"
#include "client/python_detach.h"
#include "client/results/result_value.h"
#include "net/connector/proxy_error.h"

namespace {

constexpr int32_t kHttpNotConnected = -1;
constexpr const char* kInterrupted = "interrupted.";
constexpr const char* kStopped = "network threads stopped.";

struct Failure {
    int32_t code;
    std::string message;
};

// The last error of a login that a forked child inherited (a signal
// handler forked during it, and the child returned into it): its session
// is the parent's, lost to the child.
Failure Inherited() { return {kResultConnectionFailed, kInterruptedMessage}; }

// The last error of a login whose wait ended without the reply.
Failure Unanswered(WaitEnd end) {
    switch (end) {
        case WaitEnd::expired: return {kConnectTimedOut, kConnectTimeoutMessage};
        case WaitEnd::interrupted: return {kHttpNotConnected, kInterrupted};
        case WaitEnd::inherited: return Inherited();
        default: return {kHttpNotConnected, kStopped};
    }
}

// The last error of a begin that gave no token.
Failure BeginFailure(const HttpContext::BeginOutcome& begun, bool through_proxy) {
    const HttpChannel::Outcome& exchange = begun.exchange;
    // A proxy that refused the tunnel, or asked for its credentials (no
    // server asks for a proxy's).
    long proxy_status = exchange.proxy_status;
    if (proxy_status == 0 && through_proxy && exchange.status == 407) proxy_status = exchange.status;
    if (proxy_status != 0) {
        const int code = static_cast<int>(proxy_status);
        return {code, make_proxy_error(code).message()};
    }
    switch (begun.begun) {
        case HttpContext::Begun::no_token: return {kUndecodableReply, "no session token."};
        case HttpContext::Begun::token_too_long: return {kUndecodableReply, "session token too long."};
        default: break;
    }
    switch (exchange.end) {
        case HttpChannel::End::timed_out: return {kConnectTimedOut, kConnectTimeoutMessage};
        case HttpChannel::End::interrupted: return {kHttpNotConnected, kInterrupted};
        default: return {kHttpNotConnected, NetworkStopped() ? kStopped : "disconnected."};
    }
}

}  // namespace

bool Client::HttpSessionLive() {
    const auto s = http_session();
    return s && s->logined != 0 && !s->is_closed();
}

int Client::HttpCheckLogined(int, std::uint64_t began) {
    DetachedFromPython detached;
    if (HttpSessionLive()) return 1;
    // A signal handler that this thread's own login wait runs, making a
    // request on this Client: the login under way cannot wait for itself.
    TurnHold serial(login_turn);
    if (serial.own()) return 0;
    // Another thread may have logged in while this one waited (a login
    // asked for after any logout that came meanwhile: a logout ends the
    // session of one before).
    if (HttpSessionLive()) return 1;
    LoginUnderWay::Login login(login_under_way, began);
    if (login.logged_out()) {
        set_last_error(kLoggedOutCode, kLoggedOutMessage);
        return 0;
    }
    // The session that ended: its pull thread is joined before a new one
    // starts.
    http_close();

    set_last_error(0, "");
    if (NetworkStopped()) {
        set_last_error(kHttpNotConnected, kStopped);
        return 0;
    }
    const VRClientConfig settings = *this;
    const auto session = HttpContext::Make(this, settings);
    if (!EnrolHttpSession(session)) {
        set_last_error(kHttpNotConnected, kStopped);
        return 0;
    }
    // Whatever failed, a login that a logout ended says so, and a session
    // that a forked child inherited ends there as one whose connection was
    // lost.
    const auto refuse = [this, &session, &login](Failure failed) {
        if (login.logged_out())
            failed = {kLoggedOutCode, kLoggedOutMessage};
        else if (session->abandoned())
            failed = Inherited();
        set_last_error(failed.code, std::move(failed.message));
    };
    if (!login.hold([session] { session->close(); })) {
        refuse({kLoggedOutCode, kLoggedOutMessage});
        session->stop(false);
        return 0;
    }
    HttpChannel::Bounds interruptible;
    interruptible.interrupted = PythonSignalRaised;
    const HttpContext::BeginOutcome begun = session->begin(interruptible);
    if (begun.begun != HttpContext::Begun::ok) {
        refuse(BeginFailure(begun, !settings.proxy_host.empty()));
        session->stop(false);
        return 0;
    }
    if (!session->start_pulling()) {
        refuse({kHttpNotConnected, NetworkStopped() ? kStopped : "connect error."});
        session->stop(true);
        return 0;
    }

    // The push and the wait for the reply share one limit.
    const auto deadline = DeadlineIn(ConnectTimeLimit());
    std::future<Result> future;
    PushBounds::Cut cut = PushBounds::Cut::none;
    {
        PushBounds bounds(deadline, true);
        future = session->login_use_future();
        cut = bounds.cut();
    }
    WaitEnd end = WaitEnd::ready;
    if (cut == PushBounds::Cut::timed_out) end = WaitEnd::expired;
    if (cut == PushBounds::Cut::interrupted) end = WaitEnd::interrupted;
    if (end == WaitEnd::ready) end = WaitInSteps(future, deadline);
    if (end != WaitEnd::ready || login.logged_out()) {
        refuse(Unanswered(end));
        // A server that did not answer the login is not asked to end.
        session->stop(false);
        return 0;
    }
    const Result r = TakeResult(future);
    if (r.error != 0 && session->failed()) {
        // A failed pull ended the session.
        refuse({kHttpNotConnected, "connect error."});
        session->stop(true);
        return 0;
    }
    // A refused push leaves the session sound; it counts as a connection
    // that failed before the reply.
    LoginOutcome outcome = ReadLoginReply(r);
    if (outcome.code != 0) {
        refuse({outcome.code, std::move(outcome.message)});
        session->stop(true);
        return 0;
    }
    session->remove(r.vid);
    const bool adopted = login.adopt([&] {
        set_user_config(std::move(outcome.user_config));
        session->logined = 1;
        auto lock = LockDetached(state_mutex);
        http_context = session;
    });
    if (!adopted) {
        refuse({kLoggedOutCode, kLoggedOutMessage});
        session->stop(true);
        return 0;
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
