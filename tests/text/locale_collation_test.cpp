/*
 * Checks the sign of text comparisons, with and without regard to case, under several host locales
 * and through a state whose callback supplies the code page. A length of -1 means the text ends at
 * its NUL.
 */
#include "text/locale_collation.h"

#include <vector>

#include <gtest/gtest.h>

#include "runtime/lobject.h"
#include "tests/text/locale_sweep.h"

namespace {

TEST(Collation, WorkedExamples) {
    ForEachLocale([] {
        EXPECT_LT(VRQ_StrComp_CP(936, "ab", 2, "abc", 3, true), 0);
        EXPECT_EQ(VRQ_StrComp_CP(936, "ABC", 3, "abcd", 4, false), -1);
        EXPECT_EQ(VRQ_StrComp_CP(936, "abc", -1, "ABC", -1, false), 0);
        EXPECT_GT(VRQ_StrComp_CP(936, "b", -1, "a", -1, true), 0);
        EXPECT_EQ(VRQ_StrComp_CP(936, "", 0, "", 0, true), 0);
        EXPECT_EQ(VRQ_StrComp_CP(936, "i", 1, "I", 1, false), 0);
        EXPECT_LT(VRQ_StrComp_CP(936, "a", 1, "ab", -1, false), 0);
    });
    // Counted texts are read only within their lengths.
    const std::vector<char> b = {'A', 'B', 'C'};
    // The vector has no terminator, so reading a fourth character would leave its storage.
    EXPECT_GT(VRQ_StrComp_CP(936, "abcdef", 6, b.data(), 3, false), 0);
    EXPECT_LT(VRQ_StrComp_CP(936, b.data(), 3, "ABCD", 4, true), 0);
    EXPECT_EQ(VRQ_StrComp_CP(936, nullptr, 0, "", -1, true), 0);

    VRQ_State L{};
    // Without a state, even different texts compare as equal.
    EXPECT_EQ(VRQ_StrComp_L(nullptr, "a", 1, "b", 1, true), 0);
    L.callback = [](VRQ_State*, int code, void*, void*) -> int64_t { return code == VRQ_CB_CODEPAGE ? 65001 : 0; };
    EXPECT_LT(VRQ_StrComp_L(&L, "a", 1, "b", 1, true), 0);
}

}  // namespace
