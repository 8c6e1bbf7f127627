#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>

#include "runtime/fd_write.h"
#include "runtime/libc_calls.h"
#include "services/environment_count.h"
#include "services/vrq.h"
#include "services/vrq_log_format.h"
#include "services/vrq_os.h"

namespace {

constexpr int kAttempts = 10;
constexpr auto kAttemptPause = std::chrono::milliseconds(50);

constexpr std::uint64_t kDailyLogCap = 16 << 20;
constexpr std::uint64_t kMaxDailyLogCap = std::uint64_t{1} << 62;

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    LocalTime(&now, &local);
    return local;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Opens path with flags, trying up to kAttempts times; between attempts
// prepare() may make the directories, and returns false to give up.
template <typename Prepare>
int OpenWithRetries(const std::string& path, int flags, Prepare prepare) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (attempt + 1 == kAttempts || !prepare()) break;
        std::this_thread::sleep_for(kAttemptPause);
    }
    return -1;
}

// Opens path for appending, making dir and its subdir between attempts.
int OpenToAppend(const std::string& path, const std::string& dir, const char* subdir) {
    return OpenWithRetries(path, O_WRONLY | O_CREAT | O_APPEND, [&] {
        VRQ::CreateDirs(dir.c_str(), subdir);
        return VRQ::DirIsExists(dir.c_str()) != 0;
    });
}

// Appends record to path in one write, so that records of other threads
// and processes appending to the same file never cut into it.
void AppendRecord(const std::string& path, const std::string& record, const std::string& dir,
                  const char* subdir) {
    const int fd = OpenToAppend(path, dir, subdir);
    if (fd < 0) return;
    WriteAllToFd(fd, record.data(), record.size());
    ::close(fd);
}

// The cap of one day's log file, read with the first record.
std::uint64_t DailyLogCap() {
    static const std::uint64_t cap = EnvironmentCount("PYVRQ_LOG_MAX", kMaxDailyLogCap).value_or(kDailyLogCap);
    return cap;
}

// AppendRecord for the daily log, which stops at its cap: the line that
// takes the file to the cap is followed by one note, and later lines are
// dropped. The size is looked at and the line written under an exclusive
// lock of the file, so that writers of other threads and processes agree
// on which line is the last (where the file system has no such locks, the
// cap may be passed by the lines written at the same moment). The lock is
// let go of before the descriptor is closed: a child forked meanwhile holds
// a copy of the descriptor, which would keep the lock held until the child
// closes it, and the child's own records would wait for it for ever.
void AppendCapped(const std::string& path, const std::string& line, const std::string& dir, const char* subdir) {
    const int fd = OpenToAppend(path, dir, subdir);
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    const std::uint64_t cap = DailyLogCap();
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < cap) {
        std::string out = line;
        if (static_cast<std::uint64_t>(st.st_size) + line.size() >= cap)
            out += "log full: this file reached its cap of " + std::to_string(cap) +
                   " bytes, later records of the day are dropped (PYVRQ_LOG_MAX sets the cap)\r\n";
        WriteAllToFd(fd, out.data(), out.size());
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

}  // namespace

std::string VRQ_DataDirectory() {
    // A host that never chose a data directory still honours the
    // environment, as VRQ_OS::init would.
    if (VRQ_OS::is_set_data_dir() == 0) {
        if (const char* env = std::getenv("VR_DATA_PATH")) return env;
    }
    return VRQ_OS::data_dir_copy();
}

void VRQ::log(const char* format, ...) {
    if (format == nullptr) return;
    const std::tm local = LocalNow();
    va_list args;
    va_start(args, format);
    const std::string message = vrq_log_format::Format(format, local, args);
    va_end(args);
    if (message.empty()) return;

    const std::string program = get_path2();
    char name[48];
    std::snprintf(name, sizeof name, "log/%04d%02d%02d.txt", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    AppendRecord(program + name, message, program, "log");
    std::printf("%s", message.c_str());
}

void VRQ::log2(const char* text, std::size_t length) {
    if (text == nullptr) return;
    // An empty data directory keeps the runtime's log switched off.
    const std::string base = VRQ_DataDirectory();
    if (base.empty()) return;

    const std::tm local = LocalNow();
    char name[48];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const std::string line = vrq_log_format::Line(length > 0 ? std::string_view(text, length) : std::string_view(text));
    AppendCapped(JoinPath(JoinPath(base, "log"), name), line, base, "log");
}

void VRQ::log3(const char* name, const void* data, std::size_t size) {
    if (name == nullptr || (data == nullptr && size > 0)) return;
    const std::string program = get_path2();
    const std::string path = program + name;
    const int fd = OpenWithRetries(path, O_WRONLY | O_CREAT | O_TRUNC, [&] {
        CreateFileDirs(program.c_str(), name);
        return DirIsExists(program.c_str()) != 0;
    });
    if (fd < 0) return;
    WriteAllToFd(fd, static_cast<const char*>(data), size);
    ::close(fd);
}

void VRQ::writefile(const char* text, const char* subdir, const char* filename, bool new_file, const char* base) {
    if (text == nullptr || filename == nullptr) return;
    const std::string dir = base != nullptr ? std::string(base) : std::string(get_path());
    const std::string sub = subdir != nullptr ? subdir : "";
    CreateDirs(dir.c_str(), sub.c_str());
    const std::string first = dir + "/" + sub + "/" + filename;
    const std::size_t size = std::strlen(text);
    if (!new_file) {
        const int fd = OpenWithRetries(first, O_WRONLY | O_CREAT | O_APPEND, [] { return true; });
        if (fd < 0) return;
        WriteAllToFd(fd, text, size);
        ::close(fd);
        return;
    }
    // A new file of its own: each name is created exclusively, so a name
    // another writer took meanwhile makes this one step on.
    constexpr int kMaxNumber = 1000000;
    int fd = -1;
    for (int number = 0, attempt = 0; number <= kMaxNumber && attempt < kAttempts;) {
        const std::string path = number == 0 ? first : first + "." + std::to_string(number);
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) break;
        if (errno == EEXIST) {
            ++number;
            continue;
        }
        if (++attempt < kAttempts) std::this_thread::sleep_for(kAttemptPause);
    }
    if (fd < 0) return;
    WriteAllToFd(fd, text, size);
    ::close(fd);
}
