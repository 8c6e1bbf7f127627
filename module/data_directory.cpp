/*
 * Picks a directory from environment variables, with the password database as last resort, and
 * hands it to the runtime.
 */
#include "module/data_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "services/vrq_os.h"

namespace pyvrq {

namespace {

// Null covers an unset variable; an empty one fails on its first character.
bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (IsAbsolute(home)) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user also returns 0, but with found null. pw_dir points into buffer, so it is
    // copied on return.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        IsAbsolute(found->pw_dir))
        return found->pw_dir;
    return {};
}

}  // namespace

std::string UserDataDirectory() {
    // A relative XDG_DATA_HOME is no base directory at all.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (IsAbsolute(xdg)) return std::string(xdg) + "/pyVRQ";
    const std::string home = HomeDirectory();
    if (home.empty()) return {};
    return home + "/.local/share/pyVRQ";
}

void SetDataDirectory() {
    if (VRQ_OS::is_set_data_dir() != 0) return;
    if (const char* env = std::getenv("VR_DATA_PATH")) {
        VRQ_OS::set_data_dir(env);
        return;
    }
    VRQ_OS::set_data_dir(UserDataDirectory().c_str());
}

}  // namespace pyvrq
