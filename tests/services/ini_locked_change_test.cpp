// Documents that their owners drive directly: writers of one file, each with
// a document of its own, lose none of each other's keys, and a failed change
// never stays in memory.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/ini/ini_file.h"
#include "services/ini/ini_locked_change.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a new directory, so no store file is carried from one test to another.
class IniLockedChange : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vrq-ini-locked-XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = (dir_ / "store.ini").string();
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code does not throw, so a failed removal cannot break off the
        // teardown.
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    std::string path_;
};

TEST_F(IniLockedChange, WritersWithTheirOwnDocumentsLoseNothing) {
    constexpr int kWriters = 2;
    constexpr int kKeys = 100;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([this, w] {
            CIniFile document;
            // The result is not checked, because the file need not exist yet when a writer starts.
            document.OpenIniFile(path_.c_str());
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
                // A writer's document knows nothing of the other's latest keys. Saving it without
                // first taking in the file's current state, under the lock, would erase them.
                EXPECT_TRUE(ChangeIniFileLocked(document, path_.c_str(), [&](CIniFile& d) {
                    d.WriteString("S", key.c_str(), "1");
                }));
            }
        });
    }
    for (auto& t : writers) t.join();
    CIniFile result;
    ASSERT_TRUE(result.OpenIniFile(path_.c_str()));
    int present = 0;
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kKeys; ++k)
            present += result.FindKey("S", ("w" + std::to_string(w) + "k" + std::to_string(k)).c_str()) != nullptr;
    // Two writers with 100 distinct keys each must leave 200 keys; one lost update makes the count
    // lower.
    EXPECT_EQ(present, kWriters * kKeys);
}

TEST_F(IniLockedChange, AFailedChangeIsTakenBackFromTheFile) {
    CIniFile document;
    ASSERT_TRUE(ChangeIniFileLocked(document, path_.c_str(), [](CIniFile& d) { d.WriteString("S", "a", "1"); }));
    EXPECT_FALSE(ChangeIniFileLocked(document, path_.c_str(), [](CIniFile& d) {
        d.WriteString("S", "b", "2");
        // Thrown after b was set in memory. The exception must not leave ChangeIniFileLocked: it
        // becomes a false result, b is gone and the earlier a remains.
        throw 1;
    }));
    EXPECT_STREQ(document.ReadString("S", "a", "-"), "1");
    EXPECT_STREQ(document.ReadString("S", "b", "-"), "-");

    // The parent directory does not exist, so the change fails before the callback runs, as it
    // does for a null path.
    const std::string missing = (dir_ / "no" / "such.ini").string();
    bool called = false;
    EXPECT_FALSE(ChangeIniFileLocked(document, missing.c_str(), [&](CIniFile&) { called = true; }));
    EXPECT_FALSE(ChangeIniFileLocked(document, nullptr, [&](CIniFile&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_STREQ(document.ReadString("S", "a", "-"), "1");
}

}  // namespace
