#include "client/http/http_sessions.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "client/http/http_context.h"
#include "client/python_detach.h"

namespace {

struct Sessions {
    std::mutex mutex;
    // The address identifies an entry without locking its session.
    std::vector<std::pair<const HttpContext*, std::weak_ptr<HttpContext>>> list;
    bool closed = false;
    // Login threads that have not finished their work yet.
    int logins = 0;
    std::condition_variable logins_done;
};

Sessions& Enrolled() {
    // Never destroyed: sessions may leave while static objects go at exit.
    static auto* sessions = new Sessions;
    return *sessions;
}

void LoginDone() {
    Sessions& s = Enrolled();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        --s.logins;
    }
    s.logins_done.notify_all();
}

}  // namespace

bool EnrolHttpSession(const std::shared_ptr<HttpContext>& session) {
    Sessions& s = Enrolled();
    auto lock = LockDetached(s.mutex);
    if (s.closed) return false;
    std::erase_if(s.list, [](const auto& entry) { return entry.second.expired(); });
    s.list.emplace_back(session.get(), session);
    return true;
}

void LeaveHttpSessions(const HttpContext* session) {
    Sessions& s = Enrolled();
    auto lock = LockDetached(s.mutex);
    std::erase_if(s.list, [session](const auto& entry) { return entry.first == session || entry.second.expired(); });
}

bool RunHttpLoginThread(std::function<void()> work) {
    Sessions& s = Enrolled();
    {
        auto lock = LockDetached(s.mutex);
        if (s.closed) return false;
        ++s.logins;
    }
    try {
        std::thread thread([work = std::move(work)]() mutable {
            work();
            work = nullptr;
            LoginDone();
        });
        // A name the system refuses leaves the thread unnamed.
        pthread_setname_np(thread.native_handle(), "http login");
        thread.detach();
    } catch (const std::system_error&) {
        LoginDone();
        return false;
    }
    return true;
}

void StopHttpSessions() {
    Sessions& s = Enrolled();
    decltype(Sessions::list) list;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.closed = true;
        list.swap(s.list);
    }
    for (const auto& entry : list)
        if (const auto session = entry.second.lock()) session->stop(false);
    std::unique_lock<std::mutex> lock(s.mutex);
    s.logins_done.wait(lock, [&s] { return s.logins == 0; });
}

void ForgetHttpSessionsInChild() noexcept {
    // Made anew in place, without a look at the parent's list, lock or
    // count of login threads, which threads of the parent may have been
    // changing; its sessions are abandoned as connections
    // (net/inherited_connections.h), and what the old list held is left.
    new (&Enrolled()) Sessions;
}
