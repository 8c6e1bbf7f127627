#include <gtest/gtest.h>

#include <string>

#include "tests/text/gbk_text.h"
#include "tests/text/locale_sweep.h"
#include "text/string_compare.h"

namespace {

TEST(StringCompare, WorkedExamples) {
    EXPECT_EQ(VR_strcmp("ab", 2, "abc", 3), -1);
    EXPECT_LT(VR_textcmp("ABC", 3, "abd", 3), 0);
    EXPECT_TRUE(VR_sametext("Ab", 2, "aB", 2));
    EXPECT_FALSE(VR_sametext("Ab", 2, "aBc", 3));
    EXPECT_EQ(VR_textcmp("", 0, "", 0), 0);
    EXPECT_EQ(VR_charcmp('[', '{'), '[' - '{');
    EXPECT_EQ(VR_charcmp('a', 'B'), 'A' - 'B');
    EXPECT_EQ(VR_strcmp("abc", -1, "abc", 3), 0);
    EXPECT_EQ(VR_strcmp(nullptr, 0, "", -1), 0);
    // UTF-16 compares the little-endian storage: 0x0100 sorts before 0x0002.
    EXPECT_LT(VR_wcscmp(u"\x0100", 1, u"\x0002", 1), 0);
    EXPECT_GT(VR_wtextcmp(u"\x0100", 1, u"\x0002", 1), 0);
    EXPECT_TRUE(VR_wsametext(u"Ab", 2, u"aB", 2));
}

TEST(StringCompare, PrefixAndSuffix) {
    const std::string s = "x" + gbktest::kNoReverse;  // x 乗: ends in '\'
    const int n = static_cast<int>(s.size());
    EXPECT_FALSE(VR_AnsiEndsStr("\\", 1, s.c_str(), n));
    EXPECT_TRUE(VR_EndsStr("\\", 1, s.c_str(), n));
    EXPECT_TRUE(VR_AnsiEndsStr(gbktest::kNoReverse.c_str(), 2, s.c_str(), n));
    EXPECT_TRUE(VR_AnsiEndsStr("", 0, s.c_str(), n));
    EXPECT_FALSE(VR_AnsiEndsText("\\", 1, s.c_str(), n));
    EXPECT_TRUE(VR_EndsText("\\", 1, s.c_str(), n));
    EXPECT_TRUE(VR_AnsiStartsText("HEL", 3, "hello", 5));
    EXPECT_FALSE(VR_AnsiStartsStr("HEL", 3, "hello", 5));
    EXPECT_FALSE(VR_StartsStr("hello!", 6, "hello", 5));
    EXPECT_TRUE(VR_StartsStr(nullptr, 0, "hello", 5));
    EXPECT_TRUE(VR_EndsText("LO", -1, "hello", -1));
    EXPECT_TRUE(VR_AnsiEndsTextW(u"LO", 2, u"hello", 5));
    EXPECT_TRUE(VR_StartsStrW(u"he", 2, u"hello", 5));
    EXPECT_FALSE(VR_EndsStrW(u"hello!", 6, u"hello", 5));
}

// Only the ASCII letters fold: a Latin-1 host would fold the GBK byte 0xE4
// to 0xC4, a Turkish one 'i' away from 'I'.
TEST(StringCompare, CaseFoldingIgnoresTheLocale) {
    ForEachLocale([] {
        EXPECT_NE(VR_textcmp("\xE4", 1, "\xC4", 1), 0);
        EXPECT_FALSE(VR_sametext("\xD6\xD0", 2, "\xF6\xF0", 2));
        EXPECT_TRUE(VR_sametext("file", 4, "FILE", 4));
        EXPECT_TRUE(VR_sametext("i", 1, "I", 1));
        EXPECT_EQ(AsciiCaseCompare("i", "I"), 0);
        EXPECT_NE(AsciiCaseCompare("\xE4", "\xC4"), 0);
        EXPECT_LT(AsciiCaseCompare("a", "B"), 0);
        EXPECT_EQ(AsciiCaseCompareN("ABx", "aby", 2), 0);
        EXPECT_TRUE(VR_AnsiStartsText("I", 1, "index", 5));
    });
}

// A GBK character's trail byte is no letter, even one in A..Z or a..z; the
// letters that are characters of their own fold, and a lead byte without a
// trail after it is a character of its own that compares as it is.
TEST(StringCompare, GbkSameTextFoldsOnlySingleByteLetters) {
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {"Admin", "aDMIN", true},
        {"", "", true},
        {"ab", "abc", false},
        {"\x81" "A", "\x81" "a", false},  // two different characters
        {"\x81" "A", "\x81" "A", true},
        {"x\x81" "Ay", "X\x81" "AY", true},  // the letters around them fold
        {"\xD6\xD0z", "\xD6\xD0Z", true},  // 中z
        {"\x81\x81" "a", "\x81\x81" "A", true},  // a pair, then a letter
        {"\x81\x81\x81" "a", "\x81\x81\x81" "A", false},  // a pair, then another
        {"\x81", "\x81", true},  // a lone lead at the end
        {"\x81;", "\x81;", true},
        {"\xE4", "\xC4", false},
    };
    ForEachLocale([&] {
        for (const auto& c : cases) {
            const std::string what = testing::PrintToString(c.a) + " " + testing::PrintToString(c.b);
            EXPECT_EQ(GbkSameText(c.a, c.b), c.same) << what;
            EXPECT_EQ(GbkSameText(c.b, c.a), c.same) << what;
        }
    });
}

}  // namespace
