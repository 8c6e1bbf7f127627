/*
 * Runs the two-file profile lookups against a table in memory instead of files on disk. The
 * fixture installs Answer as the profile hook before each test and puts the former hook back
 * afterwards. The Ex calls then ask for keys of section "s" in "first.ini" and in an optional
 * alternate file, and the tests check which file wins, when the default is used and which texts
 * count as integers.
 */
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "services/private_profile.h"
#include "services/vrq.h"

namespace {

// Two files' keys of section "s", answered through the profile hook.
const std::map<std::string, std::map<std::string, std::string>> kFiles = {
    {"first.ini", {{"both", "from first"}, {"only_first", "1st"}, {"n", "12"}, {"bad", "12abc"}, {"hex", "0x10"},
                   {"long", std::string(40, '7')}, {"empty", ""}, {"long_first", std::string(32, '1')},
                   {"long_alt", "12"}}},
    {"alt.ini", {{"both", "from alt"}, {"only_alt", "alt"}, {"n_alt", "34"}, {"n", "56"}, {"long_first", "78"},
                 {"long_alt", std::string(32, '2')}, {"wide", "4294967296"}}},
};

// Null means that the key does not exist, which differs from an empty value such as that of
// "empty". The returned pointers stay valid after the call because they point into the constant
// table.
const char* Answer(const char* section, const char* key, const char* file) {
    if (section == nullptr || key == nullptr || file == nullptr || std::strcmp(section, "s") != 0) return nullptr;
    const auto f = kFiles.find(file);
    if (f == kFiles.end()) return nullptr;
    const auto k = f->second.find(key);
    return k == f->second.end() ? nullptr : k->second.c_str();
}

class ProfileEx : public ::testing::Test {
protected:
    void SetUp() override { previous_ = SetPrivateProfileHook(Answer); }
    // Without this, tests run later in the same program would still be answered from the table.
    void TearDown() override { SetPrivateProfileHook(previous_); }
    PrivateProfileFn previous_ = nullptr;
};

// A null alternate means that there is no second file; a null default_text is expected to act like
// an empty one.
struct StringCase {
    const char* key;
    const char* default_text;
    const char* alternate;
    const char* value;
};

TEST_F(ProfileEx, TheAlternateFileComesFirst) {
    // "both" is in each file and shows the order, "only_first" the step on to the first file, and
    // "none" the default when neither has the key.
    for (const StringCase& c : {StringCase{"both", "d", "alt.ini", "from alt"},
                                StringCase{"only_first", "d", "alt.ini", "1st"},
                                StringCase{"only_alt", "d", "alt.ini", "alt"},
                                StringCase{"only_alt", "", "alt.ini", "alt"},
                                StringCase{"only_alt", nullptr, "alt.ini", "alt"},
                                StringCase{"none", "d", "alt.ini", "d"},
                                StringCase{"none", nullptr, "alt.ini", ""},
                                StringCase{"both", "d", nullptr, "from first"},
                                StringCase{"none", "", "first.ini", ""}}) {
        char buffer[64] = {};
        const int n = VRQ::GetPrivateProfileStringEx("s", c.key, c.default_text, buffer, sizeof buffer, "first.ini",
                                                     c.alternate);
        EXPECT_STREQ(buffer, c.value) << c.key;
        // The result counts the characters without the closing NUL: 8 for "from alt".
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.value))) << c.key;
    }
}

TEST_F(ProfileEx, ANegativeSizeWritesNothing) {
    char buffer[8] = "keep";
    // Taken as unsigned, -1 would be a huge size; this second array is there to show a write that
    // runs past the buffer.
    char guard[8] = "guard";
    VRQ::GetPrivateProfileStringEx("s", "both", "d", buffer, -1, "first.ini", "alt.ini");
    EXPECT_STREQ(buffer, "keep");
    EXPECT_STREQ(guard, "guard");
}

TEST_F(ProfileEx, IntegersAreWholeDecimalNumbersOrTheDefault) {
    EXPECT_EQ(VRQ::GetPrivateProfileIntEx("s", "n", -1, "first.ini", nullptr), 12);
    EXPECT_EQ(VRQ::GetPrivateProfileIntEx("s", "n", -1, "first.ini", "alt.ini"), 56);
    EXPECT_EQ(VRQ::GetPrivateProfileIntEx("s", "n_alt", -1, "first.ini", "alt.ini"), 34);
    // The leading 12 of "12abc" must not be taken, since the whole value has to be a number.
    EXPECT_EQ(VRQ::GetPrivateProfileIntEx("s", "bad", -1, "first.ini", "alt.ini"), -1);
    EXPECT_EQ(VRQ::GetPrivateProfileIntEx("s", "hex", -1, "first.ini", nullptr), -1);  // base 10 only
    EXPECT_EQ(VRQ::GetPrivateProfileIntEx("s", "long", -1, "first.ini", nullptr), -1);  // never read cut
    EXPECT_EQ(VRQ::GetPrivateProfileIntEx("s", "empty", 9, "first.ini", nullptr), 9);
    EXPECT_EQ(VRQ::GetPrivateProfileIntEx("s", "none", 5, "first.ini", "alt.ini"), 5);
    // The alternate's value wins even over a first value too long to read.
    EXPECT_EQ(VRQ::GetPrivateProfileIntEx("s", "long_first", -1, "first.ini", "alt.ini"), 78);
    // The alternate lacks this key, so the 40 digits of the first file are what counts, and they
    // give the default.
    EXPECT_EQ(VRQ::GetPrivateProfileIntEx("s", "long", -1, "first.ini", "alt.ini"), -1);
    // The alternate has the key, but with 32 digits. The lookup does not then go back to the 12 in
    // the first file; the result is the default.
    EXPECT_EQ(VRQ::GetPrivateProfileIntEx("s", "long_alt", -1, "first.ini", "alt.ini"), -1);
    // 4294967296 is 2 to the power of 32 and would turn into 0 if it were cut to 32 bits.
    EXPECT_EQ(VRQ::GetPrivateProfileIntEx("s", "wide", -1, "first.ini", "alt.ini"), -1);  // beyond int
}

}  // namespace
