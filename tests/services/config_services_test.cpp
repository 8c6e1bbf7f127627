/*
 * Checks the file sandbox, the profile readers and the module directory, first with their built-in
 * answers and then with a hook in place. Without a hook the sandbox refuses with 0 and profile
 * reads give the caller's default. Each setter returns the hook it replaces, and a test must put
 * that back at its end or later tests would get its answers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/alloc.h"
#include "services/file_sandbox.h"
#include "services/module_paths.h"
#include "services/private_profile.h"

namespace {

TEST(ConfigServices, SandboxAdmitsNoUnconfiguredAlias) {
    char* real = nullptr;
    EXPECT_EQ(VRQ_FileSandBox(&real, nullptr, 0, nullptr, "data", "f.txt", 0), 0);
    EXPECT_EQ(VRQ_FileSandBox(&real, nullptr, 1, nullptr, "data", "f.txt", 0), 0);
    EXPECT_EQ(real, nullptr);
}

TEST(ConfigServices, SandboxHookAnswersAndIsGuarded) {
    const auto previous = SetFileSandBoxHook([](char** real, void*, int mode, VRQ_State*, const char*, const char*, i64) {
        // Mode 1 throws, to show that an exception from the hook becomes a refusal, 0.
        if (mode == 1) throw 1;
        *real = VRQ_Strdup("/x");
        return 1;
    });
    char* real = nullptr;
    EXPECT_EQ(VRQ_FileSandBox(&real, nullptr, 0, nullptr, "a", "b", 0), 1);
    EXPECT_STREQ(real, "/x");
    // The hook allocated this path, and the caller frees it.
    VRQ_Free(real);
    EXPECT_EQ(VRQ_FileSandBox(&real, nullptr, 1, nullptr, "a", "b", 0), 0);
    SetFileSandBoxHook(previous);
}

TEST(ConfigServices, ProfileReadsGiveTheDefault) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(GetPrivateProfileString("s", "k", "default", out, 8, "/no/such.ini"), 7);
    EXPECT_STREQ(out, "default");
    std::memset(out, 'x', sizeof out);
    // Returns the full length, 11, while 4 bytes are copied with no terminator, hence the
    // comparison by length below.
    EXPECT_EQ(GetPrivateProfileString("s", "k", "longer text", out, 4, "/no/such.ini"), 11);
    EXPECT_EQ(std::string(out, 4), "long");
    EXPECT_EQ(GetPrivateProfileString("s", "k", nullptr, out, 8, "f"), 0);
    // A null buffer still gets the length reported.
    EXPECT_EQ(GetPrivateProfileString("s", "k", "d", nullptr, 8, "f"), 1);
    EXPECT_EQ(GetPrivateProfileInt("s", "k", 42, "/no/such.ini"), 42);

    const auto previous = SetPrivateProfileHook([](const char*, const char* key, const char*) -> const char* {
        return std::strcmp(key, "n") == 0 ? "123abc" : std::strcmp(key, "w") == 0 ? "word" : nullptr;
    });
    EXPECT_EQ(GetPrivateProfileInt("s", "n", 0, "f"), 123);
    // A value without leading digits reads as 0; the default is for missing keys.
    EXPECT_EQ(GetPrivateProfileInt("s", "w", 5, "f"), 0);
    EXPECT_EQ(GetPrivateProfileInt("s", "missing", 5, "f"), 5);
    EXPECT_EQ(GetPrivateProfileString("s", "w", "d", out, 8, "f"), 4);
    EXPECT_STREQ(out, "word");
    SetPrivateProfileHook(previous);
}

TEST(ConfigServices, ModuleDirectory) {
    const std::string dir = VR_ModulePath();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(VR_ModulePath(), VR_ModulePath());  // computed once
    EXPECT_STREQ(VR_GetUserConfigHome(2), dir.c_str());
    // The null first hook leaves the module path as computed.
    const auto previous = SetModulePathHooks({nullptr, [](int) { return "/cfg/"; }});
    EXPECT_STREQ(VR_GetUserConfigHome(2), "/cfg/");
    EXPECT_EQ(std::string(VR_ModulePath()), dir);
    SetModulePathHooks(previous);
}

}  // namespace
