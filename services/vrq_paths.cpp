/*
 * Finds the directories of the main program and of the module that holds this code, and creates
 * missing directories. Each path getter goes through Publish, which runs a Compute function on
 * first use and keeps the heap string in an atomic slot. The slots are never freed or replaced, so
 * those pointers stay valid for the life of the process. The application path is derived from two
 * of the other getters. GetHomePath picks one of these paths by number, or the data directory
 * owned by VRQ_OS.
 */
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/vrq.h"
#include "services/vrq_os.h"

namespace {

// Null means not computed yet. g_path has no trailing '/' (except for the root), while the other
// three end in one.
std::atomic<char*> g_path{nullptr};
std::atomic<char*> g_path2{nullptr};
std::atomic<char*> g_modulepath{nullptr};
std::atomic<char*> g_apppath{nullptr};
std::atomic<int> g_debug{0};

char* HeapCopy(const std::string& text) { return strdup(text.c_str()); }

std::string ReadExeLink() {
    // readlink neither terminates its result nor reports truncation, so a result that fills the
    // buffer is treated as cut. A 300-byte target fills the first 256 bytes, is read again with
    // 512 and then shortened to 300. Growth stops at 1 MiB with an empty result.
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", target.data(), target.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        if (target.size() >= (std::size_t{1} << 20)) return {};
        target.resize(target.size() * 2);
    }
}

// The directory part of a file name: up to its last '/', with or without
// it; empty when there is none.
std::string DirectoryOf(const std::string& file, bool with_slash) {
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";  // the root, with or without
    // For "/opt/app/lib.so" the last '/' is at index 8, giving "/opt/app/" with the slash and
    // "/opt/app" without.
    return file.substr(0, with_slash ? slash + 1 : slash);
}

// Publishes a computed copy once: a thread that loses the race frees its
// copy and takes the published one.
const char* Publish(std::atomic<char*>& slot, char* (*compute)()) {
    char* current = slot.load(std::memory_order_acquire);
    if (current != nullptr) return current;
    char* mine = compute();
    // A failed computation is not stored, so a later call tries again.
    if (mine == nullptr) return nullptr;
    // On failure the exchange loads the winner's pointer into current. Release on storing and
    // acquire on loading make the string's bytes visible to the thread that receives the pointer.
    if (slot.compare_exchange_strong(current, mine, std::memory_order_acq_rel, std::memory_order_acquire))
        return mine;
    std::free(mine);
    return current;
}

char* ComputePath() { return vr::getmodulepathbyhandle(nullptr, false); }
char* ComputePath2() { return vr::getmodulepathbyhandle(nullptr, true); }
// The handle -1 selects the module containing getmodulepathbyhandle itself, while null selects the
// main program.
char* ComputeModulePath() { return vr::getmodulepathbyhandle(reinterpret_cast<const void*>(-1), true); }
char* ComputeAppPath() {
    const std::string program = VRQ::get_path2();
    struct stat st{};
    // program already ends in '/', so "/opt/app/" is tested as "/opt/app/plugin/". The choice is
    // cached with the path, so a plugin directory created later does not change it.
    if (stat((program + "plugin/").c_str(), &st) == 0) return HeapCopy(program);
    return HeapCopy(VRQ::get_modulepath());
}

}  // namespace

// The result is a strdup copy that the caller owns and releases with free.
char* vr::getmodulepathbyhandle(const void* handle, bool with_slash) {
    std::string file;
    if (handle != nullptr) {
        const void* address =
            handle == reinterpret_cast<const void*>(-1) ? reinterpret_cast<const void*>(&vr::getmodulepathbyhandle)
                                                       : handle;
        Dl_info info{};
        // The loader names the main program as it was started (argv[0]),
        // relative to a working directory that may have changed since:
        // only an absolute name is taken.
        if (dladdr(address, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] == '/')
            file = info.dli_fname;
    }
    // The main program is found through its own link, which does not depend
    // on how it was started or on the working directory.
    std::string dir = DirectoryOf(file, with_slash);
    // Reached for a null handle, an address the loader does not know, or a module name that is not
    // absolute.
    if (dir.empty()) dir = DirectoryOf(ReadExeLink(), with_slash);
    if (dir.empty()) dir = with_slash ? "./" : ".";
    return HeapCopy(dir);
}

// Computes the program path early, so later get_path calls only load the slot.
VRQ::VRQ() { get_path(); }
VRQ::~VRQ() = default;

// Relaxed order is enough because no other data is published through the level.
int VRQ::debug() { return g_debug.load(std::memory_order_relaxed); }
int VRQ::debug(int level) {
    g_debug.store(level, std::memory_order_relaxed);
    return level;
}

const char* VRQ::get_path() { return Publish(g_path, ComputePath); }
const char* VRQ::get_path2() { return Publish(g_path2, ComputePath2); }
const char* VRQ::get_modulepath() { return Publish(g_modulepath, ComputeModulePath); }
const char* VRQ::get_apppath() { return Publish(g_apppath, ComputeAppPath); }

const char* VRQ::GetHomePath(int kind) {
    // Kind 1 and unknown numbers fall to the application path. The pointer for kind 3 lasts only
    // until the data directory is next replaced or cleaned up, unlike the others.
    switch (kind) {
        case 0:
            return get_path2();
        case 2:
            return get_modulepath();
        case 3:
            return VRQ_OS::data_dir();
        default:
            return get_apppath();
    }
}

const char* VRQ::GetConfigHome(int kind) { return GetHomePath(kind); }
const char* VRQ::GetUserProfileHomeInstance(int kind) { return GetHomePath(kind); }
const char* VRQ::GetUserProfileHome() { return get_apppath(); }
const char* VRQ::GetIniPath(int kind, const char*) { return GetHomePath(kind); }

int VRQ::DirIsExists(const char* path) {
    if (path == nullptr) return 0;
    struct stat st{};
    // Any existing entry counts, a regular file included, and symbolic links are followed.
    return stat(path, &st) == 0 ? 1 : 0;
}

void VRQ::CreateDirs(const char* base, const char* rel) {
    std::string path;
    if (base != nullptr && *base != '\0') {
        // The recursion passes base as rel with no base of its own, so it goes one level deep.
        if (!DirIsExists(base)) CreateDirs(nullptr, base);
        path = base;
        // The size test keeps a base of "/" intact.
        if (path.size() > 1 && path.back() == '/') path.pop_back();
    }
    if (rel == nullptr || *rel == '\0') return;
    const std::string relative = rel;
    std::size_t start = 0;
    // An absolute rel with no base keeps its leading '/'.
    if (path.empty() && relative[0] == '/') {
        path = "/";
        start = 1;
    }
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        // Empty components are skipped: base "/srv/a/" with rel "b//c" creates "/srv/a/b" and then
        // "/srv/a/b/c".
        if (end > start) {
            if (!path.empty() && path.back() != '/') path += '/';
            path.append(relative, start, end - start);
            // Parents come before children because mkdir makes one level at a time. Its result is
            // not reported, so a caller learns of a failure when it uses the path. The process
            // umask narrows the mode 0777.
            if (!DirIsExists(path.c_str())) mkdir(path.c_str(), 0777);
        }
        start = end + 1;
    }
}

void VRQ::CreateFileDirs(const char* base, const char* file) {
    if (base != nullptr && *base != '\0' && !DirIsExists(base)) CreateDirs(nullptr, base);
    if (file == nullptr || *file == '\0') return;
    const std::string name = file;
    const std::size_t slash = name.rfind('/');
    // Without a directory part there is nothing to create beyond base. For "a/b/c.log" the slash
    // is at index 3, so "a/b" is created and the file itself is not.
    if (slash == std::string::npos || slash == 0) return;
    CreateDirs(base, name.substr(0, slash).c_str());
}
