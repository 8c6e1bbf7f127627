/*
 * Checks how byte or unit positions map to characters and back, in GBK and UTF-16 text. Worked
 * examples fix the conventions for ends, nulls and negative arguments. An exhaustive run then
 * covers the lead and trail pairs, and random texts are compared with the reference walk in
 * gbktest, partly under several host locales. The last random test calls the counting and
 * advancing functions of gbk directly, on texts where pairing is hardest to follow.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/text/gbk_text.h"
#include "tests/text/locale_sweep.h"
#include "text/multibyte.h"

namespace {

using gbktest::Len;

TEST(Multibyte, WorkedExamples) {
    EXPECT_FALSE(IsLeadChar('\x80'));
    EXPECT_FALSE(IsLeadChar('\xFF'));
    EXPECT_TRUE(IsLeadChar('\x81'));
    EXPECT_TRUE(IsLeadChar('\xFE'));
    // For UTF-16 a lead is a high surrogate.
    EXPECT_TRUE(IsLeadChar(u'\xD800'));
    EXPECT_FALSE(IsLeadChar(u'A'));

    // Four bytes, three characters. The literal is split because the b would otherwise be read as
    // another digit of the escape \xE3.
    const std::string s = "a\xC4\xE3" "b";
    // 0 is a single byte, 1 a lead and 2 a trail.
    const int types[] = {0, 1, 2, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(VR_ByteType(s.c_str(), i), types[i]) << i;
    EXPECT_EQ(VR_ByteType(s.c_str(), 4), 0);
    EXPECT_EQ(VR_ByteType(s.c_str(), -1), 0);
    // Indexes count from 0, and byte 2 is the trail of character 1. The length itself is a valid
    // index and gives the character count, 3; anything beyond gives -1. The way back follows the
    // same rule: character 3 is the end, byte 4.
    EXPECT_EQ(VR_ElementToCharIndex(s.c_str(), 4, 2), 1);
    EXPECT_EQ(VR_ElementToCharIndex(s.c_str(), 4, 4), 3);
    EXPECT_EQ(VR_ElementToCharIndex(s.c_str(), 4, 5), -1);
    EXPECT_EQ(VR_CharToElementIndex(s.c_str(), 4, 2), 3);
    EXPECT_EQ(VR_CharToElementIndex(s.c_str(), 4, 3), 4);
    EXPECT_EQ(VR_CharToElementIndex(s.c_str(), 4, 4), -1);
    // The Len functions convert counts, not positions: the first two bytes touch two characters,
    // the second only in part, while two whole characters take three bytes.
    EXPECT_EQ(VR_ElementToCharLen(s.c_str(), 4, 2), 2);
    EXPECT_EQ(VR_CharToElementLen(s.c_str(), 4, 2), 3);
    EXPECT_EQ(VR_CharToElementLen(s.c_str(), 4, 0), 0);
    EXPECT_EQ(VR_CharLength(s.c_str(), 4, 4), 1);
    EXPECT_EQ(VR_CharLength(s.c_str(), 4, 1), 2);

    // A narrow NUL advances one byte; a wide one stays.
    const char nul[] = "";
    EXPECT_EQ(StrNextChar(nul), nul + 1);
    const char16_t wnul[] = u"";
    EXPECT_EQ(StrNextChar(wnul), wnul);
}

TEST(Multibyte, Utf16Pairs) {
    // Five units, four characters: the surrogate pair is one, and the low surrogate at the end
    // stands alone.
    const std::u16string s = u"a\xD83D\xDE00" "b\xDC00";
    const int n = static_cast<int>(s.size());
    EXPECT_EQ(VR_CharLengthW(s.c_str(), n, 1), 2);
    EXPECT_EQ(VR_CharLengthW(s.c_str(), n, 2), 1);
    EXPECT_EQ(VRQ_NextCharIndexW(s.c_str(), n, 1), 3);
    EXPECT_EQ(VR_ByteTypeW(s.c_str(), 1), 1);
    EXPECT_EQ(VR_ByteTypeW(s.c_str(), 2), 2);
    EXPECT_EQ(VR_ByteTypeW(s.c_str(), 5), 0);
    EXPECT_EQ(VR_ElementToCharIndexW(s.c_str(), n, 2), 1);
    EXPECT_EQ(VR_ElementToCharIndexW(s.c_str(), n, 5), 4);
    EXPECT_EQ(VR_CharToElementIndexW(s.c_str(), n, 2), 3);
    EXPECT_EQ(VR_ElementToCharLenW(s.c_str(), n, 2), 2);
    // A count beyond the text is held to its length, where the index functions give -1.
    EXPECT_EQ(VR_CharToElementLenW(s.c_str(), n, 9), n);
    EXPECT_EQ(StrNextChar(s.c_str() + 1), s.c_str() + 3);
    EXPECT_EQ(stringchr(s.c_str(), u'b'), s.c_str() + 3);
    EXPECT_EQ(stringchr(s.c_str(), u'z'), nullptr);
}

// Every lead/trail position of GBK is one character, in every host locale;
// a lead before anything else stands alone.
TEST(Multibyte, EveryLeadTrailPairIsOneCharacter) {
    ForEachLocale([] {
        int pairs = 0;
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x30; trail <= 0xFF; ++trail) {
                const char s[] = {static_cast<char>(lead), static_cast<char>(trail), 'x', '\0'};
                // A digit, 0x30 to 0x39, also joins its lead as a trail, but is left out of the
                // count of pairs.
                const bool isPair = (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) || trail <= 0x39;
                if (isPair && trail >= 0x40) ++pairs;
                const int want = isPair ? 2 : 1;
                ASSERT_EQ(VR_StrCharLength(s), want) << std::hex << lead << ' ' << trail;
                ASSERT_EQ(VR_ByteType(s, 1), isPair ? 2 : 0) << std::hex << lead << ' ' << trail;
                ASSERT_EQ(VR_ElementToCharLen(s, 3, 3), isPair ? 2 : 3);
                ASSERT_EQ(VR_CharToElementIndex(s, 3, 1), want);
            }
            // A lead must not take the terminator as its trail, or a walk would run past the end
            // of the text.
            for (const char next : {'\0', ' ', '\x7F', '/', '\xFF'}) {
                const char s[] = {static_cast<char>(lead), next, '\0'};
                ASSERT_EQ(VR_StrCharLength(s), 1);
            }
        }
        // 126 leads times 190 trails: 0x40 to 0xFE is 191 values, less 0x7F.
        EXPECT_EQ(pairs, 23940);
    });
}

// The counted functions agree with a plain walk from the start at every
// index of random texts, whatever the locale.
TEST(Multibyte, AgreesWithTheWalkFromTheStart) {
    ForEachLocale([] {
        // The fixed seed gives each locale the same texts.
        std::mt19937 gen(7);
        for (int round = 0; round < 300; ++round) {
            // Long enough now and then to cross several 64-byte blocks.
            const std::string s = gbktest::RandomText(gen, round % 10 == 0 ? 100 + gen() % 200 : gen() % 40);
            const int n = Len(s);
            const auto starts = gbktest::CharStarts(s);
            const auto types = gbktest::ByteTypes(s);
            const int chars = static_cast<int>(starts.size());
            ASSERT_EQ(VR_ElementToCharIndex(s.c_str(), n, n), chars) << s;
            for (int b = 0; b < n; ++b) {
                // The character that covers byte b.
                const int covering = static_cast<int>(
                    std::upper_bound(starts.begin(), starts.end(), static_cast<std::size_t>(b)) - starts.begin() - 1);
                // The covering character has the last start not beyond b: with starts 0, 1 and 3,
                // byte 2 belongs to character 1.
                ASSERT_EQ(VR_ElementToCharIndex(s.c_str(), n, b), b == 0 ? 0 : covering) << s << " @" << b;
                ASSERT_EQ(VR_ElementToCharLen(s.c_str(), n, b + 1), covering + 1) << s << " @" << b;
                // VR_ByteType takes no length, so it cannot be compared on texts that contain a
                // NUL.
                if (s.find('\0') == std::string::npos) {
                    ASSERT_EQ(VR_ByteType(s.c_str(), b), types[b]) << s << " @" << b;
                }
                ASSERT_EQ(VR_CharLength(s.c_str(), n, b), static_cast<int>(gbktest::RefCharLen(s, b)));
            }
            for (int c = 1; c <= chars; ++c) {
                const int at = c < chars ? static_cast<int>(starts[c]) : n;
                ASSERT_EQ(VR_CharToElementIndex(s.c_str(), n, c), at) << s << " #" << c;
                ASSERT_EQ(VR_CharToElementLen(s.c_str(), n, c), at) << s << " #" << c;
            }
            if (chars < n) {
                // Here chars + 1 is at most n, so a check against the byte length alone would not
                // refuse it.
                ASSERT_EQ(VR_CharToElementIndex(s.c_str(), n, chars + 1), -1);
            }
        }
    });
}

// A long mostly-ASCII text (the vectorised skip) with characters placed at
// block edges.
TEST(Multibyte, LongTextsAcrossBlockEdges) {
    // The one pair moves through odd and even offsets. It makes 63 characters of 64 bytes, and
    // from its trail on, byte indexes run one ahead of character indexes.
    for (int at = 0; at < 40; ++at) {
        std::string s(64, 'a');
        s.replace(static_cast<std::size_t>(at), 2, gbktest::kNoReverse);
        const int n = Len(s);
        EXPECT_EQ(VR_ElementToCharLen(s.c_str(), n, n), n - 1);
        EXPECT_EQ(VR_ElementToCharIndex(s.c_str(), n, at + 1), at);
        EXPECT_EQ(VR_CharToElementLen(s.c_str(), n, at + 1), at + 2);
        EXPECT_EQ(VR_ByteType(s.c_str(), at + 1), 2);
    }
}

// The block walk against the byte walk on texts dense in lead-range runs of
// every length and parity, at every length up to several blocks.
TEST(Multibyte, BlockWalkAgreesOnDenseRuns) {
    // The first three letters are all leads, so the smallest spread gives texts of nothing else.
    // There the parity of a run decides the pairing: three leads in a row are one pair and one
    // byte left over.
    const char alphabet[] = {'\x81', '\xB0', '\xFE', '\x5C', 'a', '5', '\x7F', '\xFF', '\x80', ' '};
    std::mt19937 gen(17);
    for (int round = 0; round < 3000; ++round) {
        std::string s(gen() % 300, 'a');
        const unsigned spread = 3 + gen() % 8;  // how many letters the alphabet draws from
        for (auto& c : s) c = alphabet[gen() % spread];
        const auto starts = gbktest::CharStarts(s);
        ASSERT_EQ(gbk::CountChars(s.data(), s.size()), starts.size()) << round;
        // The count may pass the number of characters by one, which covers stopping at the end.
        const std::size_t c = starts.empty() ? 0 : gen() % (starts.size() + 2);
        std::size_t walked = 0;
        // Returns the byte offset reached and stores the characters really passed, which are fewer
        // than c when the text ends first.
        const std::size_t at = gbk::AdvanceChars(s.data(), s.size(), c, &walked);
        ASSERT_EQ(at, c < starts.size() ? starts[c] : s.size()) << round;
        ASSERT_EQ(walked, std::min(c, starts.size()));
    }
}

TEST(Multibyte, NullAndNegativeArguments) {
    EXPECT_EQ(VR_StrCharLength(nullptr), 1);
    EXPECT_EQ(VR_CharLength(nullptr, 5, 1), 1);
    EXPECT_EQ(VR_ByteType(nullptr, 0), 0);
    EXPECT_EQ(VR_ElementToCharIndex("abc", 3, -1), -1);
    EXPECT_EQ(VR_CharToElementIndex("abc", 3, -1), -1);
    EXPECT_EQ(VR_CharToElementIndex("", 0, 1), -1);
    // A negative length comes back unchanged, so the caller must not use the result as a size
    // unchecked.
    EXPECT_EQ(VR_CharToElementLen("abc", -3, 2), -3);
    EXPECT_EQ(VR_ElementToCharLen("abc", 3, -2), 0);
    // An index already past the end still moves on by one.
    EXPECT_EQ(VRQ_NextCharIndex("abc", 3, 7), 8);
    EXPECT_EQ(ByteTypeTest("abc", -1), 0);
}

}  // namespace
