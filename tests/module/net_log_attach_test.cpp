// The transport's records reach the process's default logger once the
// module attaches them.
#include "module/net_log_attach.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "net/net_log.h"
#include "services/vrq_logging.h"
#include "tests/services/fresh_process.h"

namespace {

TEST(NetLogAttach, TransportRecordsReachAnAdoptedConsoleLogger) {
    fresh_process::Run([] {
        std::ostringstream out;
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
        auto host = std::make_shared<spdlog::logger>("console", sink);
        host->set_pattern("%l|%v");
        host->set_level(spdlog::level::debug);
        spdlog::register_logger(host);
        AttachNetLogToLogger();
        // The record's text is data, never a format.
        NetLog(NetLogLevel::debug, "zip_data: prop 4 != 5 {} %n");
        NetLog(NetLogLevel::error, "zip_data: compress fail");
        EXPECT_EQ(VRQ_Logging_V2::logger(), host);
        EXPECT_EQ(out.str(), "debug|zip_data: prop 4 != 5 {} %n\nerror|zip_data: compress fail\n");
        SetNetLogSink(nullptr);
    });
}

}  // namespace
