/*
 * Reports a fatal signal in two stages: raw frames go to disk first, then a symbolised trace and
 * the filtered memory mappings are built as strings and written out. The signal handler drives
 * both, and one atomic flag shared by all threads lets only the first entry build the text report.
 * Later entries just refresh the dump and raise SIGABRT.
 */
#include "runtime/crash_handler.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#include <boost/stacktrace/safe_dump_to.hpp>
#include <boost/stacktrace/stacktrace.hpp>

#include "runtime/libc_calls.h"

namespace {

constexpr std::size_t kMaxFrames = 128;
constexpr std::size_t kMapsLine = 1024;

// Set once a report is under way: a crash while writing it only dumps the
// frames again and aborts.
std::atomic<bool> reported{false};

// A short write moves p on, so the next round resumes at the first unsent byte. Errors other than
// an interrupted call drop the rest silently.
void WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void DumpFrames() {
    // O_TRUNC keeps only the latest dump, and O_NOFOLLOW makes the open fail on a symbolic link.
    int fd = open("./backtrace.dump", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    boost::stacktrace::safe_dump_to(0, kMaxFrames, fd);
    close(fd);
}

std::string ProgramPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool EndsWith(const std::string& s, const std::string& tail) {
    // An empty tail matches nothing, so an unreadable program path leaves only the ".so" mappings.
    return !tail.empty() && s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool MappingKept(const std::string& line, const std::string& programPath) {
    if (line.size() < 4) return false;
    if (!EndsWith(line, ".so") && !EndsWith(line, programPath)) return false;
    std::size_t from = 0, to = 0, offset = 0;
    char r = 0, w = 0, x = 0, p = 0;
    // All seven fields must parse. A line starting "1000-3000 r-xp 0" is kept, while "rw-p" is
    // dropped because x reads as '-'.
    if (std::sscanf(line.c_str(), "%zx-%zx %c%c%c%c %zx", &from, &to, &r, &w, &x, &p, &offset) != 7) return false;
    return r == 'r' && x == 'x';
}

std::string ReadMaps() {
    std::string text;
    FILE* f = std::fopen("/proc/self/maps", "re");
    if (!f) return text;
    // A longer line arrives in pieces, which appending joins again.
    char line[kMapsLine];
    while (std::fgets(line, sizeof line, f)) text += line;
    std::fclose(f);
    return text;
}

void AppendLog(const std::string& report) {
    int fd = open("./backtrace.log", O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    LocalTime(&now, &local);
    char header[96];
    // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 print as 2000-01.
    int n = std::snprintf(header, sizeof header, "pid:%d %02d-%02d-%02d %02d:%02d:%02d\n", static_cast<int>(getpid()),
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec);
    if (n > 0) WriteAll(fd, header, static_cast<std::size_t>(n));
    WriteAll(fd, report.data(), report.size());
    close(fd);
}

void WriteReport() {
    try {
        std::string trace = boost::stacktrace::to_string(boost::stacktrace::stacktrace());
        std::string maps = CrashMappingLines(ReadMaps(), ProgramPath());
        std::string out = "run crashed:\n" + trace + "\n" + maps;
        WriteAll(STDOUT_FILENO, out.data(), out.size());
        AppendLog(trace + maps);
    } catch (...) {
        // Out of memory in a crashing process: the dump is what remains.
    }
}

}  // namespace

std::string CrashMappingLines(const std::string& mapsText, const std::string& programPath) {
    std::string out;
    std::istringstream in(mapsText);
    std::string line;
    while (std::getline(in, line)) {
        // The limit is 1024 - 2 = 1022 characters, leaving room for newline and terminator.
        if (line.size() > kMapsLine - 2) continue;
        if (MappingKept(line, programPath)) out += line + "\n";
    }
    return out;
}

void my_signal_handler(int sig) {
    if (sig != SIGSEGV && sig != SIGABRT) return;
    // Restoring the default action first lets the closing raise end the process. After a SIGSEGV
    // that raise enters this handler once more, finds the flag set and skips the report.
    std::signal(sig, SIG_DFL);
    DumpFrames();
    if (reported.exchange(true)) {
        raise(SIGABRT);
        return;
    }
    WriteReport();
    raise(SIGABRT);
}

void InitVRQExceptionHandler(bool install) {
    if (!install) return;
    std::signal(SIGSEGV, my_signal_handler);
    std::signal(SIGABRT, my_signal_handler);
}
