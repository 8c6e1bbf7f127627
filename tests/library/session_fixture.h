// What the session tests share: a fresh configuration home (where
// VRSessionMan.INI and the session files go), a clock the test moves by
// hand, the CGI flag put back afterwards, and helpers that read
// VRSessionMan.INI as another process would.
#pragma once

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "library/session_manager.h"
#include "services/module_paths.h"
#include "services/private_profile.h"
#include "tests/text/temp_dir.h"
#include "text/date_calendar.h"

namespace session_test {

inline std::string g_home;
inline std::atomic<double> g_now{45000.5};  // 2023-03-15 12:00
inline const char* Home(int) { return g_home.c_str(); }
inline double Now() { return g_now.load(); }
inline void Advance(int seconds) { g_now.store(VR_IncSecond(g_now.load(), seconds)); }

// A semaphore name of this process that no other test run shares.
inline std::string UniqueSemaphore() {
    static std::atomic<int> counter{0};
    return "pyvrq-session-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

class SessionHome {
public:
    SessionHome() {
        g_home = dir.Dir();
        g_now.store(45000.5);
        ModulePathHooks hooks;
        hooks.userConfigHome = &Home;
        previous = SetModulePathHooks(hooks);
    }
    ~SessionHome() {
        VRQ_SetCGIMode(false);
        SetModulePathHooks(previous);
    }
    SessionHome(const SessionHome&) = delete;
    SessionHome& operator=(const SessionHome&) = delete;

    // [section] key of VRSessionMan.INI, "<none>" when absent.
    std::string Ini(const std::string& section, const std::string& key) const {
        return ProfileReadString(section.c_str(), key.c_str(), "<none>", TVRQSessionMan::IniPath().c_str());
    }
    std::string SessionFile(const std::string& user, const std::string& id) const {
        return TVRQSessionMan::SessionDir(user) + id + ".ini";
    }

    TempDir dir;
    ModulePathHooks previous;
};

}  // namespace session_test
