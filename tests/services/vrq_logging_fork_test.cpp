// A forked child writes its own records and reads the local clock while
// another thread of its parent was in the middle of writing one at the
// fork: neither the log's sinks nor the local time of a record's layout
// hold the child up.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/fork_generation.h"
#include "runtime/fork_held.h"
#include "services/vrq_logging.h"
#include "text/date_clock.h"
#include "tests/net/forked_child.h"

namespace {

// What the module's fork handlers do with the runtime's locks: those held
// across fork() are held before, let go of in the parent and made anew in
// the child, where a new generation of the fork-safe ones begins.
void HoldLocksAcrossForks() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        pthread_atfork(HoldForkHeldLocks, ReleaseForkHeldLocksInParent, [] {
            BeginForkGeneration();
            RemakeForkHeldLocksInChild();
        });
    });
}

TEST(VrqLoggingFork, AChildLogsWhileAParentThreadWasWritingARecord) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HoldLocksAcrossForks();
            char pattern[] = "/tmp/vrq-logging-fork-XXXXXX";
            const std::string dir = mkdtemp(pattern);
            // The console sink's records go nowhere; the daily file's stay.
            if (std::freopen("/dev/null", "w", stdout) == nullptr) std::exit(3);
            const auto logger = VRQ_Logging_V2::Create("forking", dir.c_str());
            if (!logger) std::exit(4);
            std::atomic<bool> stop{false};
            std::thread writer([&] {
                while (!stop) logger->info("a record written while another thread forks");
            });
            int status = 0;
            for (int fork_number = 0; fork_number < 40 && status == 0; ++fork_number) {
                const pid_t pid = fork();
                if (pid == 0) {
                    alarm(20);  // a child that hangs ends with SIGALRM
                    logger->info("the child's own record");
                    logger->flush();
                    _exit(0);
                }
                status = nettest::ChildExitStatus(pid);
            }
            stop = true;
            writer.join();
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
            std::exit(status == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(VrqLoggingFork, AChildReadsTheLocalClockWhileAParentThreadWasLayingOutARecord) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HoldLocksAcrossForks();
            char pattern[] = "/tmp/vrq-logging-fork-XXXXXX";
            const std::string dir = mkdtemp(pattern);
            if (std::freopen("/dev/null", "w", stdout) == nullptr) std::exit(3);
            const auto logger = VRQ_Logging_V2::Create("forking-clock", dir.c_str());
            if (!logger) std::exit(4);
            std::atomic<bool> stop{false};
            std::thread writer([&] {
                // A record's layout converts its time to local time once for
                // each new second: each of these records is of another second
                // of the day, so that every one converts.
                const auto now = spdlog::log_clock::now();
                for (int second = 0; !stop; second = (second + 1) % 3600)
                    logger->log(now - std::chrono::seconds(second), spdlog::source_loc{}, spdlog::level::info,
                                "a record of another second");
            });
            int status = 0;
            for (int fork_number = 0; fork_number < 200 && status == 0; ++fork_number) {
                const pid_t pid = fork();
                if (pid == 0) {
                    alarm(20);  // a child that hangs ends with SIGALRM
                    if (VR_Now() <= 0.0) _exit(5);
                    logger->info("the child's own record");
                    logger->flush();
                    _exit(0);
                }
                status = nettest::ChildExitStatus(pid);
            }
            stop = true;
            writer.join();
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
            std::exit(status == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
