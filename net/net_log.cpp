#include "net/net_log.h"

#include <atomic>

namespace {

std::atomic<NetLogSink> g_sink{nullptr};

}  // namespace

NetLogSink SetNetLogSink(NetLogSink sink) { return g_sink.exchange(sink); }

void NetLog(NetLogLevel level, const std::string& text) noexcept {
    NetLogSink sink = g_sink.load();
    if (!sink) return;
    try {
        sink(level, text);
    } catch (...) {
        // A failing sink must not turn a log record into an error.
    }
}
