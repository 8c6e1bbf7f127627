/*
 * Checks language id lookup and caption choice against a fake profile held in a map, so no real
 * INI file is touched. The fixture installs the fake profile and fake directories before each test
 * and puts the previous hooks back afterwards. The language id is cached in VRQLanguageID, so a
 * test that changes a stored value must set it to -1 before the next lookup can see the change.
 */
#include "services/language_caption.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "runtime/alloc.h"
#include "services/module_paths.h"
#include "services/private_profile.h"
#include "tests/text/gbk_text.h"

namespace {

// A fake profile: values by "<file>|<section>|<key>", with a count of reads.
std::map<std::string, std::string> g_values;
int g_reads = 0;
std::string g_home = "/home/";
std::string g_module = "/module/";

// Counts every lookup, found or not. The returned pointer belongs to the map entry and lasts only
// until that entry is changed or erased.
const char* FakeProfile(const char* section, const char* key, const char* file) {
    ++g_reads;
    const auto it = g_values.find(std::string(file) + "|" + section + "|" + key);
    return it == g_values.end() ? nullptr : it->second.c_str();
}

class Languages : public ::testing::Test {
protected:
    void SetUp() override {
        g_values.clear();
        g_reads = 0;
        VRQLanguageID = -1;
        previousProfile = SetPrivateProfileHook(&FakeProfile);
        // The lambdas read the globals when called, so a test can change g_home after SetUp.
        previousPaths = SetModulePathHooks({[] { return g_module.c_str(); }, [](int) { return g_home.c_str(); }});
    }
    void TearDown() override {
        SetPrivateProfileHook(previousProfile);
        SetModulePathHooks(previousPaths);
        VRQLanguageID = -1;
        g_home = "/home/";
    }

    PrivateProfileFn previousProfile = nullptr;
    ModulePathHooks previousPaths;
};

TEST_F(Languages, ReadOnceAndCached) {
    EXPECT_EQ(VR_GetLanguageId(), 0);
    const int reads = g_reads;
    EXPECT_EQ(reads, 2);  // the home's file, then the module's
    g_values["/module/GlobalV.ini|system|Language"] = "3";
    EXPECT_EQ(VR_GetLanguageId(), 0);  // cached: no file is read again
    EXPECT_EQ(g_reads, reads);
}

TEST_F(Languages, ModuleFileOverridesTheHome) {
    g_values["/home/GlobalV.ini|system|Language"] = "2";
    EXPECT_EQ(VR_GetLanguageId(), 2);
    VRQLanguageID = -1;
    g_values["/module/GlobalV.ini|system|Language"] = "3";
    EXPECT_EQ(VR_GetLanguageId(), 3);
    VRQLanguageID = -1;
    // The home still holds 2, so the 0 shows that a bad module value is not replaced by the
    // home's.
    g_values["/module/GlobalV.ini|system|Language"] = "-4";
    EXPECT_EQ(VR_GetLanguageId(), 0);
    VRQLanguageID = -1;
    g_values["/module/GlobalV.ini|system|Language"] = "x";
    EXPECT_EQ(VR_GetLanguageId(), 0);
    // One directory is read once; a long one is no problem.
    VRQLanguageID = -1;
    // Home and module now name the same file, which must be read only once.
    g_home = "/module/";
    g_reads = 0;
    VR_GetLanguageId();
    EXPECT_EQ(g_reads, 1);
    VRQLanguageID = -1;
    g_home = "/" + std::string(700, 'h') + "/";
    g_values[g_home + "GlobalV.ini|system|Language"] = "1";
    g_values.erase("/module/GlobalV.ini|system|Language");
    EXPECT_EQ(VR_GetLanguageId(), 1);
}

// Copies the caption and frees the original, which the caller owns. A null result becomes visible
// text, so it cannot pass for an empty caption.
std::string Caption(const char* text, int language) {
    char* p = VR_GetCaptionByLanguageID(text, language);
    std::string s = p ? p : "<null>";
    VRQ_Free(p);
    return s;
}

TEST_F(Languages, Captions) {
    EXPECT_EQ(Caption("A|B", 0), "A");
    EXPECT_EQ(Caption("A|B", 1), "B");
    // An index past the end, or a negative one, takes the last part.
    EXPECT_EQ(Caption("A|B", 5), "B");
    EXPECT_EQ(Caption("A|B", -1), "B");
    EXPECT_EQ(Caption("a||c", 1), "");
    EXPECT_EQ(Caption("a||c", 2), "c");
    EXPECT_EQ(Caption("one", 3), "one");
    EXPECT_EQ(Caption("A|", 4), "");
    EXPECT_EQ(Caption("^$", 0), "");
    EXPECT_EQ(Caption(nullptr, 0), "");
    // The '|' of 亅 separates nothing.
    const std::string gbk = gbktest::kJue + "|" + gbktest::kZhong;
    EXPECT_EQ(Caption(gbk.c_str(), 0), gbktest::kJue);
    EXPECT_EQ(Caption(gbk.c_str(), 1), gbktest::kZhong);
    // A resource key: its value, escapes undone, is the caption text.
    g_values["/home/Resource.ini|Resources|title"] = "first\\tone|second";
    EXPECT_EQ(Caption("^$title", 0), "first\tone");
    EXPECT_EQ(Caption("^$title", 1), "second");
    EXPECT_EQ(Caption("^$missing|x", 1), "x");
    // The id is still -1 here, as the calls above pass their own language, so this value is picked
    // up.
    g_values["/home/GlobalV.ini|system|Language"] = "1";
    char* p = VR_LanguageText("A|B");
    EXPECT_STREQ(p, "B");
    VRQ_Free(p);
}

}  // namespace
