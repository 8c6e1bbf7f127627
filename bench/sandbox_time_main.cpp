// Times the file sandbox's resolution of a name under an alias for an
// ordinary user (rights from FileMgr.ini, a private directory, the path
// held beneath the alias directory) against realpath() of the path it
// gives, and counts the file-system calls each makes; and times the
// resolution of an export's name, a file not yet there in a directory
// that is.
//
//   pyvrq_sandbox_time [rounds] [sections]
//
// Prints one line of "key=value" pairs: the nanoseconds per call of each
// (export_ns for the export), their ratio, and per resolution the stat
// calls outside realpath (the INI engine's checks whether FileMgr.ini
// changed), the realpath calls, and the path components those realpath
// calls walk (about one lstat or readlink each), beside the components of
// the one baseline realpath.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/alloc.h"
#include "runtime/lobject.h"
#include "services/file_manager_ini.h"
#include "services/file_sandbox.h"

namespace {

long g_stats = 0;
long g_realpaths = 0;
long g_components = 0;
bool g_counting = false;

template <class Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

long Components(const char* path) {
    long n = 0;
    for (const char* p = path; *p; ++p)
        if (*p != '/' && (p == path || p[-1] == '/')) ++n;
    return n;
}

const char* g_user = "bob";
int64_t UserCallback(VRQ_State*, int code, void*, void*) {
    return code == VRQ_CB_USER_ID ? reinterpret_cast<intptr_t>(g_user) : 0;
}

}  // namespace

// The calls counted: every stat form the INI engine may use, and realpath.
extern "C" {
int stat(const char* path, struct stat* st) noexcept {
    if (g_counting) ++g_stats;
    static auto real = Next<int (*)(const char*, struct stat*)>("stat");
    return real(path, st);
}
int lstat(const char* path, struct stat* st) noexcept {
    if (g_counting) ++g_stats;
    static auto real = Next<int (*)(const char*, struct stat*)>("lstat");
    return real(path, st);
}
int fstatat(int dir, const char* path, struct stat* st, int flags) noexcept {
    if (g_counting) ++g_stats;
    static auto real = Next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return real(dir, path, st, flags);
}
int statx(int dir, const char* path, int flags, unsigned mask, struct statx* st) noexcept {
    if (g_counting) ++g_stats;
    static auto real = Next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
    return real(dir, path, flags, mask, st);
}
char* realpath(const char* path, char* resolved) noexcept {
    if (g_counting) {
        ++g_realpaths;
        g_components += Components(path);
    }
    static auto real = Next<char* (*)(const char*, char*)>("realpath");
    return real(path, resolved);
}
}

int main(int argc, char** argv) {
    const long rounds = argc > 1 ? std::max(1L, std::atol(argv[1])) : 20000;
    const int sections = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/pyvrq-sandbox-time-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    const fs::path data = root / "srv" / "market" / "data";
    fs::create_directories(data / "bob" / "2024" / "daily");
    fs::create_directories(data / "alice" / "2024" / "daily");
    std::ofstream(data / "bob" / "2024" / "daily" / "quotes.csv") << "a\n1\n";
    {
        std::ofstream ini(root / "FileMgr.ini");
        ini << "[FileMgr Config]\nPermitWrite=\nMaxStrLen=150000000\n";
        ini << "[System Rights]\nDefaultPermit=0\nPermitUsers=admin;ops;root\n";
        for (int i = 0; i < sections; ++i) {
            ini << "[alias" << i << "]\nLinDir=" << data.string() << "/a" << i << "\nDir=/unused\n"
                << "PermitRead=alice;carol;dave;erin;frank;bob" << i << "\nPermitWrite=alice\nUserPrivate=1\n"
                << "RemoteUser=share\nFileNameEncoding=\n";
        }
        ini << "[data]\nLinDir=" << data.string() << "\nPermitRead=alice;carol;dave;erin;frank;bob\n"
            << "PermitWrite=alice\nRemoteUser=share\n";
    }
    SetFileMgrIniPaths((root / "FileMgr.ini").string(), (root / "alternate.ini").string());

    VRQ_State L{};
    L.host = &L;
    L.callback = &UserCallback;
    const char* name = "2024/daily/quotes.csv";
    const char* newName = "2024/daily/new.csv";  // alice's, who may write

    char* path = nullptr;
    if (VRQ_FileSandBox(&path, nullptr, 0, &L, "data", name, 0) != 1 || path == nullptr) {
        std::fprintf(stderr, "the sandbox refused the benchmark's file\n");
        return 1;
    }
    const std::string resolved = path;
    VRQ_Free(path);

    using Clock = std::chrono::steady_clock;
    const auto timeIt = [&](auto&& fn) {
        double best = 1e300;
        for (int pass = 0; pass < 5; ++pass) {
            const auto start = Clock::now();
            for (long i = 0; i < rounds; ++i) fn();
            const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
            best = std::min(best, ns);
        }
        return best;
    };
    const double sandboxNs = timeIt([&] {
        char* p = nullptr;
        VRQ_FileSandBox(&p, nullptr, 0, &L, "data", name, 0);
        VRQ_Free(p);
    });
    g_user = "alice";
    if (VRQ_FileSandBox(&path, nullptr, 1, &L, "data", newName, 0) != 1 || path == nullptr) {
        std::fprintf(stderr, "the sandbox refused the benchmark's export\n");
        return 1;
    }
    VRQ_Free(path);
    const double exportNs = timeIt([&] {
        char* p = nullptr;
        VRQ_FileSandBox(&p, nullptr, 1, &L, "data", newName, 0);
        VRQ_Free(p);
    });
    g_user = "bob";
    const double realpathNs = timeIt([&] {
        char* p = realpath(resolved.c_str(), nullptr);
        std::free(p);
    });

    g_counting = true;
    char* p = nullptr;
    VRQ_FileSandBox(&p, nullptr, 0, &L, "data", name, 0);
    VRQ_Free(p);
    g_counting = false;
    const long stats = g_stats, realpaths = g_realpaths, components = g_components;

    std::printf("sandbox_ns=%.0f realpath_ns=%.0f ratio=%.2f export_ns=%.0f stat_calls=%ld realpath_calls=%ld "
                "realpath_components=%ld baseline_components=%ld sections=%d\n",
                sandboxNs, realpathNs, sandboxNs / realpathNs, exportNs, stats, realpaths, components,
                Components(resolved.c_str()), sections + 3);
    fs::remove_all(root);
    return 0;
}
