// LoginUnderWay: what a Client's logout needs to know of a login under way,
// so that a logout made during a login stands. Every login (login,
// async_login, or the one a request makes for a Client not logged in; TCP
// or HTTP) notes the logouts when it is called, before it waits for
// anything, the login turn included. A logout counts here and cuts the
// connection (or HTTP session) that the login is making, so that the
// login's wait ends at once; the login, finding that a logout came since
// its call, lets that connection go, adopts nothing and answers 0 with -1
// "logged out." in the last error. One that a logout ended while it waited
// for the login turn connects to nothing once it has the turn (it finds
// the Client logged in only when a login asked for after the logout got
// there first, and then answers 1 as a request would). The logout may come
// from any thread: one of the signal handlers that the login's own waits
// run (the login has its turn, no lock, so the handler may call logout),
// or another thread. A logout that comes once the login has adopted its
// connection finds it as the Client's own and ends it as any logout does:
// the login's last look and its adoption are one step under this unit's
// lock.
//
// The asynchronous login over TCP holds nothing here: it notes the logouts
// when it is called and makes its connection the Client's through adopt_since
// once connected. A logout during its connect lets the connect end, and
// the connection is closed instead of adopted; one after finds it as the
// Client's.
//
// Threads: the synchronous logins of a Client take turns (its login turn),
// so one Login at a time holds a connection here; a logout comes from any
// thread, attached to Python or not (it detaches). A short fork-safe lock
// guards the connection held; the cut runs outside it, on the logging-out
// thread. Nothing here ends on its own: it lives as long as its Client.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "runtime/fork_safe_mutex.h"

// The last error of a login that a logout ended.
inline constexpr std::int32_t kLoggedOutCode = -1;
inline constexpr const char* kLoggedOutMessage = "logged out.";

class LoginUnderWay {
public:
    LoginUnderWay() = default;
    LoginUnderWay(const LoginUnderWay&) = delete;
    LoginUnderWay& operator=(const LoginUnderWay&) = delete;

    // One login, from the moment it has the login turn to its end (the
    // destructor, which lets go of the connection held): a logout after
    // `began` (logouts(), noted when the login was asked for) ends it.
    class Login {
    public:
        Login(LoginUnderWay& way, std::uint64_t began) : way_(way), began_(began) {}
        ~Login() { way_.drop(); }
        Login(const Login&) = delete;
        Login& operator=(const Login&) = delete;

        // The connection this login makes from now on, in place of the one
        // held before: a logout cuts it with `cut` (closing it, which must
        // not throw). False when a logout came already: nothing is held
        // then, and the caller lets the connection go itself.
        bool hold(std::function<void()> cut);
        // Whether a logout came since the login was asked for.
        bool logged_out() const noexcept { return way_.logged_out_since(began_); }
        // Runs `adopt` (the login makes its connection the Client's) unless
        // a logout came since the login was asked for, in one step with the
        // logouts; false when one came. Nothing is held afterwards. `adopt`
        // must not throw or call into Python.
        template <class Adopt>
        bool adopt(Adopt&& adopt) {
            way_.drop();
            return way_.adopt_since(began_, std::forward<Adopt>(adopt));
        }

    private:
        LoginUnderWay& way_;
        const std::uint64_t began_;
    };

    // A logout: every login under way ends without logging in, and the
    // connection the login holds is cut.
    void logout();

    // How many logouts came so far: a login notes it when it is called.
    std::uint64_t logouts() const noexcept { return logouts_.load(std::memory_order_acquire); }
    bool logged_out_since(std::uint64_t began) const noexcept { return logouts() != began; }
    // Runs `adopt` unless a logout came since `began`, in one step with the
    // logouts; false when one came. `adopt` must not throw or call into
    // Python.
    template <class Adopt>
    bool adopt_since(std::uint64_t began, Adopt&& adopt);

private:
    // Lets go of the connection held, uncut.
    void drop() noexcept;

    ForkSafeMutex mutex_;
    // How many logouts came; changed under mutex_, read without.
    std::atomic<std::uint64_t> logouts_{0};
    // Cuts the connection the login under way makes; empty when none is
    // held. Guarded by mutex_.
    std::function<void()> cut_;
};

template <class Adopt>
bool LoginUnderWay::adopt_since(std::uint64_t began, Adopt&& adopt) {
    std::lock_guard<ForkSafeMutex> lock(mutex_);
    if (logged_out_since(began)) return false;
    std::forward<Adopt>(adopt)();
    return true;
}
