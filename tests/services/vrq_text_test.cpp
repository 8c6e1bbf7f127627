/*
 * Checks the small text helpers with fixed inputs: trimming, splitting, number search, pattern
 * matching, dates and list parsing. Several of them take a writable char pointer, so their inputs
 * are std::string objects passed through data(), which is writable and ends in a NUL. Splitting
 * and matching run from tables of cases, the rest as direct calls.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/vrq.h"

namespace {

TEST(VrqText, LineEndsAndBlanks) {
    // Every line end at the tail goes, not just the last pair.
    std::string a = "a\r\n\r\n";
    EXPECT_STREQ(VRQ::chomp(a.data()), "a");
    std::string inner = "\ra\nb";
    EXPECT_STREQ(VRQ::chomp_all(inner.data()), "ab");
    std::string trim = " \t x y\t ";
    EXPECT_STREQ(VRQ::vrq_trim(trim.data()), "x y");
    std::string blanks = "a\\bb\\\\bc\\";
    EXPECT_EQ(VRQ::vrq_replaceblank(blanks.data()), 0);
    EXPECT_STREQ(blanks.c_str(), "a b\\ c\\");
    EXPECT_EQ(VRQ::chomp(nullptr), nullptr);
    EXPECT_EQ(VRQ::chomp_all(nullptr), nullptr);
    EXPECT_EQ(VRQ::vrq_trim(nullptr), nullptr);
}

struct TextSplitCase {
    std::string text;
    int keep_empty;
    int max;
    std::vector<std::string> fields;
};

class VrqSplitTest : public ::testing::TestWithParam<TextSplitCase> {};

TEST_P(VrqSplitTest, Fields) {
    // A copy is split, because the parameter is constant and the function takes a writable text.
    std::string text = GetParam().text;
    // Eight slots are the upper limit for the max of a case.
    char* fields[8] = {};
    const int n = VRQ::split(',', text.data(), GetParam().keep_empty, fields, GetParam().max);
    // The fields are copied into strings here, while the text they were split from still exists.
    std::vector<std::string> got(fields, fields + n);
    EXPECT_EQ(got, GetParam().fields);
}

// Keeping empty fields covers those at the start and in the middle, but not the one after a last
// separator: "a,b," still gives two. Fields beyond max are dropped, so "a,b,c" with 2 gives "a"
// and "b".
INSTANTIATE_TEST_SUITE_P(Texts, VrqSplitTest,
                         ::testing::Values(TextSplitCase{"a,,b", 0, 8, {"a", "b"}},
                                           TextSplitCase{"a,,b", 1, 8, {"a", "", "b"}},
                                           TextSplitCase{"a,b,", 0, 8, {"a", "b"}},
                                           TextSplitCase{"a,b,", 1, 8, {"a", "b"}},
                                           TextSplitCase{",,a", 0, 8, {"a"}}, TextSplitCase{",,a", 1, 8, {"", "", "a"}},
                                           TextSplitCase{",,,", 0, 8, {}}, TextSplitCase{"", 1, 8, {}},
                                           TextSplitCase{"a,b,c", 0, 2, {"a", "b"}}));

TEST(VrqText, FindInt) {
    EXPECT_TRUE(VRQ::find_int("x12y345", 12));
    EXPECT_TRUE(VRQ::find_int("x12y345", 345));
    // A run of digits counts as one number, so neither the start of 12 nor the tail of 345 is
    // found.
    EXPECT_FALSE(VRQ::find_int("x12y345", 1));
    EXPECT_FALSE(VRQ::find_int("x12y345", 45));
    EXPECT_FALSE(VRQ::find_int("123456789012", 123456789));  // 12 digits are skipped
    // Eleven digits are still read, but just the low 32 bits count: 12345678901 becomes -539222987
    // as an int.
    EXPECT_TRUE(VRQ::find_int("a12345678901", static_cast<int>(12345678901LL & 0xffffffff)));
    EXPECT_FALSE(VRQ::find_int("", 0));
    EXPECT_FALSE(VRQ::find_int(nullptr, 0));
}

struct MatchCase {
    const char* pattern;
    const char* text;
    bool match;
};

class VrqRegularTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(VrqRegularTest, Matches) {
    EXPECT_EQ(VRQ::regular(GetParam().pattern, GetParam().text), GetParam().match)
        << GetParam().pattern << " / " << GetParam().text;
}

// A pattern that is used up matches whatever text follows, unless it ends in '$'. '*' may stand
// for nothing, as in "a*" against "a". The bytes d0 and f0 differ by 0x20, as upper and lower case
// do in ASCII, yet must not be folded.
INSTANTIATE_TEST_SUITE_P(
    Patterns, VrqRegularTest,
    ::testing::Values(MatchCase{"SH%%%%%%", "sh600000", true}, MatchCase{"SH%%%%%%", "SH600000XYZ", true},
                      MatchCase{"SH%%%%%%", "SZ000001", false}, MatchCase{"ab$", "ab", true},
                      MatchCase{"ab$", "abc", false}, MatchCase{"a*", "a", true}, MatchCase{"a*z", "abc", true},
                      MatchCase{"", "anything", true}, MatchCase{"a?c", "abc", true},
                      // The text running out before the pattern is no match, and
                      // nothing past its end is read.
                      MatchCase{"ab?", "ab", false}, MatchCase{"ab%", "ab", false}, MatchCase{"abc", "ab", false},
                      // Case folds for ASCII letters only.
                      MatchCase{"\xb0\xa1", "\xb0\xa1", true}, MatchCase{"\xd0", "\xf0", false}));

TEST(VrqText, GetDate) {
    EXPECT_EQ(VRQ::get_date("20240131"), 20240131);
    // A ninth digit makes the date invalid instead of being ignored.
    EXPECT_EQ(VRQ::get_date("202401311"), 0);
    // Two-byte GBK marks follow the year, month and day. The literal is split because a hex escape
    // takes in all hex digits after it, so the "01" would become part of the escape.
    EXPECT_EQ(VRQ::get_date("2024\xc4\xea" "01\xd4\xc2" "31\xc8\xd5"), 20240131);
    EXPECT_EQ(VRQ::get_date("2024\xc4\xea" "01\xd4\xc2" "31\xc8\xd5 later"), 20240131);
    EXPECT_EQ(VRQ::get_date("2024-01-31"), 0);
    EXPECT_EQ(VRQ::get_date(""), 0);
    EXPECT_EQ(VRQ::get_date(nullptr), 0);
}

TEST(VrqText, ReadBufAndExtensionLists) {
    std::vector<std::string> pieces;
    std::string text = "|a||b|";
    // Empty pieces, here at the start, in the middle and at the end, are left out.
    VRQ::read_buf(pieces, text.data(), '|');
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b"}));

    std::map<std::string, std::string> map;
    std::string items = "m1(5);toolongname(7);m2(x)";
    VRQ::get_minto_extfile(items.data(), map);
    // The item with the long name is skipped, and the items after it are still read.
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"m1", "5"}, {"m2", "x"}}));
    map.clear();
    // An item without a name and one with its brackets in the wrong order are skipped. "m1" comes
    // twice, and the later value, 3, replaces 2.
    std::string skipped = "(e);a)(b;ok(1);m1(2);m1(3)";
    VRQ::get_minto_extfile(skipped.data(), map);
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"ok", "1"}, {"m1", "3"}}));
    map.clear();
    // A last item without brackets adds nothing and leaves the earlier one in place.
    std::string bad_last = "a(1);b";
    VRQ::get_minto_extfile(bad_last.data(), map);
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "1"}}));
}

}  // namespace
