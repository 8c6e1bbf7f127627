/*
 * Tests functions that cut, repeat, reverse and splice texts, some counting bytes and others
 * counting characters. Most calls go through Got, which supplies the out-length, and Take, which
 * checks that length, copies the heap text and frees it. A null result becomes "<null>", so
 * refusals and empty texts stay distinct in the comparisons. Fixed examples and range checks come
 * first, then random texts compared with cuts at known character starts.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "runtime/alloc.h"
#include "tests/text/gbk_text.h"
#include "text/substrings.h"
#include "tests/text/heap_text.h"

namespace {

using heap_text::Take;

// The heap text with its reported length, freed; "<null>" for null.
std::string Take(char* p, int len) {
    // A refusal has to report length 0 along with the null pointer.
    if (!p) {
        EXPECT_EQ(len, 0);
        return "<null>";
    }
    std::string s(p, static_cast<std::size_t>(len));
    VRQ_Free(p);
    return s;
}

// Calls f with an out-length and takes its heap text.
template <class F>
std::string Got(F f) {
    // With -1 as the start value, a call that returns null without setting the length fails the
    // check in Take.
    int n = -1;
    char* p = f(&n);
    return Take(p, n);
}

using gbktest::Len;

TEST(Substrings, WorkedExamples) {
    const std::string two = gbktest::kZhong + gbktest::kYueDing.substr(0, 2);  // two characters
    EXPECT_EQ(Got([&](int* o) { return VR_LeftStr(two.c_str(), 4, 1, o); }), gbktest::kZhong);
    EXPECT_EQ(Got([&](int* o) { return VR_LeftStr(two.c_str(), 4, 5, o); }), two);
    // In the byte form a start equal to the length already gives null; VR_MidStr gives an empty
    // text there.
    EXPECT_EQ(Got([&](int* o) { return VR_MidBStr("abc", 3, 3, 1, o); }), "<null>");
    EXPECT_EQ(Take(VR_DupeString("ab", 2, 3)), "ababab");
    EXPECT_EQ(Take(VR_DupeString("ab", 2, 0)), "");
    EXPECT_EQ(Take(VR_ReverseBString("abc", 3)), "cba");
    EXPECT_EQ(Take(VR_ReverseBString("abc", 0)), "");
    const std::string mixed = "a" + gbktest::kZhong + "b";
    EXPECT_EQ(Take(VR_AnsiReverseString(mixed.c_str(), Len(mixed))), "b" + gbktest::kZhong + "a");
    // Reversal moves whole characters: the pair keeps its order D83D DE00, and the lone D800 at
    // the end moves as a character of its own.
    char16_t* w = VR_AnsiReverseStringW(u"a\xD83D\xDE00" "b\xD800", 5);
    EXPECT_EQ(std::u16string(w), u"\xD800" "b\xD83D\xDE00" "a");
    VRQ_Free(w);

    EXPECT_EQ(Got([&](int* o) { return VR_StuffString("abcdef", 6, 1, 2, "XY", 2, o); }), "aXYdef");
    // Start and count are characters here, so a count of 1 removes both bytes of the middle
    // character.
    EXPECT_EQ(Got([&](int* o) { return VR_AnsiStuffString(mixed.c_str(), Len(mixed), 1, 1, "--", 2, o); }), "a--b");
    EXPECT_EQ(Got([&](int* o) { return VR_LeftBStr("abc", 3, 2, o); }), "ab");
    EXPECT_EQ(Got([&](int* o) { return VR_RightBStr("abc", 3, 2, o); }), "bc");
    EXPECT_EQ(Got([&](int* o) { return VR_RightStr(mixed.c_str(), Len(mixed), 2, o); }), gbktest::kZhong + "b");
    EXPECT_EQ(Got([&](int* o) { return VR_MidStr(mixed.c_str(), Len(mixed), 1, 1, o); }), gbktest::kZhong);
}

// Positions outside the text give null and read nothing beyond it; huge
// counts give null instead of an allocation of their size.
TEST(Substrings, OutOfRange) {
    // Covers a negative start, a negative count, a start past the end, a range past the end, and a
    // count whose sum with the start does not fit an int.
    for (const auto& [start, count] : {std::pair{-1, 0}, {0, -1}, {4, 0}, {2, 2}, {3, 0x7FFFFFFF}}) {
        EXPECT_EQ(Got([&](int* o) { return VR_StuffString("abc", 3, start, count, "x", 1, o); }), "<null>")
            << start << ',' << count;
    }
    // A start equal to the length is valid and appends.
    EXPECT_EQ(Got([&](int* o) { return VR_StuffString("abc", 3, 3, 0, "x", 1, o); }), "abcx");
    EXPECT_EQ(Got([&](int* o) { return VR_AnsiStuffString("abc", 3, 4, 0, "x", 1, o); }), "<null>");
    EXPECT_EQ(Got([&](int* o) { return VR_AnsiStuffString("abc", 3, 1, 3, "x", 1, o); }), "<null>");
    EXPECT_EQ(Got([&](int* o) { return VR_LeftBStr("abc", 3, -1, o); }), "<null>");
    EXPECT_EQ(Got([&](int* o) { return VR_RightBStr("abc", 3, -1, o); }), "<null>");
    EXPECT_EQ(Got([&](int* o) { return VR_RightStr("abc", -1, 1, o); }), "<null>");
    EXPECT_EQ(Got([&](int* o) { return VR_RightStr("abc", 3, -1, o); }), "<null>");
    EXPECT_EQ(Got([&](int* o) { return VR_MidStr("abc", 3, 4, 1, o); }), "<null>");
    EXPECT_EQ(Got([&](int* o) { return VR_MidStr("abc", 3, -1, 1, o); }), "<null>");
    EXPECT_EQ(VR_DupeString("ab", 2, 0x7FFFFFFF), nullptr);
    // A negative count gives the whole text here, where VR_LeftBStr refuses it. A null text gives
    // an empty result, not null, whatever its length says.
    EXPECT_EQ(Got([&](int* o) { return VR_LeftStr("abc", 3, -1, o); }), "abc");
    EXPECT_EQ(Got([&](int* o) { return VR_LeftStr(nullptr, 5, 2, o); }), "");
}

// The character forms cut only at character boundaries of random texts.
TEST(Substrings, CutOnlyAtBoundaries) {
    std::mt19937 gen(9);
    for (int round = 0; round < 300; ++round) {
        const std::string t = gbktest::RandomText(gen, gen() % 20);
        const auto starts = gbktest::CharStarts(t);
        const int chars = static_cast<int>(starts.size());
        // Byte offset of character c, held at the end of the text for larger c.
        auto at = [&](int c) { return c >= chars ? t.size() : starts[static_cast<std::size_t>(c)]; };
        for (int c = 0; c <= chars + 1; ++c) {
            EXPECT_EQ(Got([&](int* o) { return VR_LeftStr(t.c_str(), Len(t), c, o); }), t.substr(0, at(c)));
            // The condition keeps chars - c from going negative, which would index far outside
            // starts.
            EXPECT_EQ(Got([&](int* o) { return VR_RightStr(t.c_str(), Len(t), c, o); }),
                      c >= chars ? t : t.substr(at(chars - c)));
            // At c == chars the result is empty; only chars + 1 gives null.
            EXPECT_EQ(Got([&](int* o) { return VR_MidStr(t.c_str(), Len(t), c, 2, o); }),
                      c > chars ? std::string("<null>") : t.substr(at(c), at(c + 2) - at(c)));
        }
    }
}

}  // namespace
