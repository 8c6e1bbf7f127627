/*
 * Imports a sheet by running a separate program and decoding the value that program leaves in a
 * file. The entry first picks the route: in process when the program is switched off or the path
 * names a descriptor, otherwise RunProgram. That locates the program, writes the request as
 * key=value lines, spawns it, waits in WaitFor, then passes the file read by ReadResult to
 * VRQ_MemToObjS, in that order. Each failing step logs and answers false, and the TempFile objects
 * delete both files on the way out. Calls share just two atomics, the route switch and the time
 * limit.
 */
#include "documents/spreadsheet/excel_import_program.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "documents/spreadsheet/excel_import.h"
#include "runtime/fd_write.h"
#include "runtime/open_regular.h"
#include "runtime/runtime_log.h"
#include "runtime/value_stream.h"
#include "services/beneath_open.h"
#include "services/vrq_os.h"

// POSIX leaves this declaration to the program; posix_spawn below is given it so that the child
// gets the caller's environment.
extern char** environ;

namespace {

constexpr const char* kProgramName = "vrq-import-xls";
constexpr std::uint32_t kDefaultTimeoutMs = 300'000;
// Splits the selector's values: 1 to 10000 is a number and is never dereferenced, while other
// non-zero values are read as the address of a text.
constexpr std::intptr_t kLastSheetNumber = 10000;

std::atomic<int> enable_using_process{1};
std::atomic<std::uint32_t> g_timeout_ms{kDefaultTimeoutMs};

// This relies on the GNU strerror_r, which returns a pointer that may or may not be buf. Returning
// a std::string copies the text before buf goes away.
std::string SystemText(int err) {
    char buf[256];
    return strerror_r(err, buf, sizeof buf);
}

// "%%%%-%%%%-%%%%-%%%%" with each '%' a random lower-case hexadecimal digit.
bool RandomName(std::string& out) {
    unsigned char bytes[16];
    // A short answer counts as failure, so no name is built from bytes that were not filled.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
    static const char kHex[] = "0123456789abcdef";
    out.clear();
    for (int i = 0; i < 16; ++i) {
        // Dashes go before digits 4, 8 and 12, which gives four groups of four.
        if (i > 0 && i % 4 == 0) out.push_back('-');
        // Only the low four bits of a byte are used, so 0xAB gives 'b'; the sixteen bytes make 64
        // random bits.
        out.push_back(kHex[bytes[i] & 15]);
    }
    return true;
}

// Creates a new 0600 file under a fresh random name in dir; -1 when no name
// could be made or created.
int CreateTempFile(const std::string& dir, std::string& path) {
    for (int tries = 0; tries < 16; ++tries) {
        std::string name;
        if (!RandomName(name)) return -1;
        // "/data" and "/data/" both give "/data/NAME"; an empty dir gives a bare name, relative to
        // the working directory.
        path = dir.empty() ? name : (dir.back() == '/' ? dir + name : dir + "/" + name);
        // O_EXCL makes the call fail when the name exists, even as a symbolic link, so an existing
        // file is never reused. O_CLOEXEC keeps the descriptor out of the spawned program.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        // Only a taken name is worth another try; an error such as a missing directory would
        // repeat with the next name.
        if (errno != EEXIST) break;
    }
    // The last name tried was not created here. Clearing it keeps the caller's TempFile from
    // unlinking a file that belongs to someone else.
    path.clear();
    return -1;
}

// Removes its file when it goes out of scope.
struct TempFile {
    std::string path;
    const char* role;
    ~TempFile() {
        if (path.empty()) return;
        // A file that is already gone is no error, since the goal is only that it does not remain.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            // errno is saved first because the formatting calls that follow may change it.
            const int err = errno;
            WriteToLog(fmtstring::format("*** remove %s %s error %d,%s ***", role, path.c_str(), err,
                                         SystemText(err).c_str())
                           .c_str());
        }
    }
};

bool HasLineBreak(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

const char* Flag(bool b) { return b ? "true" : "false"; }

// Waits for the program, at most the time limit; past it the program's
// process group is killed and reaped. The exit status, or -1 after a kill.
int WaitFor(pid_t pid, bool& timedOut) {
    // The steady clock keeps the limit unaffected by changes to the system time. The limit is read
    // once here, so a new setting applies to later waits only.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(g_timeout_ms.load(std::memory_order_relaxed));
    auto pause = std::chrono::milliseconds(1);
    int status = 0;
    for (;;) {
        // With WNOHANG the call returns 0 while the program still runs, and control goes on to the
        // deadline check.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            // The flag tells the caller this -1 from the -1 of a failed waitpid, so that it can
            // log the time limit as the cause.
            timedOut = true;
            ::kill(-pid, SIGKILL);
            // The blocking wait collects the killed child, which would otherwise stay as a zombie;
            // a signal to this thread merely restarts it.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(pause);
        // The pause doubles from 1 ms through 32 to 64 ms and stays there: a quick run is noticed
        // early, and a long one costs few wake-ups.
        if (pause < std::chrono::milliseconds(50)) pause *= 2;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by a signal is mapped as shells do, so SIGKILL (9) gives 137 and cannot pass for the
    // success status 0.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Reads the whole result file through one descriptor, refusing sizes above
// the stream limit. What the program left there that is not a regular file
// (a FIFO, say) is refused without waiting on it: size stays -1.
bool ReadResult(const std::string& path, std::string& out, long long& size, int& err) {
    struct stat st {};
    size = -1;
    const int fd = OpenRegularFile(path.c_str(), O_RDONLY | O_NOFOLLOW, 0, &st);
    if (fd < 0) {
        err = errno;
        return false;
    }
    bool ok = true;
    // Setting size before the limit check lets the caller tell a file that opened but was refused
    // or cut short from one that did not open (-1).
    size = static_cast<long long>(st.st_size);
    if (static_cast<unsigned long long>(st.st_size) > VRQ_GetMaxStreamSize()) {
        ok = false;
        errno = EFBIG;
    }
    if (ok) {
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        // A read may return fewer bytes than asked for, so the loop goes on until the measured
        // size is reached. End of file before that leaves got below st_size, and the result is
        // refused.
        while (got < out.size()) {
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
        ok = got == static_cast<std::size_t>(st.st_size);
    }
    err = errno;
    ::close(fd);
    return ok;
}

bool RunProgram(int32_t type, VRQ_State* L, TObject* result, const char* path, void* selector, void* aux2,
                void* aux3, bool header, bool index, bool single, bool unicode) {
    char exe[4096];
    // readlink adds no terminating zero; the string below is therefore built from the returned
    // length.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        WriteToLog(fmtstring::format("*** VRQ_ImportObjExcel %s error! can't get program_location %s!***", path,
                                     SystemText(errno).c_str())
                       .c_str());
        return false;
    }
    std::string program(exe, static_cast<std::size_t>(n));
    // Replaces the last path component: "/opt/app/host" becomes "/opt/app/vrq-import-xls".
    program = program.substr(0, program.rfind('/') + 1) + kProgramName;
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) {
        WriteToLog(fmtstring::format("*** VRQ_ImportObjExcel %s error! miss %s!***", path, program.c_str()).c_str());
        return false;
    }

    // The options; a value with a line break would add lines of its own.
    const std::intptr_t s = reinterpret_cast<std::intptr_t>(selector);
    struct Value {
        const char* key;
        std::string_view text;
    };
    // The conditions on aux-s match those used when the option is written below. A sheet number
    // must not reach the string_view, which would read memory at an address such as 3.
    const Value checked[] = {{"input", path},
                             {"user", aux2 ? static_cast<const char*>(aux2) : ""},
                             {"password", aux3 ? static_cast<const char*>(aux3) : ""},
                             {"aux-s", s != 0 && (s < 1 || s > kLastSheetNumber) ? static_cast<const char*>(selector)
                                                                                   : ""}};
    for (const Value& v : checked) {
        if (HasLineBreak(v.text)) {
            WriteToLog(
                fmtstring::format("*** VRQ_ImportObjExcel %s error! line break in %s!***", path, v.key).c_str());
            return false;
        }
    }
    std::string options = "import-type=" + std::to_string(type) + "\ninput=" + path + "\n";

    const std::string dir = VRQ_OS::data_dir_copy();
    // Declared before either file exists, so each later return, and an exception too, removes what
    // was created. An empty path means there is nothing to remove.
    TempFile input{{}, "input"}, output{{}, "output"};
    const int optionsFd = CreateTempFile(dir, input.path);
    if (optionsFd < 0) {
        WriteToLog(
            fmtstring::format("*** VRQ_ImportObjExcel %s error! can't create input temp file!***", path).c_str());
        return false;
    }
    const int outputFd = CreateTempFile(dir, output.path);
    if (outputFd < 0) {
        ::close(optionsFd);
        WriteToLog(
            fmtstring::format("*** VRQ_ImportObjExcel %s error! can't create output temp file!***", path).c_str());
        return false;
    }
    ::close(outputFd);
    // Only the path is passed on. The descriptor was closed at once, as creating the file served
    // to reserve the name.
    options += "output=" + output.path + "\n";
    if (aux2) options += std::string("user=") + static_cast<const char*>(aux2) + "\n";
    if (aux3) options += std::string("password=") + static_cast<const char*>(aux3) + "\n";
    options += std::string("include-header=") + Flag(header) + "\ninclude-index=" + Flag(index) +
               "\nforce-single=" + Flag(single) + "\nunicode=" + Flag(unicode) + "\n";
    // Selector 0 writes neither aux-i nor aux-s, which leaves the choice of sheet to the program.
    if (s >= 1 && s <= kLastSheetNumber) {
        options += "aux-i=" + std::to_string(s) + "\n";
    } else if (s != 0) {
        options += std::string("aux-s=") + static_cast<const char*>(selector) + "\n";
    }
    // The whole request must be on disk before the spawn, because the program gets nothing but
    // this file's path.
    const bool written = WriteAllToFd(optionsFd, options);
    ::close(optionsFd);
    if (!written) {
        WriteToLog(fmtstring::format("*** VRQ_ImportObjExcel %s error! can't open input temp file %s!***", path,
                                     input.path.c_str())
                       .c_str());
        return false;
    }

    // The program in a process group of its own, with default signal
    // handling and nothing blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    // A signal mask and ignored signals survive exec, so without these two settings the program
    // would inherit whatever the calling thread had blocked or ignored.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 means a new group whose id equals the child's pid. WaitFor depends on this when it
    // kills -pid, which also reaches processes the program started in that group.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {program.data(), input.path.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, hence the log line below uses
    // spawned.
    const int spawned = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) {
        WriteToLog(fmtstring::format("*** VRQ_ImportObjExcel %s error! %s %d,%s ***", path, program.c_str(), spawned,
                                     SystemText(spawned).c_str())
                       .c_str());
        return false;
    }
    bool timedOut = false;
    const int status = WaitFor(pid, timedOut);
    if (timedOut) {
        WriteToLog(fmtstring::format("*** VRQ_ImportObjExcel %s error! %s ran past %u ms ***", path, program.c_str(),
                                     g_timeout_ms.load(std::memory_order_relaxed))
                       .c_str());
        return false;
    }
    // Besides the program's own exit codes this catches 128 plus a signal number and the -1 of a
    // failed wait.
    if (status != 0) {
        WriteToLog(fmtstring::format("*** VRQ_ImportObjExcel %s error! %d***", path, status).c_str());
        return false;
    }

    std::string bytes;
    long long size = 0;
    int err = 0;
    if (!ReadResult(output.path, bytes, size, err)) {
        if (size < 0) {
            WriteToLog(fmtstring::format("*** VRQ_ImportObjExcel %s error! can't open %s error %d***", path,
                                         output.path.c_str(), err)
                           .c_str());
        } else {
            WriteToLog(fmtstring::format("*** VRQ_ImportObjExcel %s error! can't read %s [%lld] %d***", path,
                                         output.path.c_str(), size, err)
                           .c_str());
        }
        return false;
    }
    // The length is passed along because the bytes are binary and may contain zeros.
    const int decoded = VRQ_MemToObjS(L, result, bytes.data(), bytes.size());
    if (!decoded) {
        WriteToLog(fmtstring::format("*** VRQ_ImportObjExcel %s error! MemToObj %s [%lld]***", path,
                                     output.path.c_str(), size)
                       .c_str());
    }
    return decoded != 0;
}

}  // namespace

bool VRQ_ImportObjExcelWrap(int32_t type, VRQ_State* L, TObject* result, const char* path, void* selector,
                            void* aux2, void* aux3, bool header, bool index, bool single, bool unicode) {
    if (std::getenv("DISABLE_VRQ_IMPORT_XLS") != nullptr) enable_using_process.store(0, std::memory_order_relaxed);
    // The program does not inherit a descriptor that holds the file: such a
    // file is read here.
    if (enable_using_process.load(std::memory_order_relaxed) == 0 || IsDescriptorPath(path)) {
        return VRQ_ImportObjExcel(type, L, result, path, selector, aux2, aux3, header, index, single, unicode);
    }
    if (!L || !result || !path) return false;
    try {
        // C callers cannot handle a C++ exception, so one such as std::bad_alloc ends here.
        // Unwinding has already run the TempFile destructors by the time the handler logs.
        return RunProgram(type, L, result, path, selector, aux2, aux3, header, index, single, unicode);
    } catch (...) {
        WriteToLog(fmtstring::format("*** VRQ_ImportObjExcel %s error! ***", path).c_str());
        return false;
    }
}

uint32_t VRQ_SetImportProgramTimeout(uint32_t ms) {
    return g_timeout_ms.exchange(ms ? ms : kDefaultTimeoutMs, std::memory_order_relaxed);
}
