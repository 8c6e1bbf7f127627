/*
 * Finds the host's data directory and opens files in it; without one, the path falls back to the
 * main program's directory and the name is opened as given.
 */
#include <cerrno>
#include <cstdio>
#include <string>

#include "services/file_manager_ini.h"
#include "services/vrq.h"

const char* VRQ::get_path2_data_dir() {
    if (const char* dir = VRQ_GetDataDir(true)) return dir;
    return get_path2();
}

FILE* VRQ::fopen_datadir(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr) {
        // Set so that callers can treat this like a failed fopen.
        errno = EINVAL;
        return nullptr;
    }
    const char* dir = VRQ_GetDataDir(true);
    if (dir == nullptr) return std::fopen(name, mode);
    const std::string path = std::string(dir) + name;
    // A cut path would name another file.
    if (path.size() >= 512) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return std::fopen(path.c_str(), mode);
}
