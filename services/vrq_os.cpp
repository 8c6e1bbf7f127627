/*
 * Keeps the process's executable directory and data directory as two heap strings behind one
 * mutex, and builds file paths from them. Helpers whose names end in Locked rely on the caller
 * holding os_mutex; the public methods take it and then call them. The executable directory is
 * looked up on demand and stands in while no data directory is stored. The two fixed configuration
 * paths are computed once, so a data directory set after their first use no longer reaches them,
 * while ini_path reads the current one on every call.
 */
#include "services/vrq_os.h"

#include "runtime/fork_held.h"
#include "services/host_options.h"

#include <unistd.h>

#include <boost/program_options.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace po = boost::program_options;

// Held across fork() (runtime/fork_held.h): every log record reads the data
// directory, and a child finds it whole.
ForkHeldMutex os_mutex{ForkHoldLevel::kLeaves};
char* vrq_os_path = nullptr;      // guarded by os_mutex
char* vrq_os_data_dir = nullptr;  // guarded by os_mutex
int vrq_os_set_data_dir = 0;      // guarded by os_mutex

// Counts the terminator, so the longest path that fits has 254 characters.
constexpr std::size_t kIniPathSize = 255;

// Caches whichever directory it finds first: /opt/app/bin/server gives /opt/app/bin. The working
// directory fallback is cached too, so a later chdir does not alter it. When both lookups fail
// nothing is stored, and the next call tries again.
const char* PathLocked() {
    if (vrq_os_path != nullptr) return vrq_os_path;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        vrq_os_path = strdup(exe.parent_path().c_str());
        return vrq_os_path;
    }
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) vrq_os_path = strdup(cwd.c_str());
    return vrq_os_path;
}

const char* DataDirLocked() { return vrq_os_data_dir != nullptr ? vrq_os_data_dir : PathLocked(); }

void ReplaceDataDirLocked(const char* dir) {
    // Copied before the old string is freed, because dir may be that very string, as when a caller
    // passes back what data_dir() returned.
    char* copy = strdup(dir);
    std::free(vrq_os_data_dir);
    vrq_os_data_dir = copy;
}

std::string JoinOsPath(const char* dir, const char* name) {
    // "/srv/a" and "/srv/a/" both give "/srv/a/event" for the name "event"; a null or empty dir
    // gives plain "event", never "/event".
    std::string joined = dir != nullptr ? dir : "";
    if (!joined.empty() && joined.back() != '/') joined += '/';
    if (name != nullptr) joined += name;
    return joined;
}

void ChangeDirectory(const char* dir) {
    // A directory that cannot be entered leaves the working directory as it is.
    if (chdir(dir) != 0) return;
}

// The data directory and whether to enter it, as the command line gives
// them; both empty after a parse error, which is reported.
struct CommandLine {
    std::string data_dir;
    bool cwd = false;
};

CommandLine ParseCommandLine(int argc, char** argv, bool short_option) {
    CommandLine line;
    po::options_description description("");
    description.add_options()(short_option ? "data-dir,d" : "data-dir", po::value<std::string>(&line.data_dir),
                              "set data dir")("cwd", "change work dir to data dir");
    try {
        const po::variables_map values = vrq_host_options::Parse(argc, argv, description);
        line.cwd = values.count("cwd") != 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        // data_dir is bound to its option by address and could already be filled when the parse
        // throws, so the whole result is reset.
        line = CommandLine();
    }
    return line;
}

// Fills a 255-byte buffer with "<data directory>/<name>" once.
const char* FixedIniPath(char (&buffer)[kIniPathSize], std::once_flag& once, const char* name) {
    // If building the path throws, call_once leaves the flag unset and the next call tries again.
    std::call_once(once, [&] {
        const std::string dir = VRQ_OS::data_dir_copy();
        buffer[0] = '\0';
        // An empty directory is the working directory: the name alone, never
        // a path at the root.
        const std::string joined = dir.empty() ? std::string(name) : dir + "/" + name;
        if (joined.size() < sizeof buffer) std::memcpy(buffer, joined.c_str(), joined.size() + 1);
    });
    return buffer;
}

}  // namespace

// The strings belong to the process, not to an object, so destroying any instance clears them for
// every user.
VRQ_OS::~VRQ_OS() { cleanup(); }

const char* VRQ_OS::path() {
    std::lock_guard<ForkHeldMutex> lock(os_mutex);
    return PathLocked();
}

const char* VRQ_OS::data_dir() {
    std::lock_guard<ForkHeldMutex> lock(os_mutex);
    return DataDirLocked();
}

std::string VRQ_OS::data_dir_copy() {
    std::lock_guard<ForkHeldMutex> lock(os_mutex);
    const char* dir = DataDirLocked();
    return dir != nullptr ? std::string(dir) : std::string();
}

int VRQ_OS::is_set_data_dir() {
    std::lock_guard<ForkHeldMutex> lock(os_mutex);
    return vrq_os_set_data_dir;
}

void VRQ_OS::set_data_dir(const char* dir) {
    if (dir == nullptr) return;
    std::lock_guard<ForkHeldMutex> lock(os_mutex);
    // The executable's directory is found first, while no data directory
    // stands in for it.
    DataDirLocked();
    vrq_os_set_data_dir = 1;
    ReplaceDataDirLocked(dir);
}

void VRQ_OS::init(int argc, char** argv, bool short_option) {
    // Parsed before the lock is taken, so readers do not wait for option handling. line must
    // outlive chosen, which may point into it.
    const CommandLine line = ParseCommandLine(argc, argv, short_option);
    std::lock_guard<ForkHeldMutex> lock(os_mutex);
    const char* chosen = nullptr;
    if (!line.data_dir.empty()) {
        chosen = line.data_dir.c_str();
    } else if (const char* env = std::getenv("VR_DATA_PATH")) {
        chosen = env;  // an empty value counts
    }
    if (chosen != nullptr) {
        vrq_os_set_data_dir = 1;
        ReplaceDataDirLocked(chosen);
        if (line.cwd) ChangeDirectory(vrq_os_data_dir);
    } else if (const char* exe = PathLocked()) {
        // Replaces even a data directory set by an earlier call. The flag from that call remains,
        // and only then does "--cwd" take effect in this branch.
        ReplaceDataDirLocked(exe);
        if (line.cwd && vrq_os_set_data_dir != 0) ChangeDirectory(vrq_os_data_dir);
    }
    // Fills the executable directory for the case where the option or the environment decided and
    // the branch above never looked it up.
    PathLocked();
}

std::string VRQ_OS::ini_path(const char* name) { return JoinOsPath(data_dir_copy().c_str(), name); }

void VRQ_OS::cleanup() {
    std::lock_guard<ForkHeldMutex> lock(os_mutex);
    std::free(vrq_os_path);
    std::free(vrq_os_data_dir);
    // Null pointers make a second cleanup harmless and let the next reader look the executable
    // directory up afresh.
    vrq_os_path = nullptr;
    vrq_os_data_dir = nullptr;
}

void VRQ_OS::chomp(char* text) {
    if (text == nullptr) return;
    std::size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
}

char* standardfilename(char* path) {
    if (path == nullptr) return path;
    for (char* p = path; *p != '\0'; ++p) {
        if (*p == '\\') *p = '/';
    }
    return path;
}

const char* VRQSVR_INI_PATH() {
    // Buffer and flag belong to this function alone, so the returned pointer stays valid and
    // cleanup does not touch it.
    static char buffer[kIniPathSize];
    static std::once_flag once;
    return FixedIniPath(buffer, once, "vrqsvr.ini");
}

const char* MARKET_INI_PATH() {
    static char buffer[kIniPathSize];
    static std::once_flag once;
    return FixedIniPath(buffer, once, "market.ini");
}

std::string EVENT_PROGRAM_PATH(const char* dir) { return JoinOsPath(dir, "event"); }

std::string MEMDB64_PROGRAM_PATH(const char* dir) { return JoinOsPath(dir, "memdb64"); }
