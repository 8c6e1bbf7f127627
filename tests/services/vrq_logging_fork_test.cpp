// A forked child writes its own records and reads the local clock while
// another thread of its parent was in the middle of writing one at the
// fork: neither the log's sinks nor the local time of a record's layout
// hold the child up.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "services/log_local_time.h"
#include "services/vrq_logging.h"
#include "text/date_clock.h"
#include "tests/net/forked_child.h"
#include "tests/under_asan.h"

namespace {

// In a death test's process: a logger of a fresh directory (its console
// records go nowhere, the daily file's stay) that a thread writes through
// write(logger) over and over, while this thread forks `forks` children one
// after another; each child writes a record of its own after child() and
// must finish. Exits 0 when every child did. The runtime's fork handlers
// are in place from its loading: nothing installs them here.
template <class Write, class Child>
[[noreturn]] void ForkBesideAWriter(const char* name, int forks, Write write, Child child) {
    char pattern[] = "/tmp/vrq-logging-fork-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::exit(3);
    const auto logger = VRQ_Logging_V2::Create(name, dir.c_str());
    if (!logger) std::exit(4);
#ifdef PYVRQ_UNDER_ASAN
    // The sanitizer's fflush takes a lock of its own, kept per stream, that
    // a child does not get back free: a child forked while the writer
    // flushes a stream would wait for it for ever on its own first flush.
    // The C library resets its stream locks in a child; the sanitizer does
    // not. So here the writer flushes no stream: it writes to the daily
    // file alone, unflushed, and the child meets the log's locks and the C
    // library's, as in the plain build, but not the sanitizer's.
    for (const auto& sink : logger->sinks())
        if (dynamic_cast<DailyLogFileSink*>(sink.get()) == nullptr) sink->set_level(spdlog::level::off);
    logger->flush_on(spdlog::level::off);
#endif
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) write(*logger);
    });
    int status = 0;
    for (int fork_number = 0; fork_number < forks && status == 0; ++fork_number) {
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(20);  // a child that hangs ends with SIGALRM
            if (!child()) _exit(5);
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
}

TEST(VrqLoggingFork, AChildLogsWhileAParentThreadWasWritingARecord) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ForkBesideAWriter(
                    "forking", 40,
                    [](spdlog::logger& logger) { logger.info("a record written while another thread forks"); },
                    [] { return true; }),
                ::testing::ExitedWithCode(0), "");
}

TEST(VrqLoggingFork, AChildReadsTheLocalClockWhileAParentThreadWasLayingOutARecord) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A record's layout converts its time to local time once for each new
    // second: each record written here is of another second of the last
    // hour, so that every one converts.
    const auto now = spdlog::log_clock::now();
    int second = 0;
    EXPECT_EXIT(ForkBesideAWriter(
                    "forking-clock", 200,
                    [&](spdlog::logger& logger) {
                        second = (second + 1) % 3600;
                        logger.log(now - std::chrono::seconds(second), spdlog::source_loc{}, spdlog::level::info,
                                   "a record of another second");
                    },
                    [] { return VR_Now() > 0.0; }),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
