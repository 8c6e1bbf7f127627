/*
 * Checks the runtime log as bytes on disk: a test sets the data directory, writes through
 * VRQ::log2 or WriteToLog, and reads the day's file back with TodaysLog. The bodies run inside
 * LogInFreshProcess, so the parent process sees their failures only as a non-zero exit code.
 * Covered are escaping, whole records under concurrent writers, and directories that cannot be
 * used.
 */
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/services/todays_log.h"

#include "runtime/runtime_log.h"
#include "services/vrq.h"
#include "services/vrq_os.h"

namespace {

namespace fs = std::filesystem;

class VrqLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The default style only forks and would carry the parent's state into the child; this one
        // starts the program anew. It must be set before EXPECT_EXIT runs.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        char pattern[] = "/tmp/vrq-log-test-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The data directory is process-wide state, so each test runs in a
    // fresh process (the test program started again); its expectations
    // decide the child's exit code. The child runs SetUp again and leaves
    // by exit(), past TearDown, so it removes its own directory first.
    void LogInFreshProcess(const std::function<void()>& body) {
        // A failed ASSERT inside body merely returns from body, so the failure flag is read
        // afterwards and becomes exit code 1.
        EXPECT_EXIT(
            {
                body();
                const bool failed = ::testing::Test::HasFailure();
                TearDown();
                std::exit(failed ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }
    std::string dir_;
};

TEST_F(VrqLogTest, RecordsAreWrittenByteForByteOneLineEach) {
    LogInFreshProcess([&] {
        VRQ_OS::set_data_dir(dir_.c_str());
        // The length 11 counts the NUL and the final line feed; without it the string would end
        // after "a".
        const std::string binary("a\0b\xff\xb0\xa1%n{}\n", 11);
        VRQ::log2(binary.data(), binary.size());
        // Length 0 means the text runs up to its NUL. The percent signs and braces must come out
        // unchanged, as a record is not a format string.
        VRQ::log2("%s %n {} \xd6\xd0", 0);
        WriteToLog("text \xb0\xa1 %d\r\nforged\r\n");
        const std::string text = TodaysLog(dir_);
        const std::string head = "a\\x00b\xff\xb0\xa1%n{}\r\n%s %n {} \xd6\xd0\r\n";
        ASSERT_EQ(text.substr(0, head.size()), head);
        // WriteToLog puts ids and the time in front. The line end inside the text is shown as
        // \x0D\x0A, so the forged part cannot start a line of its own, while the trailing one is
        // dropped. Four backslashes in the literal match one in the log.
        const std::regex line("pid:[0-9]+ tid:[0-9]+ utid:-?[0-9]+ tm:[0-9]{2}:[0-9]{2}:[0-9]{2} "
                              "text \xb0\xa1 %d\\\\x0D\\\\x0Aforged\r\n");
        EXPECT_TRUE(std::regex_match(text.substr(head.size()), line)) << text.substr(head.size());
    });
}

TEST_F(VrqLogTest, RecordsOfConcurrentWritersNeverInterleave) {
    LogInFreshProcess([&] {
        VRQ_OS::set_data_dir((dir_ + "/made/on/demand").c_str());
        constexpr int kThreads = 4;
        constexpr int kRecords = 100;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kRecords; ++i) {
                    // Long records, as long as a line may be.
                    const std::string record = std::to_string(t) + ":" + std::to_string(i) + ":" +
                                               std::string(4000, static_cast<char>('a' + t));
                    VRQ::log2(record.data(), record.size());
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        const std::string text = TodaysLog(dir_ + "/made/on/demand");
        std::map<std::string, int> seen;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find("\r\n", start);
            ASSERT_NE(end, std::string::npos);
            const std::string record = text.substr(start, end - start);
            // The second colon ends the key: "2:57:ccc" gives the key "2:57" and leaves the filler
            // after it.
            const std::size_t colon = record.find(':', record.find(':') + 1);
            ASSERT_NE(colon, std::string::npos);
            // The thread's digit gives the letter its filler must consist of, so '2' expects only
            // 'c'. This works while thread numbers have one digit.
            const char fill = static_cast<char>('a' + (record[0] - '0'));
            EXPECT_EQ(record.substr(colon + 1), std::string(4000, fill));
            ++seen[record.substr(0, colon)];
            start = end + 2;
        }
        // 4 threads times 100 records make 400 different keys, so no record was lost.
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
    });
}

TEST_F(VrqLogTest, AnUnusableDataDirectoryDropsTheRecord) {
    LogInFreshProcess([&] {
        // A plain file where the directory should be.
        const std::string file = dir_ + "/plain";
        std::ofstream(file) << "x";
        VRQ_OS::set_data_dir(file.c_str());
        VRQ::log2("lost", 4);
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "x");
        // A directory longer than a path may be: refused, never cut.
        const std::string deep = dir_ + "/" + std::string(200, 'a') + "/" + std::string(4000, 'b');
        VRQ_OS::set_data_dir(deep.c_str());
        VRQ::log2("lost", 4);
        // The 200-letter parent fits and does get created. It must stay empty, since a name cut to
        // fit would have left an entry in it.
        EXPECT_TRUE(fs::exists(dir_ + "/" + std::string(200, 'a')));
        EXPECT_TRUE(fs::is_empty(dir_ + "/" + std::string(200, 'a')));
    });
}

}  // namespace
