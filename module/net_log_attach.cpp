/*
 * Passes transport log records to whichever logger is current when a record arrives, so a later
 * change of logger needs no new sink.
 */
#include "module/net_log_attach.h"

#include "net/net_log.h"
#include "services/vrq_logging.h"

namespace {

void ToLogger(NetLogLevel level, const std::string& text) {
    const std::shared_ptr<spdlog::logger> logger = VRQ_Logging_V2::current();
    if (!logger) return;
    logger->log(level == NetLogLevel::error ? spdlog::level::err : spdlog::level::debug, "{}", text);
}

}  // namespace

bool AttachNetLogToLogger() {
    SetNetLogSink(ToLogger);
    return true;
}
