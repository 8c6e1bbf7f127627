/*
 * Checks how resource texts are looked up by key in the Resource.ini of the home and of the module
 * directory. The fixture replaces the profile reader and both directories with fakes backed by a
 * map, and restores them after each test. Tests fill the map under the file's full path and the
 * key, then compare what VRGetResourceString returns.
 */
#include "services/resource_string.h"

#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "services/module_paths.h"
#include "services/private_profile.h"

namespace {

// Resource texts: a fake profile that reads "<dir>Resource.ini" from a map.
std::map<std::string, std::string> g_profile;
std::string g_resourceHome = "/home-dir/";
std::string g_resourceModule = "/module-dir/";

// Answers for the section Resources alone, so a lookup in another section finds nothing.
const char* FakeResourceProfile(const char* section, const char* key, const char* file) {
    if (std::strcmp(section, "Resources") != 0) return nullptr;
    const auto it = g_profile.find(std::string(file) + "|" + key);
    return it == g_profile.end() ? nullptr : it->second.c_str();
}

class ResourceStrings : public ::testing::Test {
protected:
    void SetUp() override {
        g_profile.clear();
        previousProfile = SetPrivateProfileHook(&FakeResourceProfile);
        previousPaths = SetModulePathHooks({[] { return g_resourceModule.c_str(); }, [](int kind) {
                                                // The home must be asked for with kind 2; another
                                                // kind fails the test.
                                                EXPECT_EQ(kind, 2);
                                                return g_resourceHome.c_str();
                                            }});
    }
    void TearDown() override {
        SetPrivateProfileHook(previousProfile);
        SetModulePathHooks(previousPaths);
        g_resourceHome = "/home-dir/";
        g_resourceModule = "/module-dir/";
    }

    PrivateProfileFn previousProfile = nullptr;
    ModulePathHooks previousPaths;
};

TEST_F(ResourceStrings, ModuleFileOverridesTheHome) {
    // A key found in neither file is returned as its own text.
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
    g_resourceHome = "/" + std::string(600, 'd') + "/";
    g_profile[g_resourceHome + "Resource.ini|k"] = std::string(5000, 'v');
    // Of the 5000 characters stored, 4095 come back: long values are cut, while the 602-character
    // directory is used whole.
    EXPECT_EQ(VRGetResourceString("k"), std::string(4095, 'v'));
}

}  // namespace
