/*
 * Prefixes a record with process and thread ids and the local time, then passes it on as one
 * string. The installed sink is the shared state here: it is swapped and loaded atomically, and a
 * record calls the same pointer it tested, even if another thread changes the sink meanwhile.
 */
#include "runtime/runtime_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#include "runtime/libc_calls.h"

namespace {

std::atomic<RuntimeLogSink> g_sink{nullptr};

}  // namespace

namespace fmtstring {

std::string format(const char* format, ...) {
    if (!format) return {};
    char buf[1016];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));

    std::string out(static_cast<std::size_t>(n), '\0');
    // The first pass used args up, so the list is started again. A length of 1016 already comes
    // here, since its closing NUL no longer fits buf.
    va_start(args, format);
    int m = std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    if (m < 0) return {};
    out.resize(static_cast<std::size_t>(m) < out.size() ? static_cast<std::size_t>(m) : out.size());
    return out;
}

}  // namespace fmtstring

RuntimeLogSink SetRuntimeLogSink(RuntimeLogSink sink) { return g_sink.exchange(sink, std::memory_order_acq_rel); }

void WriteToLog(const char* text) { WriteToLogText(text != nullptr ? std::string_view(text) : std::string_view()); }

void WriteToLogText(std::string_view text) {
    const RuntimeLogSink sink = g_sink.load(std::memory_order_acquire);
    if (!sink) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    LocalTime(&now, &local);
    std::string line = fmtstring::format("pid:%d tid:%d utid:%ld tm:%02d:%02d:%02d ", static_cast<int>(getpid()),
                                         static_cast<int>(gettid()), static_cast<long>(pthread_self()),
                                         local.tm_hour, local.tm_min, local.tm_sec);
    // Appended rather than formatted, so that NUL bytes in the text do not cut the record short.
    line += text;
    sink(line.data(), line.size());
}
