// The file sandbox, user rights and FileMgr.ini, on a temporary tree with
// symbolic links and a FileMgr.ini written here.
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/services/todays_log.h"

#include "runtime/alloc.h"
#include "runtime/lvalue_access.h"
#include "runtime/runtime_log.h"
#include "services/file_manager_ini.h"
#include "services/file_sandbox.h"
#include "services/global_cache_memory.h"
#include "services/runtime_services.h"
#include "services/sandbox_alias.h"
#include "services/sandbox_confine.h"
#include "services/server_file_sandbox.h"
#include "services/user_rights.h"
#include "services/vrq.h"
#include "services/vrq_os.h"
#include "textio/file_functions.h"

namespace {

namespace fs = std::filesystem;

// UserCallback hands out a pointer into this string, so it must not change while a sandbox call is
// running.
std::string g_user;

// Answers the user id request with the address of the current name, passed as an integer; other
// codes get 0.
int64_t UserCallback(VRQ_State*, int code, void*, void*) {
    return code == VRQ_CB_USER_ID ? reinterpret_cast<intptr_t>(g_user.c_str()) : 0;
}

// Resolves links in the part of the path that exists and keeps the rest, so it also works for
// files that were never created.
std::string Real(const fs::path& p) { return fs::weakly_canonical(p).string(); }

// Gives each test its own directory tree, its own FileMgr.ini and two interpreter states. L_
// learns its user from g_user through the callback, while local_ has no callback and acts as
// "local".
class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vrq-sandbox-test-XXXXXX";
        // mkdtemp writes the chosen name into its argument, so the pattern has to be a writable
        // array.
        root_ = mkdtemp(pattern);
        ini_ = root_ / "FileMgr.ini";
        alternate_ = root_ / "alternate" / "FileMgr.ini";
        // Redirects both ini lookups into the tree. The alternate file does not exist yet; tests
        // that need it create it with Write.
        SetFileMgrIniPaths(ini_.string(), alternate_.string());
        fs::create_directories(root_ / "data" / "bob" / "sub");
        fs::create_directories(root_ / "outside");
        std::ofstream(root_ / "outside" / "secret") << "s";
        // The four links cover different escapes: "out" leads outside the tree, "in" stays within
        // bob's directory, "dangling" points at a missing file outside, and "sub/up" leads to
        // data, which is inside the alias but above bob's own directory.
        fs::create_directory_symlink(root_ / "outside", root_ / "data" / "bob" / "out");
        fs::create_directory_symlink(root_ / "data" / "bob" / "sub", root_ / "data" / "bob" / "in");
        fs::create_symlink(root_ / "outside" / "new.txt", root_ / "data" / "bob" / "dangling");
        fs::create_directory_symlink(root_ / "data", root_ / "data" / "bob" / "sub" / "up");
        data_ = (root_ / "data").string();
        // Sections differ in one aspect each. "data" has no PermitRead of its own and is readable
        // through the list in [FileMgr Config]; "nodir" grants a right but names no directory;
        // "plain" turns private directories off; "wide" and "caps" differ in how the encoding is
        // spelled.
        Ini("[FileMgr Config]\nPermitRead=data;wide\n"
            "[data]\nLinDir=" + data_ + "\nPermitWrite=alice;ops\nRemoteUser=share\nRemotePassword=ABCDEF\n"
            "[nodir]\nPermitRead=bob\n"
            "[plain]\nDir=" + data_ + "/\nUserPrivate=0\nPermitRead=Alice;BOB\nPermitWrite=bob\n"
            "[wide]\nLinDir=" + data_ + "\nFileNameEncoding=utf8\n"
            "[caps]\nLinDir=" + data_ + "\nFileNameEncoding=UTF8\nPermitRead=bob\n"
            "[System Rights]\nPermitUsers=admin;ops\n");
        L_.host = this;
        L_.callback = &UserCallback;
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
        VRQ_SFreeAll(&local_);
        VRQ_SFreeAll(&L_);
    }

    void Ini(const std::string& text) { Write(ini_, text); }
    void Write(const fs::path& file, const std::string& text) {
        // A new file each time, so the reader sees the change at once.
        fs::create_directories(file.parent_path());
        // The temporary file sits beside its target, so the rename stays within one file system
        // and replaces the old file in a single step.
        const fs::path tmp = file.string() + ".new";
        std::ofstream(tmp) << text;
        fs::rename(tmp, file);
    }

    // The sandbox's answer for user: the path, or nullopt when refused.
    std::optional<std::string> Narrow(const std::string& user, const char* alias, const char* path, int mode) {
        // The name is stored before the call because L_ fetches it through the callback while the
        // sandbox decides.
        g_user = user;
        VRQ_State* L = user == "local" ? &local_ : &L_;
        char* real = nullptr;
        const int answer = VRQ_FileSandBox(&real, nullptr, mode, L, alias, path, 0);
        std::optional<std::string> out;
        // Only an answer of 1 may come with a path. A null path on success becomes an empty
        // string, so the comparison fails in the caller instead of a null pointer being read here.
        if (answer == 1) out = real != nullptr ? real : "";
        else EXPECT_EQ(real, nullptr);
        // The path belongs to the caller and goes back through VRQ_Free; on refusal this passes
        // null.
        VRQ_Free(real);
        return out;
    }

    fs::path root_, ini_, alternate_;
    std::string data_;
    VRQ_State L_{};
    VRQ_State local_{};
};

// One request and its answer. Mode 0 asks to read and mode 1 to write. An expected text that
// starts with "!" is compared as it stands after that mark, without the tree's root in front.
struct Case {
    const char* user;
    const char* alias;
    const char* path;
    int mode;
    std::optional<std::string> expected;  // relative to the tree's root; nullopt: refused
};

TEST_F(SandboxTest, AdmitsAndRefusesByUserAliasAndPath) {
    const std::string exec = VR_ExecPath();
    // List entries match whole names: "bo" gains nothing from BOB, and a user called "admin;ops"
    // does not match the two entries it spells. Read and write lists are separate, so Alice may
    // read "plain" but not write it. A write to "data" by alice lands in her private directory,
    // while ops has system rights and gets data/a.
    const std::vector<Case> cases = {
        // The super user: an empty alias names any file as given.
        {"local", "", "../x", 0, "!../x"},
        {"local", "", "/etc/passwd", 1, "!/etc/passwd"},
        {"local", "", "./a.csv", 0, "!" + exec + "a.csv"},
        {"local", "data", "f.csv", 1, "data/f.csv"},  // no private directory
        {"local", "data", "../f.csv", 0, std::nullopt},
        {"local", "data", "out/secret", 0, "data/out/secret"},  // not held to the directory
        {"local", "nodir", "f", 0, std::nullopt},
        {"admin", "data", "f.csv", 1, "data/f.csv"},  // system rights
        // An ordinary user: the alias's rights, a private directory.
        {"bob", "data", "a", 0, "data/bob/a"},
        {"bob", "data", "a", 1, std::nullopt},
        {"ops", "data", "a", 1, "data/a"},
        {"alice", "data", "a", 1, "data/alice/a"},
        {"bob", "data", "../etc/passwd", 0, std::nullopt},
        {"bob", "data", "/abs", 0, "data/bob//abs"},
        {"bob", "data", "sub\\x", 0, "data/bob/sub/x"},
        {"bob", "data", "in/f", 0, "data/bob/in/f"},  // a link inside the tree
        {"bob", "data", "out/secret", 0, std::nullopt},
        {"bob", "data", "dangling", 1, std::nullopt},
        {"bob", "data", "sub/up/f", 0, std::nullopt},  // leaves his own directory
        {"bob", "", "f", 0, std::nullopt},
        {"bob", "nodir", "f", 0, std::nullopt},
        {"bob", "plain", "f", 0, "data/f"},
        {"bob", "plain", "f", 1, "data/f"},
        {"bo", "plain", "f", 0, std::nullopt},
        {"Alice", "plain", "f", 1, std::nullopt},
        {"", "data", "f", 0, std::nullopt},
        {"../x", "data", "f", 0, std::nullopt},
        {"a/b", "data", "f", 0, std::nullopt},
        {"a\\b", "data", "f", 0, std::nullopt},
        {"a\x01", "data", "f", 0, std::nullopt},
        {"admin;ops", "data", "f", 1, std::nullopt},
        {"Local", "data", "f", 1, std::nullopt},  // an ordinary user
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.alias + " " + c.path + " mode " + std::to_string(c.mode));
        const auto got = Narrow(c.user, c.alias, c.path, c.mode);
        if (!c.expected) {
            // The streamed text is evaluated only when the assertion fails, and then got holds a
            // value, so dereferencing it here is valid.
            EXPECT_FALSE(got) << *got;
        } else if ((*c.expected)[0] == '!') {
            EXPECT_EQ(got, c.expected->substr(1));
        } else {
            // Joining does not normalise the text, so the doubled slash in "data/bob//abs" is part
            // of what is compared.
            EXPECT_EQ(got, (root_ / *c.expected).string());
        }
        // A second check that does not depend on the table: with links resolved, an ordinary
        // user's path must lie under the data directory. The three users with full rights are left
        // out because links may take them elsewhere. The added slash stops a sibling whose name
        // merely begins with the same letters from passing.
        const std::string user = c.user;
        if (got && user != "local" && user != "admin" && user != "ops") {
            EXPECT_TRUE(Real(*got).starts_with(Real(data_) + "/")) << *got;
        }
    }
}

TEST_F(SandboxTest, AlternateFileWinsKeyByKey) {
    Write(alternate_, "[data]\nPermitRead=carol\n");
    EXPECT_TRUE(Narrow("carol", "data", "f", 0));  // [FileMgr Config] lists data anyway
    // Replaces the whole alternate file, so its [data] section is gone. The alternate's PermitRead
    // takes the place of the primary's list and does not extend it, which is why bob loses his
    // read right.
    Write(alternate_, "[plain]\nPermitRead=carol\n");
    EXPECT_TRUE(Narrow("carol", "plain", "f", 0));
    EXPECT_FALSE(Narrow("bob", "plain", "f", 0));
    EXPECT_TRUE(Narrow("bob", "plain", "f", 1));  // PermitWrite still from the primary
    char value[16] = {};
    // The result is the length of the text without its NUL: "carol" gives 5.
    EXPECT_EQ(VRQ_FileMgrGetPrivateProfileString("plain", "PermitRead", "", value, sizeof value), 5);
    EXPECT_STREQ(value, "carol");
    // The alternate has no UserPrivate key, so the primary's 0 is found and the default of 7 is
    // not used.
    EXPECT_EQ(VRQ_FileMgrGetPrivateProfileInt("plain", "UserPrivate", 7), 0);
}

// An integer in the alternate file wins even where the primary's value is
// too long to be a number; a value the alternate makes unusable gives the
// default. The [Global Cache] limits are read this way.
TEST_F(SandboxTest, AlternateIntegersWinOverLongPrimaryValues) {
    const std::string longText(40, '7');
    // The default of 5 differs from the valid numbers, so it shows when a value was rejected. With
    // 12 in the primary and 2147483648 in the alternate, one more than a 32-bit int holds, the
    // result is 5: an unusable alternate value does not fall back to the primary's 12. Trailing
    // text as in "7x" is rejected too.
    struct IntCase {
        std::string primary, alternate;  // "" leaves the key out
        int expected;
    } cases[] = {
        {longText, "70", 70},  {longText, "", 5},          {"12", "", 12},
        {"12", "70", 70},      {"12", longText, 5},        {"12", "2147483648", 5},
        {"", "-3", -3},        {"12", "7x", 5},
    };
    auto section = [](const std::string& value) {
        return "[Global Cache]\n" + (value.empty() ? std::string() : "MemoryLoadLimit=" + value + "\n");
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.primary + " / " + c.alternate);
        Ini(section(c.primary));
        Write(alternate_, section(c.alternate));
        EXPECT_EQ(VRQ_FileMgrGetPrivateProfileInt("Global Cache", "MemoryLoadLimit", 5), c.expected);
    }
    // With no reader set, LoadGlobalCacheConfig takes its limit from the two ini files, so the
    // alternate's 70 wins over the primary's forty digits.
    SetGlobalCacheConfigReader(nullptr);
    Ini(section(longText));
    Write(alternate_, section("70"));
    EXPECT_EQ(LoadGlobalCacheConfig().memoryLoadLimit, 70u);
    SetGlobalCacheConfigReader(nullptr);
}

// The bytes 81 5C form one character, so only the backslash after them becomes a slash. D6 D0 is
// the GBK form of U+4E2D, whose UTF-8 form is E4 B8 AD; that is how the converted and the
// unconverted path are told apart.
TEST_F(SandboxTest, GbkNamesUtf8AliasesAndUtf16) {
    // A GBK character whose second byte is '\\' stays whole.
    EXPECT_EQ(Narrow("bob", "data", "\x81\x5c\\a", 0), (root_ / "data/bob/\x81\x5c/a").string());
    // "utf8" (exactly) converts the GBK path; "UTF8" reads as utf8 for the
    // alias but is not converted here.
    EXPECT_EQ(Narrow("bob", "wide", "\xd6\xd0.csv", 0), (root_ / "data/bob/\xe4\xb8\xad.csv").string());
    EXPECT_EQ(Narrow("bob", "caps", "\xd6\xd0.csv", 0), (root_ / "data/bob/\xd6\xd0.csv").string());
    EXPECT_TRUE(VRQ_AliasIsUTF8("caps"));
    // This getter repeats the answer of the latest VRQ_AliasIsUTF8 call, so each pair of lines has
    // to stay in this order.
    EXPECT_TRUE(VRQ_GetLastAliasIsUTF8());
    EXPECT_FALSE(VRQ_AliasIsUTF8("data"));
    EXPECT_FALSE(VRQ_GetLastAliasIsUTF8());

    g_user = "bob";
    char16_t* wide = nullptr;
    ASSERT_EQ(VRQ_FileSandBoxW(&wide, nullptr, 0, &L_, u"data", u"sub\\\u4e2d", 0), 1);
    std::string onDisk;
    // The wide form yields UTF-8 on disk even though "data" names no encoding, while the narrow
    // form above kept the GBK bytes for the same alias.
    ASSERT_TRUE(FilePathFromU16(wide, onDisk));
    EXPECT_EQ(onDisk, (root_ / "data/bob/sub/\xe4\xb8\xad").string());
    VRQ_Free(wide);
    // Cleared after the free, so that the null check at the end speaks about the two refusals.
    wide = nullptr;
    EXPECT_EQ(VRQ_FileSandBoxW(&wide, nullptr, 0, &L_, u"data", u"out/secret", 0), 0);
    EXPECT_EQ(VRQ_FileSandBoxW(&wide, nullptr, 0, &L_, u"data", u"..\\x", 0), 0);
    EXPECT_EQ(wide, nullptr);
}

TEST_F(SandboxTest, CellFormsTakeTwoTextCellsAndReportWhy) {
    g_user = "bob";
    TObject cells[2]{};
    TObject* error = VRQ_NewObject();
    VRQ_SetString(&L_, &cells[0], "data");
    VRQ_SetString(&L_, &cells[1], "sub/f.csv");
    char* out = nullptr;
    // Any non-null value will do: it shows that the call sets the handle to null.
    void* handle = this;
    ASSERT_EQ(VRQ_FileDummyA(&out, &handle, true, &L_, cells, 2, error), 1);
    EXPECT_EQ(std::string(out), (root_ / "data/bob/sub/f.csv").string());
    EXPECT_EQ(handle, nullptr);
    VRQ_Free(out);
    // Here out still holds the pointer freed above, so finding null afterwards shows that a
    // refusal clears it. Bob can read "data" but is not in its PermitWrite list, hence the denial.
    EXPECT_EQ(VRQ_FileDummyA(&out, nullptr, false, &L_, cells, 2, error), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_STREQ(VRQ_AsString(error), "Access denied!");
    VRQ_SetString(&L_, &cells[1], "a/../b");
    EXPECT_EQ(VRQ_FileDummyA(&out, nullptr, true, &L_, cells, 2, error), 0);
    EXPECT_STREQ(VRQ_AsString(error), "File:a/../b is invalid filename!");
    // The error cell is optional: this refusal passes null for it.
    EXPECT_EQ(VRQ_FileDummyA(&out, nullptr, true, &L_, cells, 1, nullptr), 0);  // count other than 2

    char16_t* wide = nullptr;
    VRQ_SetWString(&L_, &cells[1], u"\u4e2d\\b");
    ASSERT_EQ(VRQ_FileDummyW(&wide, nullptr, true, &L_, cells, 2, nullptr), 1);
    std::string onDisk;
    ASSERT_TRUE(FilePathFromU16(wide, onDisk));
    EXPECT_EQ(onDisk, (root_ / "data/bob/\xe4\xb8\xad/b").string());
    VRQ_Free(wide);
    VRQ_FreeObjectContent(&L_, &cells[1]);
    // Both cells must hold text, so an integer as the file name is refused.
    VRQ_SetInt(&L_, &cells[1], 5);
    EXPECT_EQ(VRQ_FileDummyW(&wide, nullptr, true, &L_, cells, 2, nullptr), 0);

    VRQ_FreeObjectContent(&L_, &cells[0]);
    VRQ_FreeObjectContent(&L_, &cells[1]);
    VRQ_FreeObj(&L_, error);
}

TEST_F(SandboxTest, CStringFormsReportWhyThroughTheirLastArgument) {
    g_user = "bob";
    TObject* error = VRQ_NewObject();
    // These forms take the error cell as a 64-bit integer that carries its address; 0 means there
    // is no cell to report to.
    const i64 cell = static_cast<i64>(reinterpret_cast<intptr_t>(error));
    const std::string admitted = (root_ / "data/bob/sub/f.csv").string();
    char* out = nullptr;
    char16_t* wide = nullptr;

    EXPECT_EQ(VRQ_FileSandBox(&out, nullptr, 1, &L_, "data", "f.csv", cell), 0);
    EXPECT_STREQ(VRQ_AsString(error), "Access denied!");
    EXPECT_EQ(VRQ_FileSandBox(&out, nullptr, 0, &L_, "data", "a/../b", cell), 0);
    EXPECT_STREQ(VRQ_AsString(error), "File:a/../b is invalid filename!");
    // Overwrites the earlier message, so the text checked next must come from the wide call.
    VRQ_SetString(&L_, error, "kept");
    EXPECT_EQ(VRQ_FileSandBoxW(&wide, nullptr, 1, &L_, u"data", u"f.csv", cell), 0);
    EXPECT_STREQ(VRQ_AsString(error), "Access denied!");
    EXPECT_EQ(VRQ_FileSandBoxW(&wide, nullptr, 0, &L_, u"data", u"..\\b", cell), 0);
    // The name was given with a backslash but is reported with a slash, so the message shows the
    // name after its separators were converted.
    EXPECT_STREQ(VRQ_AsString(error), "File:../b is invalid filename!");
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(wide, nullptr);

    // An admitted name leaves the cell alone.
    VRQ_SetString(&L_, error, "kept");
    ASSERT_EQ(VRQ_FileSandBox(&out, nullptr, 0, &L_, "data", "sub/f.csv", cell), 1);
    EXPECT_EQ(std::string(out), admitted);
    VRQ_Free(out);
    out = nullptr;
    EXPECT_STREQ(VRQ_AsString(error), "kept");

    // The forms behind them ("__FileDummy", "__FileDummyW") take isRead.
    void* handle = this;
    ASSERT_EQ(FileDummyCString(&out, &handle, true, &L_, "data", "sub/f.csv", cell), 1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(std::string(out), admitted);
    VRQ_Free(out);
    out = nullptr;
    // A refusal with 0 as the last argument still answers 0 and has nowhere to put a reason.
    EXPECT_EQ(FileDummyCString(&out, nullptr, false, &L_, "data", "sub/f.csv", 0), 0);
    ASSERT_EQ(FileDummyCStringW(&wide, nullptr, true, &L_, u"data", u"sub/f.csv", 0), 1);
    std::string onDisk;
    ASSERT_TRUE(FilePathFromU16(wide, onDisk));
    EXPECT_EQ(onDisk, admitted);
    VRQ_Free(wide);
    wide = nullptr;
    // Resetting the text again separates the wide form's message from the ones before it.
    VRQ_SetString(&L_, error, "kept");
    EXPECT_EQ(FileDummyCStringW(&wide, nullptr, false, &L_, u"data", u"sub/f.csv", cell), 0);
    EXPECT_STREQ(VRQ_AsString(error), "Access denied!");
    // A null alias is refused, not dereferenced.
    EXPECT_EQ(FileDummyCString(&out, nullptr, true, &L_, nullptr, "f", cell), 0);
    VRQ_FreeObj(&L_, error);
}

// The state has no callback, so its user is "local", yet the request is judged as an ordinary
// user's. Reading "data" gives data/local/f.csv, a private directory, where the sandbox gives the
// super user data/f.csv directly.
TEST_F(SandboxTest, ServerRequestsNeverActAsTheSuperUser) {
    VRQ_State L{};
    TObject* alias = VRQ_NewObject();
    TObject* name = VRQ_NewObject();
    // Refills the same two cells for each request, copies the admitted path and releases the
    // original at once, so the checks below have nothing to free.
    const auto admit = [&](const char* a, const char* n, ServerFileAccess access) -> std::optional<std::string> {
        VRQ_SetString(&L, alias, a);
        VRQ_SetString(&L, name, n);
        char* path = nullptr;
        if (AdmitServerFile(&L, alias, name, access, &path) != 1) return std::nullopt;
        std::string out(path);
        VRQ_Free(path);
        return out;
    };
    // The variable may be inherited from the environment that started the tests, so it is removed
    // before the cases that expect it to be absent.
    unsetenv("PYVRQ_SERVER_FILE_DIR");
    EXPECT_FALSE(admit("", "/etc/passwd", ServerFileAccess::read));
    EXPECT_FALSE(admit("", "f.csv", ServerFileAccess::read));
    EXPECT_FALSE(admit("data", "f.csv", ServerFileAccess::write));  // "local" holds no right here
    EXPECT_EQ(admit("data", "f.csv", ServerFileAccess::read), (root_ / "data/local/f.csv").string());

    const std::string serverDir = (root_ / "data" / "bob").string();
    setenv("PYVRQ_SERVER_FILE_DIR", serverDir.c_str(), 1);
    // With the variable set to an absolute directory, a name is placed beneath it even if it
    // starts with a slash, which leaves the doubled slash in the result.
    EXPECT_EQ(admit("", "/etc/passwd", ServerFileAccess::read), serverDir + "//etc/passwd");
    EXPECT_EQ(admit("", "in/f", ServerFileAccess::write), serverDir + "/in/f");  // a link inside
    EXPECT_FALSE(admit("", "out/secret", ServerFileAccess::read));
    // Refused for containing "..", although this path would lead back into the same directory.
    EXPECT_FALSE(admit("", "../bob/x", ServerFileAccess::read));
    // A relative directory admits nothing.
    setenv("PYVRQ_SERVER_FILE_DIR", "relative/dir", 1);
    EXPECT_FALSE(admit("", "x", ServerFileAccess::read));
    // The environment is shared by the whole process, so the setting must not outlive this test.
    unsetenv("PYVRQ_SERVER_FILE_DIR");
    VRQ_FreeObj(&L, alias);
    VRQ_FreeObj(&L, name);
    VRQ_SFreeAll(&L);
}

TEST_F(SandboxTest, RightsTable) {
    // Replaces the fixture's whole configuration, so the aliases written by SetUp do not exist in
    // this test.
    Ini("[System Rights]\nPermitUsers=admin;ops\n"
        "[Write Settings]\nDefaultPermit=1\nDenyUsers=eve\n"
        "[HighLevel Rights]\nDefault=6\nzed=abc\nmax=-1\n"
        "[engine]\nEnginePermitUser=a;b;c\n[open engine]\nEnginePermit=1\n"
        "[Class Config]\nDefaultPermit= TOpen;TAll \n[Class:TFile]\nPermit=bob\n");
    // Listed names ignore case, so OPS matches ops. The super user's name does not: "Local" is
    // refused below. Names that contain the list separator match nothing.
    for (const char* user : {"local", "ops", "OPS", "admin"}) EXPECT_TRUE(VRQ_CheckSysRight(user)) << user;
    for (const char* user : {"op", "", "admin;ops", "Local", "ops;", ";ops"})
        EXPECT_FALSE(VRQ_CheckSysRight(user)) << user;
    EXPECT_FALSE(VRQ_CheckSysRight(nullptr));
    // DefaultPermit=1 admits a named user unless DenyUsers lists it, again ignoring case. The
    // combined name "bob;eve" is refused outright.
    EXPECT_TRUE(VRQ_CheckWriteSecurity("bob"));
    EXPECT_FALSE(VRQ_CheckWriteSecurity("EVE"));
    EXPECT_FALSE(VRQ_CheckWriteSecurity(""));
    EXPECT_FALSE(VRQ_CheckWriteSecurity("bob;eve"));
    EXPECT_FALSE(VRQ_CheckSecurity("No Such Group", "bob"));

    // Bob has no key and takes the default of 6. Zed has a key whose text is not a number, which
    // gives 0 and not the default. Ops holds system rights and gets -1, every bit set.
    EXPECT_EQ(VRQ_GetHighLevelSecurity("bob"), 6);
    EXPECT_EQ(VRQ_GetHighLevelSecurity("zed"), 0);
    EXPECT_EQ(VRQ_GetHighLevelSecurity("ops"), -1);
    EXPECT_EQ(VRQ_GetHighLevelSecurity("max"), -1);
    // The mask 6 is binary 110: it contains bit 2 but not bit 1. Zed's mask of 0 fails even when
    // every bit is asked for.
    EXPECT_TRUE(VRQ_CheckHighLevelSecurity("bob", 2));
    EXPECT_FALSE(VRQ_CheckHighLevelSecurity("bob", 1));
    EXPECT_FALSE(VRQ_CheckHighLevelSecurity("zed", ~0ull));
    EXPECT_TRUE(VRQ_CheckHighLevelSecurity("local", 1ull << 63));

    EXPECT_TRUE(VRQ_CheckEngine("B", "engine"));
    EXPECT_FALSE(VRQ_CheckEngine("d", "engine"));
    EXPECT_FALSE(VRQ_CheckEngine("", "engine"));
    EXPECT_FALSE(VRQ_CheckEngine("a;b", "engine"));
    // EnginePermit=1 opens the engine to everyone, without a look at the name. The next line has
    // no such section at all; ops passes there through system rights.
    EXPECT_TRUE(VRQ_CheckEngine("", "open engine"));
    EXPECT_TRUE(VRQ_CheckEngine("ops", "no engine"));

    // The spaces around the DefaultPermit list are ignored and class names match without regard to
    // case, so TALL finds TAll. TFile is not in that list and is decided by its own Permit entry.
    EXPECT_TRUE(VRQ_CheckClassSecurity("anyone", "TALL"));
    EXPECT_TRUE(VRQ_CheckClassSecurity("BOB", "TFile"));
    EXPECT_FALSE(VRQ_CheckClassSecurity("eve", "TFile"));
    EXPECT_FALSE(VRQ_CheckClassSecurity("bob", ""));

    // Nothing configured: only "local".
    fs::remove(ini_);
    EXPECT_TRUE(VRQ_CheckSysRight("local"));
    EXPECT_FALSE(VRQ_CheckSysRight("ops"));
    // With the file gone there is no Default key either, so bob's mask drops from 6 to 0.
    EXPECT_EQ(VRQ_GetHighLevelSecurity("bob"), 0);
}

// Two GBK users whose names differ only in the case of a trail byte ("\x81a"
// and "\x81A" are two characters) are two users: each gets what is listed
// or keyed for it alone. The letters around them still fold.
TEST_F(SandboxTest, GbkUsersWhoseTrailBytesDifferInCaseHaveRightsOfTheirOwn) {
    // The literals are split because a hexadecimal escape takes every hex digit that follows:
    // written in one piece, the letter "a" would become part of the number.
    const std::string lower = "\x81" "a", upper = "\x81" "A";
    // Here the second byte belongs to the character that starts with 81, and the z after it is a
    // letter of its own, which may fold.
    const std::string lowerZ = "\x81" "az", upperZ = "\x81" "aZ";  // the same user
    Ini("[System Rights]\nPermitUsers=admin;" + lower + "\n"
        "[Write Settings]\nDefaultPermit=1\nDenyUsers=" + upper + "\n"
        "[HighLevel Rights]\nDefault=6\n" + upper + "=5\n" + lowerZ + "=3\n"
        "[engine]\nEnginePermitUser=x;" + lower + "\n"
        "[Class Config]\nDefaultPermit=TOpen\n[Class:TFile]\nPermit=" + lowerZ + "\n"
        "[data]\nLinDir=" + data_ + "\nPermitWrite=" + upperZ + "\n");
    struct Rights {
        bool sys, write, engine, fileClass;
        int64_t mask;
        bool writesData;
    };
    // The sandbox learns its user through g_user, while the other checks take the name as an
    // argument, so both have to be given the same name.
    const auto rightsOf = [&](const std::string& user) {
        g_user = user;
        char* real = nullptr;
        const bool writes = VRQ_FileSandBox(&real, nullptr, 1, &L_, "data", "f", 0) == 1;
        VRQ_Free(real);
        return Rights{VRQ_CheckSysRight(user.c_str()),      VRQ_CheckWriteSecurity(user.c_str()),
                      VRQ_CheckEngine(user.c_str(), "engine"), VRQ_CheckClassSecurity(user.c_str(), "TFile"),
                      VRQ_GetHighLevelSecurity(user.c_str()), writes};
    };
    // The first user is in PermitUsers and so holds every right and the mask -1. Its upper-case
    // twin gets only what is keyed to it: denied writing, mask 5. The two names ending in z share
    // the mask 3, the class permit and the write right, although each setting spells only one of
    // them. "\x81Az" has another trail byte and falls back to the default of 6.
    const struct {
        std::string user;
        Rights expected;
    } cases[] = {
        {lower, {true, true, true, true, -1, true}},
        {upper, {false, false, false, false, 5, false}},
        {lowerZ, {false, true, false, true, 3, true}},
        {upperZ, {false, true, false, true, 3, true}},
        {"\x81" "Az", {false, true, false, false, 6, false}},
        {"ADMIN", {true, true, true, true, -1, true}},
        {"X", {false, true, true, false, 6, false}},
    };
    for (const auto& c : cases) {
        // PrintToString escapes bytes that are not printable, so the GBK names stay legible in a
        // failure message.
        SCOPED_TRACE(testing::PrintToString(c.user));
        const Rights got = rightsOf(c.user);
        EXPECT_EQ(got.sys, c.expected.sys);
        EXPECT_EQ(got.write, c.expected.write);
        EXPECT_EQ(got.engine, c.expected.engine);
        EXPECT_EQ(got.fileClass, c.expected.fileClass);
        EXPECT_EQ(got.mask, c.expected.mask);
        EXPECT_EQ(got.writesData, c.expected.writesData);
    }
}

TEST_F(SandboxTest, RefusalsAreLoggedWithoutPasswords) {
    // In this style the child process starts the test program anew and runs SetUp again, so it has
    // its own tree. The expected lines are therefore built inside the body from that tree's paths.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto body = [&] {
        const fs::path logs = root_ / "logs";
        // Sends the log to the test's directory. This happens in the child, so the parent's data
        // directory setting is not touched.
        VRQ_OS::set_data_dir(logs.c_str());
        // These requests fail at four successive stages: no write right, no directory for the
        // alias, an unacceptable user name, and a path that leaves the user's directory. The log
        // numbers them as steps 1 to 4.
        Narrow("bob", "data", "a", 1);
        Narrow("bob", "nodir", "a", 0);
        // The line break in the name must reach the log as \x0D\x0A in plain characters; written
        // raw, it would begin a line that looks like an entry of its own.
        Narrow("bob\r\nforged", "data", "a", 0);
        Narrow("bob", "data", "out/secret", 0);
        VRQ_CheckClassSecurity("eve", "TFile");
        const std::string log = TodaysLog(logs);
        const std::string ini = ini_.string();
        const std::vector<std::string> expected = {
            "CheckAliasSecurity not pass,user:bob Alias:data isRead:0\r\n",
            "Error Step:1 IniName:" + ini + " isSuper:0 permitstr:alice;ops Dir: RUser:\r\n",
            "CheckAliasSecurity not pass,user:bob Alias:nodir isRead:-1\r\n",
            "Error Step:2 IniName:" + ini + " isSuper:0 permitstr:bob Dir: RUser:\r\n",
            "CheckAliasSecurity not pass,user:bob\\x0D\\x0Aforged Alias:data isRead:-1\r\n",
            "Error Step:3 IniName:" + ini + " isSuper:0 permitstr:data;wide Dir:" + data_ + "/ RUser:share\r\n",
            "Error Step:4 IniName:" + ini + " isSuper:0 permitstr:data;wide Dir:" + data_ + "/bob/ RUser:share\r\n",
            "CheckClassSecurity not pass,user:eve ClassName:TFile\r\n",
        };
        // ABCDEF is the RemotePassword of "data". The log may name the remote user, but this text
        // must not occur in it.
        bool ok = log.find("ABCDEF") == std::string::npos;
        for (const std::string& line : expected) ok = ok && log.find(line) != std::string::npos;
        // The assertion sees only the exit status, so on failure the log itself is printed to show
        // which line was absent.
        if (!ok) std::fprintf(stderr, "%s", log.c_str());
        TearDown();  // exit() passes it by in the child
        std::exit(ok ? 0 : 1);
    };
    // The outcome travels in the exit code; the empty pattern places no demand on the child's
    // error output.
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

// The part of a path that does not exist is cleaned as text: "." and doubled slashes are dropped.
// A ".." there is refused, since there is no directory to step back from.
TEST(CanonicalPath, FollowsTheLongestExistingPrefix) {
    EXPECT_EQ(CanonicalPath("/"), "/");
    EXPECT_EQ(CanonicalPath("/no-such-dir-here/a/./b//c"), "/no-such-dir-here/a/b/c");
    EXPECT_FALSE(CanonicalPath("/no-such-dir-here/../etc"));
    EXPECT_FALSE(CanonicalPath(""));
    EXPECT_TRUE(PathStaysBeneath("/", "/etc/passwd"));
    // The match has to end at a slash or at the end of the path: "/usr/li" begins "/usr/lib" as
    // text but is not its parent. A directory counts as beneath itself.
    EXPECT_FALSE(PathStaysBeneath("/usr/li", "/usr/lib"));
    EXPECT_TRUE(PathStaysBeneath("/usr/lib", "/usr/lib"));
}

// The longest prefix that exists decides, on a tree with a file, links
// dangling, looping and leading to a directory, and paths at and past the
// bound, which are followed as realpath follows them.
TEST(CanonicalPath, PeelsOnlyWhatIsMissing) {
    char pattern[] = "/tmp/vrq-canonical-XXXXXX";
    // The root is resolved first, so the expected texts hold even where /tmp is itself a link.
    const fs::path root = fs::canonical(mkdtemp(pattern));
    fs::create_directories(root / "d");
    std::ofstream(root / "f") << "x";
    fs::create_symlink(root / "nothing", root / "dang");
    // A link to itself, which can never be resolved.
    fs::create_symlink(root / "loop", root / "loop");
    fs::create_directory_symlink(root / "d", root / "ld");
    const std::string r = root.string();
    // PATH_MAX - 1 bytes of missing directories, the longest name a system
    // call takes.
    std::string name_at_bound = r + "/m";
    while (name_at_bound.size() < PATH_MAX - 2) name_at_bound += "/a";
    // The loop adds two bytes at a time and stops at PATH_MAX - 2 or PATH_MAX - 1, depending on
    // the root's length; one more byte evens out the first case.
    if (name_at_bound.size() < PATH_MAX - 1) name_at_bound += 'b';
    // Past the bound on the way, short once "." is dropped.
    std::string dots = r + "/";
    while (dots.size() < PATH_MAX) dots += "./";
    // A ".." after the existing "d" is resolved, while one after the missing "m" is refused. A
    // dangling link does not count as missing: the link exists but leads nowhere, so the path is
    // refused and not peeled back to the link's parent. The same answers are expected when the
    // text is longer than PATH_MAX.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {r + "/d", r + "/d"},
        {r + "/d/m/./n//x/", r + "/d/m/n/x"},
        {r + "/ld/m/x", r + "/d/m/x"},
        {r + "/f/x", r + "/f/x"},
        {r + "/d/../d/m", r + "/d/m"},
        {r + "/d/m/../x", std::nullopt},
        {r + "/dang", std::nullopt},
        {r + "/dang/x", std::nullopt},
        {r + "/loop/x", std::nullopt},
        {name_at_bound, name_at_bound},
        {name_at_bound + "a", name_at_bound + "a"},
        {r + "/d/m" + std::string(PATH_MAX, '/'), r + "/d/m"},
        {dots + "f", r + "/f"},
        {dots + "ld/m/x", r + "/d/m/x"},
        {dots + "dang", std::nullopt},
        {dots + "d/m/../x", std::nullopt},
    };
    for (const auto& [path, expected] : cases) {
        // Some of these paths exceed PATH_MAX, so only their beginning goes into the trace.
        SCOPED_TRACE(path.substr(0, 80));
        EXPECT_EQ(CanonicalPath(path), expected);
    }
    fs::remove_all(root);
}

// The getters' argument asks for a trailing slash. The plugin directory drops a given slash when
// it is false, whereas the global library path returns "/lib/" either way.
TEST(FileDirectories, SettersAndGetters) {
    VRQ_SetPluginDir("/p/q/");
    EXPECT_STREQ(VRQ_GetPluginDir(false), "/p/q");
    EXPECT_STREQ(VRQ_GetPluginDir(true), "/p/q/");
    VRQ_SetWYMPluginDir("/w");
    EXPECT_STREQ(VRQ_GetWYMPluginDir(false), "/w");
    EXPECT_STREQ(VRQ_GetWYMPluginDir(true), "/w/");
    VRQ_SetGlobalLibPath("/lib/");
    EXPECT_STREQ(VRQ_GetGlobalLibPath(false), "/lib/");
    EXPECT_STREQ(VRQ_GetGlobalLibPath(true), "/lib/");
    VRQ_SetPluginDir("");
    EXPECT_EQ(VRQ_GetPluginDir(true), nullptr);  // looked up again: no option on this command line

    char pattern[] = "/tmp/vrq-datadir-test-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    VRQ_SetDataDir(dir.c_str());
    EXPECT_EQ(std::string(VRQ::get_path2_data_dir()), dir + "/");
    FILE* f = VRQ::fopen_datadir("made.txt", "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(fs::exists(dir + "/made.txt"));
    // A name of 600 characters opens nothing and gives null.
    EXPECT_EQ(VRQ::fopen_datadir(std::string(600, 'x').c_str(), "w"), nullptr);
    // Both sources of the directory have to go, the stored value and the environment variable,
    // before the getter answers null and get_path2_data_dir falls back to get_path2.
    VRQ_SetDataDir(nullptr);
    unsetenv("VR_DATA_DIR");
    EXPECT_EQ(VRQ_GetDataDir(true), nullptr);
    EXPECT_STREQ(VRQ::get_path2_data_dir(), VRQ::get_path2());
    // The earlier null answer is remembered, so a variable set now goes unnoticed until the setter
    // is called again. After that call the getter reads /env/dir/ and adds or drops the slash as
    // asked.
    setenv("VR_DATA_DIR", "/env/dir/", 1);
    EXPECT_EQ(VRQ_GetDataDir(false), nullptr);  // absent until set again
    VRQ_SetDataDir("");
    EXPECT_STREQ(VRQ_GetDataDir(false), "/env/dir");
    EXPECT_STREQ(VRQ_GetDataDir(true), "/env/dir/");
    // Clears the stored directory and the variable again, since both are shared by the whole
    // process.
    VRQ_SetDataDir(nullptr);
    unsetenv("VR_DATA_DIR");
    fs::remove_all(dir);

    // The comparison ignores case, but the path must end with the file name: a further ".bak" does
    // not match.
    EXPECT_TRUE(VRQ_IsNotifyFileMgrIni("PLUGIN/filemgr.INI"));
    EXPECT_FALSE(VRQ_IsNotifyFileMgrIni("plugin/FileMgr.ini.bak"));
    EXPECT_FALSE(VRQ_IsNotifyFileMgrIni(nullptr));
}

}  // namespace
