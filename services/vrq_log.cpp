#include "services/vrq.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string executable_directory() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
    }
    std::string path(buf, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

const std::string& data_directory() {
    static const std::string dir = [] {
        if (const char* env = std::getenv("VR_DATA_PATH")) return std::string(env);
        return executable_directory();
    }();
    return dir;
}

bool ensure_directory(const std::string& dir) {
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

const char* VRQ_DataDirectory() { return data_directory().c_str(); }

void VRQ::log2(const char* text, std::size_t length) {
    if (!text) return;
    const std::string& base = data_directory();
    if (base.empty()) return;
    struct stat st;
    if (stat(base.c_str(), &st) != 0) return;

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    const std::string logdir = base + "/log";
    const std::string path = logdir + "/" + name;

    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f && ensure_directory(logdir)) f = std::fopen(path.c_str(), "ab");
    if (!f) return;
    flockfile(f);
    if (length > 0) {
        std::fwrite(text, 1, length, f);
        std::fwrite("\r\n", 1, 2, f);
    } else {
        std::fputs(text, f);
    }
    funlockfile(f);
    std::fclose(f);
}
