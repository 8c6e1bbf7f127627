#include "client/http/http_sessions.h"

#include <algorithm>
#include <utility>
#include <mutex>
#include <vector>

#include "client/http/http_context.h"

namespace {

struct Sessions {
    std::mutex mutex;
    // The address identifies an entry without locking its session.
    std::vector<std::pair<const HttpContext*, std::weak_ptr<HttpContext>>> list;
    bool closed = false;
};

Sessions& Enrolled() {
    // Never destroyed: sessions may leave while static objects go at exit.
    static auto* sessions = new Sessions;
    return *sessions;
}

}  // namespace

bool EnrolHttpSession(const std::shared_ptr<HttpContext>& session) {
    Sessions& s = Enrolled();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.closed) return false;
    std::erase_if(s.list, [](const auto& entry) { return entry.second.expired(); });
    s.list.emplace_back(session.get(), session);
    return true;
}

void LeaveHttpSessions(const HttpContext* session) {
    Sessions& s = Enrolled();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::erase_if(s.list, [session](const auto& entry) { return entry.first == session || entry.second.expired(); });
}

void StopHttpSessions() {
    decltype(Sessions::list) list;
    {
        Sessions& s = Enrolled();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.closed = true;
        list.swap(s.list);
    }
    for (const auto& entry : list)
        if (const auto session = entry.second.lock()) session->stop(false);
}
