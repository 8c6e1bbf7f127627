#include "services/vrq_os.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/vrq.h"

namespace {

namespace fs = std::filesystem;

// VRQ_OS keeps process-wide state whose flag never goes back, so every
// test of that state runs in a fresh process: the test program started
// again, where VRQ_OS is as at a program start. The body's expectations
// decide the child's exit code.
#define IN_FRESH_PROCESS(body)                                               \
    EXPECT_EXIT(                                                             \
        {                                                                    \
            body;                                                            \
            std::exit(::testing::Test::HasFailure() ? 1 : 0);                \
        },                                                                   \
        ::testing::ExitedWithCode(0), "")

class VrqOsTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        unsetenv("VR_DATA_PATH");
    }
};

std::string ExecutableDirectory() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

// A private directory that is removed when the scope ends.
class OsTempDir {
public:
    OsTempDir() {
        char pattern[] = "/tmp/vrq-os-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~OsTempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// init with a command line whose program name comes first.
void Init(std::vector<std::string> args, bool short_option) {
    std::vector<char*> argv;
    std::string program = "host";
    argv.push_back(program.data());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    VRQ_OS::init(static_cast<int>(argv.size() - 1), argv.data(), short_option);
}

std::string TodaysLogName() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return name;
}

std::string OsFileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(VrqOsTest, WithoutOptionOrEnvironmentTheDataDirectoryIsTheExecutables) {
    IN_FRESH_PROCESS({
        EXPECT_EQ(std::string(VRQ_OS::data_dir()), ExecutableDirectory());
        EXPECT_EQ(std::string(VRQ_OS::path()), ExecutableDirectory());
        EXPECT_EQ(VRQ_OS::is_set_data_dir(), 0);
        // --cwd alone leaves the working directory, and the flag, alone.
        const fs::path before = fs::current_path();
        Init({"--cwd", "--foo=1"}, false);
        EXPECT_EQ(fs::current_path(), before);
        EXPECT_EQ(std::string(VRQ_OS::data_dir()), ExecutableDirectory());
        EXPECT_EQ(VRQ_OS::is_set_data_dir(), 0);
    });
}

TEST_F(VrqOsTest, DataDirOptionWithCwdSetsTheDirectoryAndEntersIt) {
    IN_FRESH_PROCESS({
        OsTempDir dir;
        Init({"--data-dir=" + dir.path(), "--cwd"}, false);
        EXPECT_EQ(std::string(VRQ_OS::data_dir()), dir.path());
        EXPECT_EQ(VRQ_OS::is_set_data_dir(), 1);
        EXPECT_EQ(fs::current_path(), fs::path(dir.path()));
        EXPECT_EQ(VRQ_OS::ini_path("a.ini"), dir.path() + "/a.ini");
        EXPECT_EQ(chdir("/"), 0);
    });
}

// The command-line forms that name the data directory /d/x.
struct OptionCase {
    std::vector<std::string> args;
    bool short_option;
};

void PrintTo(const OptionCase& option, std::ostream* out) {
    for (const std::string& arg : option.args) *out << arg << ' ';
    *out << (option.short_option ? "(short options)" : "(long options)");
}

class VrqOsOptionTest : public VrqOsTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(VrqOsOptionTest, NamesTheDataDirectory) {
    IN_FRESH_PROCESS({
        Init(GetParam().args, GetParam().short_option);
        EXPECT_EQ(std::string(VRQ_OS::data_dir()), "/d/x");
        EXPECT_EQ(VRQ_OS::is_set_data_dir(), 1);
    });
}

INSTANTIATE_TEST_SUITE_P(Forms, VrqOsOptionTest,
                         ::testing::Values(OptionCase{{"--data-dir=/d/x"}, false},
                                           OptionCase{{"--data-dir", "/d/x"}, false},
                                           OptionCase{{"-d", "/d/x"}, true},
                                           OptionCase{{"-d/d/x"}, true},
                                           OptionCase{{"--data-dir=/d/x", "/data/y"}, true},
                                           OptionCase{{"--unknown", "--data-dir=/d/x"}, false}));

// Host arguments that look like the option to a lenient parser but are not
// ours: a slash option, an abbreviation, a grouped short option, the short
// name without short options. None of them sets the data directory.
class VrqOsNotAnOptionTest : public VrqOsTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(VrqOsNotAnOptionTest, LeavesTheDataDirectoryAlone) {
    IN_FRESH_PROCESS({
        Init(GetParam().args, GetParam().short_option);
        EXPECT_EQ(std::string(VRQ_OS::data_dir()), ExecutableDirectory());
        EXPECT_EQ(VRQ_OS::is_set_data_dir(), 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Forms, VrqOsNotAnOptionTest,
                         ::testing::Values(OptionCase{{"/data/x"}, true}, OptionCase{{"/d", "/d/x"}, true},
                                           OptionCase{{"--data=/d/x"}, false}, OptionCase{{"--data-d", "/d/x"}, true},
                                           OptionCase{{"-cd", "/d/x"}, true}, OptionCase{{"-d", "/d/x"}, false}));

TEST_F(VrqOsTest, AnEmptyEnvironmentValueCountsAndTheOptionComesFirst) {
    IN_FRESH_PROCESS({
        setenv("VR_DATA_PATH", "", 1);
        Init({}, false);
        EXPECT_EQ(std::string(VRQ_OS::data_dir()), "");
        EXPECT_EQ(VRQ_OS::is_set_data_dir(), 1);
        // An empty directory is the working directory, never the root.
        EXPECT_EQ(std::string(VRQSVR_INI_PATH()), "vrqsvr.ini");
        EXPECT_EQ(VRQ_OS::ini_path("a.ini"), "a.ini");
        setenv("VR_DATA_PATH", "/from/env", 1);
        Init({"--data-dir=/from/option"}, false);
        EXPECT_EQ(std::string(VRQ_OS::data_dir()), "/from/option");
        Init({}, false);
        EXPECT_EQ(std::string(VRQ_OS::data_dir()), "/from/env");
    });
}

TEST_F(VrqOsTest, AMalformedCommandLineIsReportedAndIgnored) {
    IN_FRESH_PROCESS({
        OsTempDir dir;
        setenv("VR_DATA_PATH", dir.path().c_str(), 1);
        const fs::path before = fs::current_path();
        Init({"--cwd", "--data-dir"}, false);
        EXPECT_EQ(std::string(VRQ_OS::data_dir()), dir.path());
        EXPECT_EQ(fs::current_path(), before);  // "--cwd" counts as absent too
    });
    // The parser's own words reach standard error.
    EXPECT_EXIT(
        {
            Init({"--data-dir"}, false);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "data-dir");
    // An option it does not know says nothing.
    EXPECT_EXIT(
        {
            Init({"--foo"}, false);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(VrqOsTest, SetDataDirReplacesAndTheIniPathsKeepTheirFirstValue) {
    IN_FRESH_PROCESS({
        const std::string first = VRQSVR_INI_PATH();
        EXPECT_EQ(first, ExecutableDirectory() + "/vrqsvr.ini");
        VRQ_OS::set_data_dir("/srv/one");
        VRQ_OS::set_data_dir("/srv/two/");
        EXPECT_EQ(VRQ_OS::is_set_data_dir(), 1);
        EXPECT_EQ(std::string(VRQ_OS::data_dir()), "/srv/two/");
        EXPECT_EQ(VRQ_OS::ini_path("x.ini"), "/srv/two/x.ini");
        EXPECT_EQ(std::string(VRQSVR_INI_PATH()), first);
        EXPECT_EQ(std::string(MARKET_INI_PATH()), "/srv/two//market.ini");
        VRQ_OS::set_data_dir(nullptr);
        EXPECT_EQ(std::string(VRQ_OS::data_dir()), "/srv/two/");
        // cleanup frees the strings; the flag stays and the executable's
        // directory is found again.
        VRQ_OS::cleanup();
        EXPECT_EQ(std::string(VRQ_OS::data_dir()), ExecutableDirectory());
        EXPECT_EQ(VRQ_OS::is_set_data_dir(), 1);
    });
}

TEST_F(VrqOsTest, AnIniPathThatWouldNotFitIsEmptyRatherThanCut) {
    IN_FRESH_PROCESS({
        VRQ_OS::set_data_dir(("/" + std::string(250, 'd')).c_str());
        EXPECT_EQ(std::string(VRQSVR_INI_PATH()), "");
        EXPECT_EQ(std::string(MARKET_INI_PATH()), "");
    });
}

TEST_F(VrqOsTest, TheLogGoesUnderTheDataDirectoryCreatedByItsFirstRecord) {
    IN_FRESH_PROCESS({
        OsTempDir dir;
        const fs::path data = fs::path(dir.path()) / "not" / "there";
        VRQ_OS::set_data_dir(data.c_str());
        EXPECT_FALSE(fs::exists(data));
        EXPECT_EQ(VRQ_DataDirectory(), data.string());
        VRQ::log2("abc", 2);
        VRQ::log2("line", 0);
        EXPECT_EQ(OsFileText(data / "log" / TodaysLogName()), "ab\r\nline\r\n");
    });
}

TEST_F(VrqOsTest, WithoutADataDirectoryTheLogFollowsTheEnvironment) {
    IN_FRESH_PROCESS({
        OsTempDir dir;
        setenv("VR_DATA_PATH", dir.path().c_str(), 1);
        EXPECT_EQ(VRQ_DataDirectory(), dir.path());
        VRQ::log2("env", 3);
        EXPECT_EQ(OsFileText(fs::path(dir.path()) / "log" / TodaysLogName()), "env\r\n");
        // A directory that was set wins over the environment.
        VRQ_OS::set_data_dir("/set/dir");
        EXPECT_EQ(VRQ_DataDirectory(), "/set/dir");
        // An empty one writes nothing, anywhere: not in the working
        // directory either, a private one here (the test programs' own
        // directory gets other tests' logs at any moment).
        VRQ_OS::set_data_dir("");
        OsTempDir work;
        EXPECT_EQ(chdir(work.path().c_str()), 0);
        VRQ::log2("nowhere", 7);
        EXPECT_TRUE(fs::is_empty(work.path()));
        EXPECT_EQ(chdir("/"), 0);
    });
}

TEST(VrqOsText, ChompRemovesTrailingLineEndsOnly) {
    char both[] = "a\r\n\r\n";
    VRQ_OS::chomp(both);
    EXPECT_STREQ(both, "a");
    char inner[] = "a\r\nb";
    VRQ_OS::chomp(inner);
    EXPECT_STREQ(inner, "a\r\nb");
    char only[] = "\n\r";
    VRQ_OS::chomp(only);
    EXPECT_STREQ(only, "");
    VRQ_OS::chomp(nullptr);
}

TEST(VrqOsText, StandardFilenameTurnsBackslashesIntoSlashes) {
    char path[] = "C:\\data\\vrq/x.ini";
    EXPECT_EQ(standardfilename(path), path);
    EXPECT_STREQ(path, "C:/data/vrq/x.ini");
    EXPECT_EQ(standardfilename(nullptr), nullptr);
}

TEST(VrqOsText, ProgramPathsJoinWithOneSlash) {
    EXPECT_EQ(EVENT_PROGRAM_PATH("/opt/x"), "/opt/x/event");
    EXPECT_EQ(EVENT_PROGRAM_PATH("/opt/x/"), "/opt/x/event");
    EXPECT_EQ(MEMDB64_PROGRAM_PATH("/opt/x"), "/opt/x/memdb64");
    // No directory: the name alone, never one at the root.
    EXPECT_EQ(EVENT_PROGRAM_PATH(""), "event");
    EXPECT_EQ(MEMDB64_PROGRAM_PATH(nullptr), "memdb64");
}

}  // namespace
