#include <gtest/gtest.h>

#include <random>
#include <string>

#include "runtime/alloc.h"
#include "tests/text/gbk_text.h"
#include "text/line_breaks.h"
#include "tests/text/heap_text.h"

namespace {

using heap_text::Take;

TEST(LineBreaks, Adjust) {
    EXPECT_EQ(Take(VR_AdjustLineBreaks("a\rb\nc\r\n", tlbsCRLF)), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(Take(VR_AdjustLineBreaks("a\rb\nc\r\n", tlbsLF)), "a\nb\nc\n");
    EXPECT_EQ(Take(VR_AdjustLineBreaks("\n\r\r\n", 7)), "\n\n\n");
    EXPECT_EQ(Take(VR_AdjustLineBreaks("", tlbsCRLF)), "");
    EXPECT_EQ(Take(VR_AdjustLineBreaks(nullptr, tlbsCRLF)), "");
    const std::string gbk = gbktest::kNoReverse + "\r" + gbktest::kYueDing;
    EXPECT_EQ(AdjustLineBreaks(gbk.c_str(), tlbsCRLF), gbktest::kNoReverse + "\r\n" + gbktest::kYueDing);
    char16_t* w = VR_AdjustLineBreaksW(u"a\rb", tlbsCRLF);
    EXPECT_EQ(std::u16string(w), u"a\r\nb");
    VRQ_Free(w);
}

TEST(LineBreaks, Wrap) {
    struct Case {
        std::string in;
        int maxCol;
        std::string out;
    };
    const Case cases[] = {
        {"aaa bbb ccc", 5, "aaa \nbbb \nccc"},
        {"aaa bbb ccc", 100, "aaa bbb ccc"},
        {"", 5, ""},
        // Quoted text stays on one line whatever its length.
        {"'aaa bbb' ccc", 3, "'aaa bbb' \nccc"},
        {"\"a b c d e\"", 1, "\"a b c d e\""},
        // A closing quote that reaches the column wraps before the quote.
        {"x 'y' z", 4, "x \n'y' \nz"},
        // Leading blanks of a wrapped line stay; a line without a break
        // character after its first character never wraps.
        {"a  b", 1, "a \n b"},
        {"abcdefgh", 2, "abcdefgh"},
        {"-abcdef", 2, "-abcdef"},
        // A line end starts a new line.
        {"ab\ncd ef", 3, "ab\ncd \nef"},
        {"a-b-c", 2, "a-\nb-\nc"},
    };
    for (const auto& c : cases) EXPECT_EQ(Take(VR_WrapText(c.in.c_str(), c.maxCol)), c.out) << c.in;

    // Double-byte characters count two columns and are never broken.
    const std::string gbk = gbktest::kZhong + " " + gbktest::kYueDing + " " + gbktest::kNoReverse;
    EXPECT_EQ(WrapText(gbk.c_str(), 3),
              gbktest::kZhong + " \n" + gbktest::kYueDing + " \n" + gbktest::kNoReverse);
    char16_t* w = VR_WrapTextW(u"aaa bbb ccc", 5);
    EXPECT_EQ(std::u16string(w), u"aaa \nbbb \nccc");
    VRQ_Free(w);
}

std::size_t Pairs(const std::string& s) {
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < s.size(); i += gbktest::RefCharLen(s, i)) pairs += gbktest::RefCharLen(s, i) == 2;
    return pairs;
}

std::string WithoutLineEnds(std::string s) {
    std::erase(s, '\n');
    std::erase(s, '\r');
    return s;
}

// Wrapping and line-end changes only add or change line ends, and never
// between the two bytes of a character.
TEST(LineBreaks, RandomTextsKeepTheirCharacters) {
    std::mt19937 gen(13);
    for (int round = 0; round < 500; ++round) {
        const std::string t = gbktest::RandomText(gen, gen() % 60);
        const int col = static_cast<int>(gen() % 12);
        const std::string wrapped = WrapText(t.c_str(), col);
        ASSERT_EQ(WithoutLineEnds(wrapped), WithoutLineEnds(t)) << t;
        ASSERT_EQ(Pairs(wrapped), Pairs(t)) << t;
        for (const int style : {tlbsLF, tlbsCRLF}) {
            const std::string adjusted = AdjustLineBreaks(t.c_str(), style);
            ASSERT_EQ(WithoutLineEnds(adjusted), WithoutLineEnds(t)) << t;
            ASSERT_EQ(Pairs(adjusted), Pairs(t)) << t;
        }
    }
}

// A long text wraps in linear time: a rescan after each break never walks
// back to the line's start.
TEST(LineBreaks, WrapsALongText) {
    std::string t;
    for (int i = 0; i < 100000; ++i) t += "word ";
    const std::string wrapped = WrapText(t.c_str(), 7);
    EXPECT_EQ(wrapped.size(), t.size() + 99999);
}

}  // namespace
