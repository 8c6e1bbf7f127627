#include "services/global_cache_memory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/fork_held.h"
#include "services/file_manager_ini.h"


namespace {

// Longest meminfo line looked at, and most lines read: a hostile file cannot
// make the reader allocate or loop without bound.
constexpr size_t kMaxLine = 512;
constexpr int kMaxLines = 4096;

// The number of a "Key:   123 kB" line in bytes; false when the line has no
// number or the bytes do not fit in 64 bits.
bool LineBytes(std::string_view rest, uint64_t* bytes) {
    size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    uint64_t n = 0;
    size_t digits = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i, ++digits) {
        unsigned d = static_cast<unsigned>(rest[i] - '0');
        if (n > (UINT64_MAX - d) / 10) return false;
        n = n * 10 + d;
    }
    if (digits == 0 || n > UINT64_MAX / 1024) return false;
    *bytes = n * 1024;
    return true;
}

int FileMgrInt(const char* section, const char* key, int defaultValue) {
    return VRQ_FileMgrGetPrivateProfileInt(section, key, defaultValue);
}

// Guards the settings; held across fork() (runtime/fork_held.h).
ForkHeldMutex settingsMutex{ForkHoldLevel::kTables};

struct Settings {
    VRGlobalCacheConfig config;
    VRProfileIntReader reader = FileMgrInt;
};

Settings& settings() {
    static Settings* s = new Settings;  // the reclaim thread may read it during unload
    return *s;
}

// Reads key with the value in force as default; keeps it when the result is
// negative or above max.
template <class T>
void ReadLimit(VRProfileIntReader reader, const char* key, T& value, int64_t max) {
    // Values in force never exceed INT32_MAX: they were read as int.
    const int read = reader("Global Cache", key, static_cast<int>(value));
    if (read < 0 || read > max) return;
    value = static_cast<T>(read);
}

}  // namespace

void GlobalMemoryStatusFrom(const char* path, VRMemoryStatus* record) {
    if (!record) return;
    record->memoryLoad = 0;
    record->totalPhys = 0;
    record->availPhys = 0;
    std::ifstream in(path ? path : "", std::ios::binary);
    if (!in) return;

    uint64_t total = 0, available = 0, free = 0, buffers = 0, cached = 0;
    bool haveTotal = false, haveAvailable = false;
    char buf[kMaxLine + 1];
    for (int n = 0; n < kMaxLines && in; ++n) {
        in.getline(buf, sizeof buf);
        if (in.fail() && !in.eof()) {
            // A line longer than the buffer: read on past its end.
            in.clear();
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        std::string_view text(buf, std::strlen(buf));
        size_t colon = text.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = text.substr(0, colon), rest = text.substr(colon + 1);
        uint64_t bytes = 0;
        if (!LineBytes(rest, &bytes)) continue;
        if (key == "MemTotal") {
            total = bytes;
            haveTotal = true;
        } else if (key == "MemAvailable") {
            available = bytes;
            haveAvailable = true;
        } else if (key == "MemFree") {
            free = bytes;
        } else if (key == "Buffers") {
            buffers = bytes;
        } else if (key == "Cached") {
            cached = bytes;
        }
    }
    if (!haveTotal || total == 0) return;
    if (!haveAvailable) {
        // Saturating sum: the pieces come from a file.
        available = free;
        for (uint64_t part : {buffers, cached}) available = part > UINT64_MAX - available ? UINT64_MAX : available + part;
    }
    if (available > total) available = total;
    record->totalPhys = total;
    record->availPhys = available;
    record->memoryLoad = static_cast<uint32_t>(static_cast<unsigned __int128>(total - available) * 100 / total);
}

void GlobalMemoryStatus(VRMemoryStatus* record) { GlobalMemoryStatusFrom("/proc/meminfo", record); }

void LoadGlobalCacheConfig(VRGlobalCacheConfig& config, VRProfileIntReader reader) {
    if (!reader) return;
    ReadLimit(reader, "ExpiredSecondsCheck", config.expiredSecondsCheck, INT32_MAX);
    ReadLimit(reader, "MemoryLoadLimit", config.memoryLoadLimit, 100);
    ReadLimit(reader, "MemoryAvailLimit", config.memoryAvailLimit, INT32_MAX);
    ReadLimit(reader, "ExpiredLoadLimit", config.expiredLoadLimit, 100);
    ReadLimit(reader, "ExpiredAvailLimit", config.expiredAvailLimit, INT32_MAX);
}

VRGlobalCacheConfig LoadGlobalCacheConfig() {
    Settings& s = settings();
    VRProfileIntReader reader;
    VRGlobalCacheConfig config;
    {
        std::lock_guard<ForkHeldMutex> hold(settingsMutex);
        reader = s.reader;
        config = s.config;
    }
    // The reader may be slow (it reads a file): not under the mutex.
    LoadGlobalCacheConfig(config, reader);
    std::lock_guard<ForkHeldMutex> hold(settingsMutex);
    if (s.reader == reader) s.config = config;
    return s.config;
}

VRGlobalCacheConfig CurrentGlobalCacheConfig() {
    Settings& s = settings();
    std::lock_guard<ForkHeldMutex> hold(settingsMutex);
    return s.config;
}

void SetGlobalCacheConfigReader(VRProfileIntReader reader) {
    Settings& s = settings();
    std::lock_guard<ForkHeldMutex> hold(settingsMutex);
    s.reader = reader ? reader : FileMgrInt;
    s.config = VRGlobalCacheConfig{};
}
