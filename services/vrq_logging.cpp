#include "services/vrq_logging.h"

#include <unistd.h>

#include <boost/program_options.hpp>
#include <spdlog/sinks/ansicolor_sink-inl.h>
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks-inl.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include "runtime/fork_safe_mutex.h"
#include "runtime/libc_calls.h"
#include "services/host_options.h"
#include "services/log_local_time.h"
#include "services/vrq_os.h"

std::shared_ptr<spdlog::logger> VRQ_Logging_V2::logger_;
std::vector<spdlog::sink_ptr> VRQ_Logging_V2::sinks_;
int VRQ_Logging_V2::FLAGS_v = 0;

namespace {

namespace po = boost::program_options;
namespace fs = std::filesystem;

struct Logger {
    std::shared_ptr<spdlog::logger> logger;
    std::vector<spdlog::sink_ptr> sinks;
};

// The sinks lock fork-safe locks (runtime/fork_safe_mutex.h), so that a
// forked child that logs is never held up by a record a thread of the
// parent was writing at the fork; spdlog's own sink types lock plain
// mutexes. (Their template definitions come from the -inl headers above:
// the spdlog library holds them only for its own mutex types.) The record
// layout and the daily file turn times into local time under the C
// library calls' lock (services/log_local_time.h), for the same reason.
ForkSafeMutex consoleSinkMutex;
struct ForkSafeConsoleMutex {
    using mutex_t = ForkSafeMutex;
    static mutex_t& mutex() { return consoleSinkMutex; }
};
using ColorConsoleSink = spdlog::sinks::ansicolor_stdout_sink<ForkSafeConsoleMutex>;
using ConsoleSink = spdlog::sinks::stdout_sink<ForkSafeConsoleMutex>;

// Guards logger_, sinks_, the flags and the map. Held while loggers are
// made (files opened, directories made): a forked child finds it free
// (runtime/fork_safe_mutex.h).
ForkSafeRecursiveMutex logging_mutex;
VRQ_Logging_V2::Flags g_flags;
std::map<std::string, std::shared_ptr<Logger>> logger_map;

std::string TimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (LocalTime(&now, &local) == nullptr)
        throw std::runtime_error("could not convert calendar time to local time");
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &local);
    return text;
}

std::string ProgramName() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.stem().string();
}

void EnsureDirExists(const fs::path& file) {
    std::error_code ec;
    const fs::path parent = file.parent_path();
    if (parent.empty() || fs::exists(parent, ec)) return;
    fs::create_directories(parent, ec);  // a failure shows when the file sink opens
}

// Builds a console-and-daily-file logger; the sinks made are appended to
// sinks. install (may be empty) runs once the logger exists, before its
// level and pattern are set. On an spdlog error the message goes to
// standard error, the remaining steps are skipped and null is returned.
template <typename Install>
std::shared_ptr<spdlog::logger> BuildFileLogger(const std::string& name, const std::string& base,
                                                const std::string& prefix, const std::string& start_name,
                                                std::vector<spdlog::sink_ptr>& sinks, bool all_sinks,
                                                Install install) {
    const fs::path file = fs::path(base.empty() ? "." : base) / "log" / (prefix + "_" + TimeText() + ".log");
    try {
        EnsureDirExists(file);
        std::shared_ptr<spdlog::logger> logger;
        spdlog::sink_ptr console;
        if (g_flags.colorlogtostderr != 0)
            console = std::make_shared<ColorConsoleSink>(spdlog::color_mode::automatic);
        else
            console = std::make_shared<ConsoleSink>();
        auto daily = std::make_shared<DailyLogFileSink>(file.string());
        sinks.push_back(console);
        sinks.push_back(daily);
        if (all_sinks)
            logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
        else
            logger = std::make_shared<spdlog::logger>(name, spdlog::sinks_init_list{console, daily});
        install(logger);
        logger->set_level(static_cast<spdlog::level::level_enum>(g_flags.minloglevel));
        logger->flush_on(spdlog::level::info);
        logger->set_formatter(std::make_unique<LocalTimeFormatter>("[%Y-%m-%d %H:%M:%S.%e][%t][%L] %v"));
        logger->info("{} start.", start_name);
        return logger;
    } catch (const spdlog::spdlog_ex& error) {
        std::fprintf(stderr, "Log init failed: %s |%s\n", error.what(), file.c_str());
    }
    return nullptr;
}

// The default logger's set-up, shared by InitDefault and Init.
void SetUpDefault(const std::string& name, const std::string& base, const std::string& prefix,
                  const std::string& start_name) {
    std::lock_guard<ForkSafeRecursiveMutex> lock(logging_mutex);
    const auto built = BuildFileLogger(name, base, prefix, start_name, VRQ_Logging_V2::sinks_, true,
                                       [&](const std::shared_ptr<spdlog::logger>& logger) {
                                           VRQ_Logging_V2::logger_ = logger;
                                           spdlog::register_logger(logger);
                                       });
    // After a failed step the start line still goes to the default logger.
    if (!built && VRQ_Logging_V2::logger_) {
        try {
            VRQ_Logging_V2::logger_->info("{} start.", start_name);
        } catch (const spdlog::spdlog_ex&) {
        }
    }
}

}  // namespace

std::shared_ptr<spdlog::logger>& VRQ_Logging_V2::logger() {
    std::lock_guard<ForkSafeRecursiveMutex> lock(logging_mutex);
    if (logger_) return logger_;
    try {
        logger_ = spdlog::get("console");
        if (!logger_) {
            logger_ = spdlog::synchronous_factory::create<ColorConsoleSink>("console", spdlog::color_mode::automatic);
            // The library's own full layout ("%+"), in local time.
            logger_->set_formatter(std::make_unique<LocalTimeFormatter>("%+"));
        }
    } catch (const spdlog::spdlog_ex& error) {
        std::fprintf(stderr, "create default console loggger error: %s!\n", error.what());
    }
    return logger_;
}

std::shared_ptr<spdlog::logger> VRQ_Logging_V2::current() {
    std::lock_guard<ForkSafeRecursiveMutex> lock(logging_mutex);
    return logger();
}

std::shared_ptr<spdlog::logger> VRQ_Logging_V2::get_logger(const char* name) {
    if (name == nullptr) return {};
    std::lock_guard<ForkSafeRecursiveMutex> lock(logging_mutex);
    const auto found = logger_map.find(name);
    return found != logger_map.end() ? found->second->logger : nullptr;
}

std::shared_ptr<spdlog::logger> VRQ_Logging_V2::Create(const char* name, const char* dir) {
    const std::string logger_name = name != nullptr ? name : "";
    std::lock_guard<ForkSafeRecursiveMutex> lock(logging_mutex);
    auto record = std::make_shared<Logger>();
    record->logger = BuildFileLogger(logger_name, dir != nullptr ? dir : ".", logger_name, logger_name,
                                     record->sinks, false, [](const std::shared_ptr<spdlog::logger>&) {});
    if (!record->logger) return logger();
    logger_map[logger_name] = record;
    return record->logger;
}

void VRQ_Logging_V2::InitDefault(const char* name, const char* dir) {
    const std::string logger_name = name != nullptr ? name : "";
    SetUpDefault(logger_name, dir != nullptr ? dir : ".", logger_name, logger_name);
}

void VRQ_Logging_V2::Init(int argc, char** argv, bool use_current_dir) {
    parse_cmd_line(argc, argv);
    std::string base;
    if (use_current_dir) {
        std::error_code ec;
        base = fs::current_path(ec).string();
    } else {
        base = VRQ_OS::data_dir_copy();
    }
    const std::string program = ProgramName();
    SetUpDefault("main", base, program, program);
}

void VRQ_Logging_V2::parse_cmd_line(int argc, char** argv) {
    Flags parsed;
    {
        std::lock_guard<ForkSafeRecursiveMutex> lock(logging_mutex);
        parsed = g_flags;
    }
    int v = FLAGS_v;
    po::options_description description("");
    description.add_options()("v", po::value<int>(&v), "vlog")("vmodule", po::value<std::string>(&parsed.vmodule),
                                                                  "vmodule")(
        "logtostderr", po::value<int>(&parsed.logtostderr), "logtostderr")(
        "colorlogtostderr", po::value<int>(&parsed.colorlogtostderr), "colorlogtostderr, 0, 1")(
        "stderrthreshold", po::value<int>(&parsed.stderrthreshold),
        "DEBUG, INFO, WARNING, ERROR, and FATAL are 0, 1, 2, 3, 4")(
        "minloglevel", po::value<int>(&parsed.minloglevel), "DEBUG, INFO, WARNING, ERROR, and FATAL are 0, 1, 2, 3, 4")(
        "log_dir", po::value<std::string>(&parsed.log_dir), "log_dir");
    vrq_host_options::Parse(argc, argv, description);
    // A level spdlog does not know would index past its level names.
    if (parsed.minloglevel < spdlog::level::trace || parsed.minloglevel > spdlog::level::off)
        throw po::validation_error(po::validation_error::invalid_option_value, "minloglevel",
                                   std::to_string(parsed.minloglevel));
    std::lock_guard<ForkSafeRecursiveMutex> lock(logging_mutex);
    g_flags = parsed;
    FLAGS_v = v;
}

VRQ_Logging_V2::Flags VRQ_Logging_V2::flags() {
    std::lock_guard<ForkSafeRecursiveMutex> lock(logging_mutex);
    return g_flags;
}
