#include <gtest/gtest.h>

#include <random>
#include <string>

#include "runtime/alloc.h"
#include "text/hz_decode.h"

namespace {

// The decoding done literally: search both markers from the start of the
// text decoded so far, replace the span, repeat.
std::string RestartingDecode(std::string s) {
    for (;;) {
        const auto a = s.find("~{");
        const auto b = s.find("~}");
        if (a == std::string::npos || b == std::string::npos || b < a) return s;
        std::string converted;
        for (auto i = a + 2; i < b; ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c < 0x80) converted += static_cast<char>(c | 0x80);
        }
        s.replace(a, b + 2 - a, converted);
    }
}

TEST(UnHZCode, Examples) {
    struct Case {
        const char* in;
        std::string out;
    };
    const Case cases[] = {
        {"A~{<V~}B", "A\xBC\xD6" "B"},
        {"~{ab~}~{cd~}", "\xE1\xE2\xE3\xE4"},
        {"x~}y~{ab~}", "x~}y~{ab~}"},
        {"plain text", "plain text"},
        {"", ""},
        {"~{~}", ""},
        {"~{ab", "~{ab"},
        // Only bytes below 0x80 survive inside a span.
        {"~{a\xB0\xC1" "b~}", "\xE1\xE2"},
        // "~~" and "~" before a line break are left alone.
        {"a~~b~\nc", "a~~b~\nc"},
        // Removing a span can join a '~' before it with the '{' after it.
        {"~~{~}{ab~}", "\xE1\xE2"},
        {"x~~{~}}y", "x~}y"},
    };
    for (const auto& c : cases) EXPECT_EQ(UnHZCode(c.in), c.out) << c.in;
    EXPECT_EQ(UnHZCode(nullptr), "");
}

TEST(UnHZCode, MatchesTheRestartingDecode) {
    const char alphabet[] = {'~', '{', '}', 'a', 'Z', '\x80', '\xC1', '\n'};
    std::mt19937 gen(11);
    for (int round = 0; round < 20000; ++round) {
        std::string s(gen() % 24, 'a');
        for (auto& c : s) c = alphabet[gen() % sizeof alphabet];
        ASSERT_EQ(UnHZCode(s.c_str()), RestartingDecode(s)) << s;
    }
}

TEST(UnHZCode, HeapCopy) {
    char* r = VR_UnHZCode("A~{<V~}B");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "A\xBC\xD6" "B");
    VRQ_Free(r);
    r = VR_UnHZCode(nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "");
    VRQ_Free(r);
}

}  // namespace
