// The crash handler's report and thread names. Crashes happen in forked
// children.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "runtime/crash_handler.h"
#include "runtime/thread_name.h"
#include "tests/runtime/in_child.h"
#include "tests/under_asan.h"


namespace {

// Unused where the sanitizer build leaves the crash tests out.
[[maybe_unused]] std::string ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty string, so a missing report shows up as a failed
    // content check.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class TmpDir {
public:
    TmpDir() {
        // mkdtemp replaces the X characters in place, so the template must be a writable array. On
        // failure path_ stays empty, which tests check before they use it.
        char tmpl[] = "/tmp/vrqcrashXXXXXX";
        if (char* made = mkdtemp(tmpl)) path_ = made;
    }
    ~TmpDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string ThreadName(pthread_t t) {
    // Linux thread names take at most 16 bytes with the terminator. The zeroed buffer gives an
    // empty name if the read fails.
    char name[32] = {};
    pthread_getname_np(t, name, sizeof name);
    return name;
}

#ifndef PYVRQ_UNDER_ASAN
TEST(CrashHandler, SegfaultLeavesDumpAndPrivateLogThenAborts) {
    TmpDir dir;
    ASSERT_FALSE(dir.path().empty());
    int status = InChild([&] {
        // The report files have relative names, so the child changes directory before it crashes.
        // The distinct exit codes tell the parent which step went wrong, and _exit skips the exit
        // handlers inherited from the test program.
        if (chdir(dir.path().c_str()) != 0) _exit(3);
        // The report also goes to standard output; keep it out of the test log.
        if (!freopen("stdout.txt", "w", stdout)) _exit(4);
        InitVRQExceptionHandler(true);
        // The volatile target keeps the compiler from dropping the store, so the fault really
        // happens.
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        _exit(5);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    // The parent sees SIGABRT and not SIGSEGV, because the handler writes its report and then
    // aborts.
    EXPECT_EQ(WTERMSIG(status), SIGABRT);

    struct stat st{};
    ASSERT_EQ(stat((dir.path() + "/backtrace.dump").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 0);
    EXPECT_EQ(st.st_size % static_cast<off_t>(sizeof(void*)), 0) << "raw frame addresses";
    ASSERT_EQ(stat((dir.path() + "/backtrace.log").c_str(), &st), 0);
    // The mask keeps all permission bits, so the log must be readable and writable by its owner
    // and by nobody else.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const std::string log = ReadFile(dir.path() + "/backtrace.log");
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(^pid:\d+ \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n)"))) << log;
    char exe[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\n[0-9a-f]+-[0-9a-f]+ r.x. )")))
        << "an executable mapping line:\n" << log;
    EXPECT_NE(log.find(exe), std::string::npos) << "the program's own mapping:\n" << log;
    EXPECT_EQ(log.find("run crashed:"), std::string::npos) << "the heading goes to standard output only";
    EXPECT_NE(ReadFile(dir.path() + "/stdout.txt").find("run crashed:\n"), std::string::npos);
}

TEST(CrashHandler, AbortIsReportedOnceAndOtherSignalsAreIgnored) {
    TmpDir dir;
    int status = InChild([&] {
        if (chdir(dir.path().c_str()) != 0) _exit(3);
        if (!freopen("stdout.txt", "w", stdout)) _exit(4);
        InitVRQExceptionHandler(true);
        // The handler is called directly and has to return, leaving no dump behind; exit code 6
        // would show that it wrote one.
        my_signal_handler(SIGINT);  // not a crash: nothing happens
        if (access("backtrace.dump", F_OK) == 0) _exit(6);
        std::abort();
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const std::string log = ReadFile(dir.path() + "/backtrace.log");
    EXPECT_EQ(std::regex_search(log, std::regex("^pid:")), true);
    std::size_t headers = 0;
    // Stepping one past each match moves the search on. A single "pid:" shows that the abort
    // ending the handler does not start a second report.
    for (std::size_t at = 0; (at = log.find("pid:", at)) != std::string::npos; ++at) ++headers;
    EXPECT_EQ(headers, 1u) << "the report is written once:\n" << log;
}
#endif

TEST(CrashHandler, MappingLinesKeepReadableExecutableObjectsOfTheProgram) {
    // Two lines survive: the program's own r-xp mapping and libx.so. The others are dropped for
    // lacking execute or read permission, for a name such as libc.so.6, [stack] or a prog in
    // another directory, for a start address that is not hexadecimal, or for having no fields at
    // all.
    const std::string maps =
        "00400000-00452000 r-xp 00000000 08:02 173521 /usr/bin/prog\n"
        "00652000-00653000 r--p 00052000 08:02 173521 /usr/bin/prog\n"
        "7f00-7f10 r-xp 00000000 08:02 1 /usr/lib/libx.so\n"
        "7f10-7f20 r-xp 00000000 08:02 1 /usr/lib/libc.so.6\n"
        "7f20-7f30 --xp 00000000 08:02 1 /usr/lib/liby.so\n"
        "7f30-7f40 rwxp 00000000 00:00 0 [stack]\n"
        "zzzz r-xp 00000000 08:02 1 /usr/lib/libz.so\n"
        ".so\n"
        "7f40-7f50 r-xp 00000000 08:02 1 /other/prog\n";
    EXPECT_EQ(CrashMappingLines(maps, "/usr/bin/prog"),
              "00400000-00452000 r-xp 00000000 08:02 173521 /usr/bin/prog\n"
              "7f00-7f10 r-xp 00000000 08:02 1 /usr/lib/libx.so\n");
}

TEST(ThreadNames, NameBoostThreadsAndTheCallingThread) {
    // The worker lives until the checks are done: a thread that ended has
    // no name left to set or read.
    std::promise<void> done;
    std::shared_future<void> until = done.get_future().share();
    boost::thread worker([until] { until.wait(); });
    EXPECT_EQ(SetThreadName(&worker, "vrq worker"), 0);
    EXPECT_EQ(ThreadName(worker.native_handle()), "vrq worker");
    // The limit is 15 characters plus the terminator. A refused name leaves the old one in place,
    // as the next check shows.
    EXPECT_NE(SetThreadName(&worker, "a name far longer than fifteen"), 0) << "the system refuses long names";
    EXPECT_EQ(ThreadName(worker.native_handle()), "vrq worker");
    // The id is 0 even while the worker is running, so it cannot be used to tell threads apart.
    EXPECT_EQ(get_boost_thread_id(&worker), 0u);
    // The worker waits on this promise, so it must be set before the join or the join would never
    // return.
    done.set_value();
    worker.join();
    EXPECT_NE(SetThreadName(&worker, "late"), 0) << "a joined thread has no handle left";
    EXPECT_NE(SetThreadName(static_cast<boost::thread*>(nullptr), "x"), 0);
    // The overload taking a number reports success without naming a thread, so its 0 proves
    // nothing about a name being set.
    EXPECT_EQ(SetThreadName(12345ul, "ignored"), 0);

    // The calling thread is the test runner's own, so its name is saved here and restored at the
    // end.
    const std::string before = ThreadName(pthread_self());
    EXPECT_EQ(SetThisThreadName("vrq main"), 0);
    EXPECT_EQ(ThreadName(pthread_self()), "vrq main");
    SetThisThreadName(before.c_str());
}

}  // namespace
