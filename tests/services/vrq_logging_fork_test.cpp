// A forked child writes its own records while another thread of its parent
// was in the middle of writing one at the fork: the log's sinks never hold
// the child up.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/fork_generation.h"
#include "services/vrq_logging.h"
#include "tests/net/forked_child.h"

namespace {

// What the module's fork handlers do first in a child.
void CountForks() {
    static std::once_flag installed;
    std::call_once(installed, [] { pthread_atfork(nullptr, nullptr, [] { BeginForkGeneration(); }); });
}

TEST(VrqLoggingFork, AChildLogsWhileAParentThreadWasWritingARecord) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CountForks();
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

}  // namespace
