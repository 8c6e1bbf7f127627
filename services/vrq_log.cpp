#include "services/vrq.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "services/vrq_os.h"

std::string VRQ_DataDirectory() {
    // A host that never chose a data directory still honours the
    // environment, as VRQ_OS::init would.
    if (VRQ_OS::is_set_data_dir() == 0) {
        if (const char* env = std::getenv("VR_DATA_PATH")) return env;
    }
    return VRQ_OS::data_dir_copy();
}

void VRQ::log2(const char* text, std::size_t length) {
    if (!text) return;
    const std::string base = VRQ_DataDirectory();
    if (base.empty()) return;

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    const std::string logdir = base + "/log";
    const std::string path = logdir + "/" + name;

    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) {
        // The directories appear with the first record, never before.
        std::error_code ec;
        std::filesystem::create_directories(logdir, ec);
        f = std::fopen(path.c_str(), "ab");
    }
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
