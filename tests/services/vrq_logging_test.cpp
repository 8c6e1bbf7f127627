/*
 * Exercises VRQ_Logging_V2 from its console default and named loggers to its command-line flags
 * and Init, which builds the main logger from those flags. Each body runs through
 * LoggingInFreshProcess, because loggers and flags would carry over from test to test. Tests that
 * write files first enter an InTempDir, then use LogFiles and FileText to look at what landed in
 * its log directory.
 */
#include "services/vrq_logging.h"

#include <unistd.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The loggers are process-wide, so each test runs in a fresh process (the
// test program started again); its expectations decide the exit code, and
// stderr_pattern what its standard error must hold.
void LoggingInFreshProcess(const std::function<void()>& body, const char* stderr_pattern = "") {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // body returns before std::exit is called, so an InTempDir declared inside it is destroyed and
    // its directory removed; exit by itself does not unwind the stack. An empty pattern accepts
    // whatever the child prints.
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), stderr_pattern);
}

// A private working directory for the scope.
class InTempDir {
public:
    // The old directory is recorded before the change, so the destructor can go back to it.
    InTempDir() : before_(fs::current_path()) {
        char pattern[] = "/tmp/vrq-logging-test-XXXXXX";
        path_ = mkdtemp(pattern);
        fs::current_path(path_);
    }
    ~InTempDir() {
        // Leave first, then remove: otherwise the process would be left standing in a deleted
        // directory.
        fs::current_path(before_);
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    fs::path before_;
    std::string path_;
};

std::vector<std::string> LogFiles(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a missing log directory gives an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(dir / "log", ec)) names.push_back(entry.path().filename());
    return names;
}

std::string FileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


// parse_cmd_line over a list of arguments (the program name added).
void Parse(std::vector<std::string> args) {
    // The name goes in before any pointer is taken, since inserting moves the strings. The
    // pointers refer to args itself and hold only while it lives unchanged.
    args.insert(args.begin(), "host");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    // As for main, the list ends in a null pointer that the count leaves out.
    argv.push_back(nullptr);
    VRQ_Logging_V2::parse_cmd_line(static_cast<int>(args.size()), argv.data());
}

TEST(VrqLogging, TheDefaultLoggerIsTheConsoleLoggerMadeOnce) {
    LoggingInFreshProcess([] {
        ASSERT_EQ(spdlog::get("console"), nullptr);
        const std::shared_ptr<spdlog::logger>& first = VRQ_Logging_V2::logger();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->name(), "console");
        // Compares addresses: each call must return a reference to the same stored pointer, not an
        // equal copy.
        EXPECT_EQ(&VRQ_Logging_V2::logger(), &first);
        EXPECT_EQ(VRQ_Logging_V2::logger(), spdlog::get("console"));
        EXPECT_EQ(VRQ_Logging_V2::current(), first);
    });
}

TEST(VrqLogging, ConcurrentFirstCallsMakeOneLogger) {
    LoggingInFreshProcess([] {
        constexpr int kThreads = 8;
        std::vector<std::shared_ptr<spdlog::logger>> seen(kThreads);
        std::vector<std::thread> threads;
        // Each thread writes only its own element of a vector sized beforehand, so no lock is
        // needed; i is captured by value because the loop goes on changing it.
        for (int i = 0; i < kThreads; ++i) threads.emplace_back([&seen, i] { seen[i] = VRQ_Logging_V2::current(); });
        for (std::thread& thread : threads) thread.join();
        ASSERT_NE(seen[0], nullptr);
        for (const auto& logger : seen) EXPECT_EQ(logger, seen[0]);
    });
}

TEST(VrqLogging, NamedLoggersWriteUnderTheirDirectory) {
    LoggingInFreshProcess([] {
        InTempDir dir;
        // A null directory means the working directory, here the temporary one.
        const auto first = VRQ_Logging_V2::Create("job", nullptr);
        first->info("first {}", 1);
        // The same name again makes a new logger, which get_logger then returns. The first stays
        // usable through the pointer held here.
        const auto second = VRQ_Logging_V2::Create("job", nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(second, first);
        EXPECT_EQ(VRQ_Logging_V2::get_logger("job"), second);
        EXPECT_EQ(VRQ_Logging_V2::get_logger("never"), nullptr);
        EXPECT_EQ(spdlog::get("job"), nullptr);  // not registered with spdlog
        const std::regex name("job_[0-9]{8}T[0-9]{6}_[0-9]{4}-[0-9]{2}-[0-9]{2}\\.log");
        const std::vector<std::string> files = LogFiles(dir.path());
        ASSERT_FALSE(files.empty());
        for (const std::string& file : files) EXPECT_TRUE(std::regex_match(file, name)) << file;
        std::string all;
        // The two loggers may have files with different time stamps if the second changed between
        // them, so the texts are joined before searching.
        for (const std::string& file : files) all += FileText(fs::path(dir.path()) / "log" / file);
        EXPECT_NE(all.find("][I] job start."), std::string::npos) << all;
        // Nothing here flushes, so the record must have reached the file on its own.
        EXPECT_NE(all.find("first 1"), std::string::npos);
    });
}

TEST(VrqLogging, ASecondDefaultSetUpUnderOneNameKeepsAllSinks) {
    LoggingInFreshProcess(
        [] {
            InTempDir dir;
            VRQ_Logging_V2::InitDefault("svc", dir.path().c_str());
            const auto first = VRQ_Logging_V2::logger();
            EXPECT_EQ(spdlog::get("svc"), first);
            // The name is now taken in spdlog's registry. The failure is reported on standard
            // error, matched by the pattern below, yet a new logger with its full set of sinks
            // takes over.
            VRQ_Logging_V2::InitDefault("svc", dir.path().c_str());
            const auto second = VRQ_Logging_V2::logger();
            EXPECT_NE(second, first);
            EXPECT_EQ(second->sinks().size(), 4u);
            // Still 4 and not 8: the second set-up replaces the shared list instead of adding to
            // it.
            EXPECT_EQ(VRQ_Logging_V2::sinks_.size(), 4u);
        },
        "Log init failed: .*svc.* \\|.*/log/svc_");
}

// A command line and the flag values expected after it. The empty case shows what holds when
// nothing is set: 2 and 0.
struct FlagCase {
    std::vector<std::string> args;
    int minloglevel;
    int colorlogtostderr;
};

// GoogleTest finds this function by its argument's type and names a failing case by its arguments
// instead of raw bytes.
void PrintTo(const FlagCase& c, std::ostream* out) {
    for (const std::string& arg : c.args) *out << arg << ' ';
}

class VrqLoggingFlagsTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(VrqLoggingFlagsTest, ReadsDashOptionsWithWholeNames) {
    LoggingInFreshProcess([] {
        Parse(GetParam().args);
        EXPECT_EQ(VRQ_Logging_V2::flags().minloglevel, GetParam().minloglevel);
        EXPECT_EQ(VRQ_Logging_V2::flags().colorlogtostderr, GetParam().colorlogtostderr);
    });
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, VrqLoggingFlagsTest,
    ::testing::Values(FlagCase{{"--minloglevel=4"}, 4, 0}, FlagCase{{"--minloglevel", "4"}, 4, 0},
                      FlagCase{{"--colorlogtostderr=1", "--foo", "x"}, 2, 1},
                      // None of these is the flag: a single dash, an abbreviation, a slash.
                      FlagCase{{"-minloglevel=4"}, 2, 0}, FlagCase{{"--minlog=4"}, 2, 0},
                      FlagCase{{"/minloglevel=4"}, 2, 0}, FlagCase{{}, 2, 0}));

TEST(VrqLogging, FlagErrorsReachTheCallerAndChangeNothing) {
    LoggingInFreshProcess([] {
        // In turn: not a number, above the range, below it, and an option whose value is absent.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"--minloglevel=x"}, {"--minloglevel=9"}, {"--minloglevel=-1"}, {"--v"}}) {
            EXPECT_ANY_THROW(Parse(args)) << args[0];
        }
        EXPECT_EQ(VRQ_Logging_V2::flags().minloglevel, 2);
        EXPECT_EQ(VRQ_Logging_V2::FLAGS_v, 0);
        // A correct line after the failed ones still takes effect.
        Parse({"--v=3", "--log_dir=/x", "--vmodule=m"});
        EXPECT_EQ(VRQ_Logging_V2::FLAGS_v, 3);
        EXPECT_EQ(VRQ_Logging_V2::flags().log_dir, "/x");
        EXPECT_EQ(VRQ_Logging_V2::flags().vmodule, "m");
    });
}

TEST(VrqLogging, InitBuildsTheMainLoggerFromTheFlags) {
    LoggingInFreshProcess([] {
        InTempDir dir;
        std::vector<std::string> args = {"host", "--minloglevel=4", "--colorlogtostderr=1"};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        VRQ_Logging_V2::Init(static_cast<int>(argv.size()), argv.data(), true);
        const auto logger = VRQ_Logging_V2::logger();
        ASSERT_NE(logger, nullptr);
        EXPECT_EQ(logger->name(), "main");
        // spdlog numbers its levels from trace at 0, so 4 is err.
        EXPECT_EQ(logger->level(), spdlog::level::err);
        ASSERT_EQ(logger->sinks().size(), 2u);
        // The console sink colours (an ANSI colour sink on a lock of the module's own).
        const spdlog::sinks::sink& console = *logger->sinks()[0];
        // The sink is a template over its lock type, and that type belongs to the module, so the
        // class is recognised by its name. typeid on the reference gives the actual class, and the
        // mangled name contains the plain one.
        EXPECT_NE(std::string(typeid(console).name()).find("ansicolor_stdout_sink"), std::string::npos);
        const std::vector<std::string> files = LogFiles(dir.path());
        ASSERT_EQ(files.size(), 1u);
        const std::string program = fs::read_symlink("/proc/self/exe").stem();
        // The file is named after the running executable, not after "host" from the arguments or
        // the logger's name "main". rfind from position 0 is a starts-with test.
        EXPECT_EQ(files[0].rfind(program + "_", 0), 0u) << files[0];
    });
    // An option error ends Init before any logger is touched.
    LoggingInFreshProcess([] {
        std::vector<std::string> args = {"host", "--minloglevel=x"};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        EXPECT_ANY_THROW(VRQ_Logging_V2::Init(static_cast<int>(argv.size()), argv.data(), true));
        // Reads the field itself, because calling logger() would create the console logger and
        // hide the result.
        EXPECT_EQ(VRQ_Logging_V2::logger_, nullptr);
    });
}

}  // namespace
