#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "runtime/alloc.h"
#include "services/file_sandbox.h"
#include "services/module_paths.h"
#include "services/private_profile.h"
#include "tests/text/gbk_text.h"
#include "tests/text/locale_sweep.h"
#include "tests/text/temp_dir.h"
#include "text/alias_files.h"
#include "text/byte_strings.h"
#include "text/resource_string.h"
#include "text/text_files.h"

namespace {

TEST(TextFiles, LoadAndSave) {
    TempDir dir;
    std::string out = "old";
    EXPECT_FALSE(StrLoadFromFile(dir.Write("empty", "").c_str(), out));
    EXPECT_EQ(out, "");
    out = "old";
    EXPECT_TRUE(StrLoadFromFile(dir.Write("three", std::string("a\0b", 3)).c_str(), out));
    EXPECT_EQ(out, std::string("a\0b", 3));
    out = "old";
    EXPECT_FALSE(StrLoadFromFile(dir.File("missing").c_str(), out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(StrLoadFromFile(nullptr, out));
    EXPECT_FALSE(StrLoadFromFile(dir.Dir().c_str(), out));

    EXPECT_TRUE(StrSaveToFile(dir.File("new").c_str(), std::string()));
    EXPECT_TRUE(std::filesystem::exists(dir.File("new")));
    EXPECT_EQ(std::filesystem::file_size(dir.File("new")), 0u);
    EXPECT_TRUE(StrSaveToFile(dir.File("new").c_str(), "xyz"));
    EXPECT_EQ(TempDir::Read(dir.File("new")), "xyz");
    EXPECT_TRUE(DataPtrSaveToFile(dir.File("new").c_str(), "ab", 1));
    EXPECT_EQ(TempDir::Read(dir.File("new")), "a");
    EXPECT_FALSE(StrSaveToFile((dir.File("no/such/dir")).c_str(), "x"));
}

TEST(TextFiles, Utf16Names) {
    TempDir dir;
    dir.Write("中文.txt", "data");  // the file's name in UTF-8
    const std::string d = dir.Dir();
    const std::u16string base(d.begin(), d.end());
    const std::u16string name = base + u"中文.txt";
    std::string out;
    EXPECT_TRUE(StrLoadFromFileW(name.c_str(), out));
    EXPECT_EQ(out, "data");
    const std::u16string saved = base + u"写.txt";
    EXPECT_TRUE(StrSaveToFileW(saved.c_str(), "w"));
    EXPECT_EQ(TempDir::Read(dir.File("写.txt")), "w");
    EXPECT_TRUE(DataPtrSaveToFileW(saved.c_str(), "v", 1));
    // A name that does not convert names no file.
    const std::u16string broken = base + u"\xD800";
    EXPECT_FALSE(StrLoadFromFileW(broken.c_str(), out));
    EXPECT_FALSE(StrSaveToFileW(broken.c_str(), "x"));
}

// A file longer than the cap is not read (no allocation of its size).
TEST(TextFiles, ReadCap) {
    TempDir dir;
    const std::string file = dir.Write("big", "12345");
    const auto previous = SetTextFileReadCap(4);
    std::string out;
    EXPECT_FALSE(StrLoadFromFile(file.c_str(), out));
    EXPECT_EQ(out, "");
    SetTextFileReadCap(5);
    EXPECT_TRUE(StrLoadFromFile(file.c_str(), out));
    SetTextFileReadCap(previous);
}

// A fake sandbox: alias "data" is the test's directory for reading and
// writing, "ro" only for reading, "nopath" admits without a path; every
// other alias is refused.
std::string g_sandboxDir;
int g_sandboxCalls = 0;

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
    void TearDown() override { SetFileSandBoxHook(previous); }

    TempDir dir;
    FileSandBoxFn previous = nullptr;
};

TEST_F(AliasFiles, AdmittedAndRefused) {
    dir.Write("f.txt", std::string("a\0b", 3));
    char* data = reinterpret_cast<char*>(0x1);
    unsigned long size = 77;
    EXPECT_FALSE(VRQ_LoadFromAliasFile(nullptr, "secret", "f.txt", data, size, false));
    EXPECT_FALSE(VRQ_LoadFromAliasFile(nullptr, "nopath", "f.txt", data, size, false));
    EXPECT_FALSE(VRQ_LoadFromAliasFile(nullptr, "data", "missing", data, size, false));
    EXPECT_EQ(data, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(size, 77u);
    ASSERT_TRUE(VRQ_LoadFromAliasFile(nullptr, "data", "f.txt", data, size, false));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::string(data, 4), std::string("a\0b\0", 4));
    VRQ_Free(data);

    EXPECT_TRUE(VRQ_SaveToAliasFile(nullptr, "data", "g.txt", "xyz", 3, false));
    EXPECT_EQ(TempDir::Read(dir.File("g.txt")), "xyz");
    EXPECT_FALSE(VRQ_SaveToAliasFile(nullptr, "ro", "h.txt", "xyz", 3, false));
    EXPECT_FALSE(std::filesystem::exists(dir.File("h.txt")));

    std::string out;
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

TEST(ByteStrings, TrimAndBuild) {
    ForEachLocale([] {
        EXPECT_EQ(Trim("\tx ", true, false), "x ");
        EXPECT_EQ(Trim("\tx ", true, true), "x");
        EXPECT_EQ(Trim("\tx ", false, false), "\tx ");
        EXPECT_EQ(Trim(" \r\n", false, true), "");
        EXPECT_EQ(Trim(nullptr, true, true), "");
        EXPECT_EQ(trim_copy("   "), "");
        EXPECT_EQ(ltrim_copy(" a "), "a ");
        EXPECT_EQ(rtrim_copy(" a "), " a");
        // A trail byte 0xA0 is no blank, whatever a Latin-1 locale says.
        const std::string gbk = " \xB0\xA0";
        EXPECT_EQ(trim_copy(gbk), "\xB0\xA0");
        std::string s = "\xA0x\xA0";
        trim(s);
        EXPECT_EQ(s, "\xA0x\xA0");
        EXPECT_EQ(touprstring("i\xE4", 2), "I\xE4");
        EXPECT_EQ(tolwrstring(std::string("I\xC4")), "i\xC4");
    });
    EXPECT_EQ(tostring("a\0b", 3), std::string("a\0b", 3));
    EXPECT_EQ(touprstring("a\0b", 3), std::string("A\0b", 3));
    EXPECT_EQ(tostring("abc", 0), "");
    EXPECT_EQ(tostring(nullptr, 2), "");
}

// Resource texts: a fake profile that reads "<dir>Resource.ini" from a map.
std::map<std::string, std::string> g_profile;
std::string g_home = "/home-dir/";
std::string g_module = "/module-dir/";

const char* FakeProfile(const char* section, const char* key, const char* file) {
    if (std::strcmp(section, "Resources") != 0) return nullptr;
    const auto it = g_profile.find(std::string(file) + "|" + key);
    return it == g_profile.end() ? nullptr : it->second.c_str();
}

class ResourceStrings : public ::testing::Test {
protected:
    void SetUp() override {
        g_profile.clear();
        previousProfile = SetPrivateProfileHook(&FakeProfile);
        previousPaths = SetModulePathHooks({[] { return g_module.c_str(); }, [](int kind) {
                                                EXPECT_EQ(kind, 2);
                                                return g_home.c_str();
                                            }});
    }
    void TearDown() override {
        SetPrivateProfileHook(previousProfile);
        SetModulePathHooks(previousPaths);
        g_home = "/home-dir/";
        g_module = "/module-dir/";
    }

    PrivateProfileFn previousProfile = nullptr;
    ModulePathHooks previousPaths;
};

TEST_F(ResourceStrings, ModuleFileOverridesTheHome) {
    EXPECT_EQ(VRGetResourceString("k"), "k");
    g_profile["/home-dir/Resource.ini|k"] = "home";
    EXPECT_EQ(VRGetResourceString("k"), "home");
    g_profile["/module-dir/Resource.ini|k"] = "module";
    EXPECT_EQ(VRGetResourceString("k"), "module");
    g_profile["/home-dir/Resource.ini|only"] = "h";
    EXPECT_EQ(VRGetResourceString("only"), "h");
    EXPECT_EQ(VRGetResourceString(nullptr), "");
}

TEST_F(ResourceStrings, LongDirectoriesAndValues) {
    g_home = "/" + std::string(600, 'd') + "/";
    g_profile[g_home + "Resource.ini|k"] = std::string(5000, 'v');
    EXPECT_EQ(VRGetResourceString("k"), std::string(4095, 'v'));
}

}  // namespace
