// The cost of one log record and of reading the local clock, the paths
// that turn times into local time: a record of the runtime's log (built,
// then handed to a sink that drops it), a record of a logger of the
// module's logs (laid out and written to its daily file and to a console
// that goes to /dev/null), and VR_Now.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "runtime/runtime_log.h"
#include "services/vrq_logging.h"
#include "text/date_clock.h"

namespace {

void DropRecord(const char*, std::size_t) {}

void BM_RuntimeLogRecord(benchmark::State& state) {
    const RuntimeLogSink before = SetRuntimeLogSink(&DropRecord);
    for (auto _ : state) WriteToLog("a record of the runtime's log");
    SetRuntimeLogSink(before);
}
BENCHMARK(BM_RuntimeLogRecord);

void BM_LoggerRecord(benchmark::State& state) {
    char pattern[] = "/tmp/pyvrq-log-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    std::fflush(stdout);
    const int out = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    {
        const auto logger = VRQ_Logging_V2::Create("bench", dir.c_str());
        for (auto _ : state) logger->info("a record of a logger, number {}", 42);
        logger->flush();
    }
    std::fflush(stdout);
    dup2(out, STDOUT_FILENO);
    close(out);
    close(null);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_LoggerRecord);

void BM_LocalNow(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(VR_Now());
}
BENCHMARK(BM_LocalNow);

}  // namespace
