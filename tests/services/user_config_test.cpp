// The user configuration: two-level reads (section, then "IniMgr Config",
// then the fixed default), strncpy-style copies, typed writes, and the
// pathless object the runtime starts with.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "services/user_config.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a private directory and two paths in it, but no file exists until Use writes
// them. A test that skips Use therefore runs without any configuration path.
class UserConfig : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vrq-user-config-XXXXXX";
        dir_ = mkdtemp(pattern);
        primary_ = dir_ / "user" / "IniMgr.INI";
        alternate_ = dir_ / "IniMgr.INI";
    }
    void TearDown() override {
        // The configured paths outlive a test, so they are reset before the directory goes.
        // Otherwise the next test would start with paths into a removed directory, and the
        // pathless test would not be pathless.
        vrq_user_config::SetUserConfigFiles(nullptr, nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // May be called again within a test: both files are truncated, so an omitted alternate text
    // empties that file. Each temporary stream closes at the end of its statement, which puts the
    // text on disk before the paths are handed over.
    void Use(const std::string& primaryText, const std::string& alternateText = "") {
        fs::create_directories(primary_.parent_path());
        std::ofstream(primary_, std::ios::binary) << primaryText;
        std::ofstream(alternate_, std::ios::binary) << alternateText;
        vrq_user_config::SetUserConfigFiles(primary_.c_str(), alternate_.c_str());
    }
    std::string Primary() const {
        std::ifstream in(primary_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path dir_, primary_, alternate_;
};

TEST_F(UserConfig, TheSectionFallsBackToTheDefaultsSection) {
    Use("[IniMgr Config]\ntimeout=30\nratio=0.5\nflag=true\n", "[Alt]\ntimeout=12\n");
    // No [Any] section exists yet, so 30 comes from the defaults section.
    EXPECT_EQ(VRReadUserConfigInt("Any", "timeout"), 30);
    EXPECT_EQ(VRReadUserConfigInt("Alt", "timeout"), 12);  // from the alternate file
    EXPECT_EQ(VRReadUserConfigInt("Any", "missing"), 0);
    EXPECT_DOUBLE_EQ(VRReadUserConfigFloat("Any", "ratio"), 0.5);
    EXPECT_TRUE(VRReadUserConfigBool("Any", "flag"));
    EXPECT_EQ(VRReadConfigType("timeout"), 30);
    Use("[IniMgr Config]\ntimeout=30\n[Any]\ntimeout=5\nhuge=99999999999\n");
    EXPECT_EQ(VRReadUserConfigInt("Any", "timeout"), 5);
    EXPECT_EQ(VRReadUserConfigInt("Any", "huge"), 0);  // no int holds it: not cut
    // A null section does not fall back: the result is 0 although the defaults section holds
    // timeout=30.
    EXPECT_EQ(VRReadUserConfigInt(nullptr, "timeout"), 0);
    EXPECT_EQ(VRReadUserConfigInt("Any", nullptr), 0);
}

TEST_F(UserConfig, StringsCopyAsStrncpyAndReturnTheFullLength) {
    Use("[IniMgr Config]\nname=def\n[S]\nv=abcdef\n");
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // With room for 4 of the 6 characters, the copy stops at "abcd" and the result is still 6. A
    // caller can tell from a result not below its buffer size that the text has no terminator.
    EXPECT_EQ(VRReadUserConfigString("S", "v", buffer, 4), 6);
    EXPECT_EQ(std::string(buffer, 8), "abcd####");  // no NUL
    EXPECT_EQ(VRReadUserConfigString("S", "name", buffer, 8), 3);
    EXPECT_EQ(std::string(buffer, 8), std::string("def\0\0\0\0\0", 8));  // padded
    // A null buffer or a negative size copies nothing and still reports the length, here 6.
    EXPECT_EQ(VRReadUserConfigString("S", "v", nullptr, 4), 6);
    EXPECT_EQ(VRReadUserConfigString("S", "v", buffer, -1), 6);
}

TEST_F(UserConfig, SectionLinesAreCompletedByTheDefaults) {
    Use("[IniMgr Config]\nA=9\nb=2\n[S]\na=1\n");
    char buffer[64] = {};
    // Keys match without regard to case, so a=1 hides the default A=9 and only b=2 is added. The
    // length is 3 + 2 + 3 = 8: the line end separates lines and does not follow the last one.
    EXPECT_EQ(VRReadUserConfigs("S", buffer, sizeof buffer), 8);
    EXPECT_STREQ(buffer, "a=1\r\nb=2");
    EXPECT_EQ(VRReadUserConfigs("Empty", buffer, sizeof buffer), 8);
    EXPECT_STREQ(buffer, "A=9\r\nb=2");
}

TEST_F(UserConfig, TypedWritesReadBack) {
    Use("");
    VRWriteUserConfigInt("S", "i", -42);
    VRWriteUserConfigBool("S", "b", true);
    VRWriteUserConfigFloat("S", "f", 2.25);
    VRWriteUserConfigDate("S", "d", 45292.0);
    VRWriteUserConfigTime("S", "t", 0.5);
    // The value has a whole and a fractional part, so losing either on the way to the file and
    // back would show.
    VRWriteUserConfigDateTime("S", "dt", 45292.5);
    VRWriteUserConfigString("S", "s", "text");
    EXPECT_EQ(VRReadUserConfigInt("S", "i"), -42);
    EXPECT_TRUE(VRReadUserConfigBool("S", "b"));
    EXPECT_DOUBLE_EQ(VRReadUserConfigFloat("S", "f"), 2.25);
    EXPECT_DOUBLE_EQ(VRReadUserConfigDate("S", "d"), 45292.0);
    EXPECT_DOUBLE_EQ(VRReadUserConfigTime("S", "t"), 0.5);
    EXPECT_DOUBLE_EQ(VRReadUserConfigDateTime("S", "dt"), 45292.5);
    char buffer[8] = {};
    EXPECT_EQ(VRReadUserConfigString("S", "s", buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "text");

    // A null value deletes the key; a null key or section writes nothing
    // (it never erases a section).
    VRWriteUserConfigString("S", "s", nullptr);
    VRWriteUserConfigString("S", nullptr, nullptr);
    VRWriteUserConfigInt("S", nullptr, 1);
    VRWriteUserConfigInt(nullptr, "i", 1);
    // The file has no defaults section to fall back to, so a deleted key reads as an empty string.
    EXPECT_EQ(VRReadUserConfigString("S", "s", buffer, sizeof buffer), 0);
    EXPECT_EQ(VRReadUserConfigInt("S", "i"), -42);
    const std::string text = Primary();
    EXPECT_NE(text.find("\ni=-42\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nb=1\n"), std::string::npos) << text;
    // None of the other keys written ends in s, so this search can only hit the deleted one.
    EXPECT_EQ(text.find("s="), std::string::npos) << text;
}

TEST_F(UserConfig, WithoutAPathReadsGiveDefaultsAndWritesNothing) {
    VRWriteUserConfigInt("S", "i", 5);
    VRWriteUserConfigString("S", "s", "x");
    EXPECT_EQ(VRReadUserConfigInt("S", "i"), 0);
    EXPECT_FALSE(VRReadUserConfigBool("S", "b"));
    EXPECT_DOUBLE_EQ(VRReadUserConfigDateTime("S", "dt"), 0.0);
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(VRReadUserConfigString("S", "s", buffer, sizeof buffer), 0);
    // A missing string still fills the whole buffer with NULs, replacing all four marks.
    EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
    EXPECT_EQ(VRReadUserConfigs("S", buffer, sizeof buffer), 0);
    EXPECT_FALSE(fs::exists(primary_));
    // The relative name looks in the working directory, where a write without a path might
    // otherwise have left a file.
    EXPECT_FALSE(fs::exists("IniMgr.INI"));
}

}  // namespace
