/*
 * Checks that files are loaded and saved through an alias only when the sandbox hook admits the
 * alias and also supplies a real path. The fixture installs FakeSandbox, which maps names into a
 * temporary directory, and puts the earlier hook back afterwards. The last test runs without the
 * fixture and so meets the runtime's own behaviour.
 */
#include "services/alias_files.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "runtime/alloc.h"
#include "services/file_sandbox.h"
#include "tests/text/temp_dir.h"

namespace {

// A fake sandbox: alias "data" is the test's directory for reading and
// writing, "ro" only for reading, "nopath" admits without a path; every
// other alias is refused.
std::string g_sandboxDir;
int g_sandboxCalls = 0;

// Mode 0 is a read, the only mode "ro" admits. The name is appended without a separator, so
// g_sandboxDir must end in one.
int FakeSandbox(char** realPath, void* second, int mode, VRQ_State*, const char* alias, const char* name, i64 last) {
    ++g_sandboxCalls;
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(last, 0);
    const std::string a = alias ? alias : "";
    if (a == "nopath") return 1;
    if (a != "data" && !(a == "ro" && mode == 0)) return 0;
    *realPath = VRQ_Strdup((g_sandboxDir + (name ? name : "")).c_str());
    return 1;
}

class AliasFiles : public ::testing::Test {
protected:
    void SetUp() override {
        g_sandboxDir = dir.Dir();
        g_sandboxCalls = 0;
        previous = SetFileSandBoxHook(&FakeSandbox);
    }
    // The hook outlives a single test: left in place, FakeSandbox would also answer in
    // AliasFilesDefault.
    void TearDown() override { SetFileSandBoxHook(previous); }

    TempDir dir;
    FileSandBoxFn previous = nullptr;
};

TEST_F(AliasFiles, AdmittedAndRefused) {
    dir.Write("f.txt", std::string("a\0b", 3));
    // Marker values: a load that fails must leave both the pointer and the size as they were.
    char* data = reinterpret_cast<char*>(0x1);
    unsigned long size = 77;
    EXPECT_FALSE(VRQ_LoadFromAliasFile(nullptr, "secret", "f.txt", data, size, false));
    EXPECT_FALSE(VRQ_LoadFromAliasFile(nullptr, "nopath", "f.txt", data, size, false));
    EXPECT_FALSE(VRQ_LoadFromAliasFile(nullptr, "data", "missing", data, size, false));
    EXPECT_EQ(data, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(size, 77u);
    ASSERT_TRUE(VRQ_LoadFromAliasFile(nullptr, "data", "f.txt", data, size, false));
    EXPECT_EQ(size, 3u);
    // Reads one byte past the size: the loader adds a NUL that the size does not count.
    EXPECT_EQ(std::string(data, 4), std::string("a\0b\0", 4));
    VRQ_Free(data);

    EXPECT_TRUE(VRQ_SaveToAliasFile(nullptr, "data", "g.txt", "xyz", 3, false));
    EXPECT_EQ(TempDir::Read(dir.File("g.txt")), "xyz");
    EXPECT_FALSE(VRQ_SaveToAliasFile(nullptr, "ro", "h.txt", "xyz", 3, false));
    EXPECT_FALSE(std::filesystem::exists(dir.File("h.txt")));

    std::string out;
    // Reads the g.txt saved above, so the save has to come first.
    EXPECT_TRUE(StrLoadFromAliasFile(nullptr, "ro", "g.txt", out));
    EXPECT_EQ(out, "xyz");
    EXPECT_TRUE(StrSaveToAliasFile(nullptr, "data", "i.txt", "123"));
    EXPECT_FALSE(StrSaveToAliasFile(nullptr, "nopath", "i.txt", "123"));
}

// Without a sandbox of its own the runtime admits no alias.
TEST(AliasFilesDefault, NoAliasIsAdmitted) {
    char* data = nullptr;
    unsigned long size = 0;
    EXPECT_FALSE(VRQ_LoadFromAliasFile(nullptr, "data", "x", data, size, false));
    std::string out;
    EXPECT_FALSE(StrLoadFromAliasFile(nullptr, "data", "x", out));
    EXPECT_FALSE(VRQ_SaveToAliasFile(nullptr, "data", "x", "a", 1, false));
}

}  // namespace
