#include <gtest/gtest.h>

#include <string>

#include "runtime/vrqv2g.h"
#include "text/charset.h"

namespace {

// A character written otherwise than the C library's GBK writes it, at every
// place of ASCII texts of 1 to 40 units: each side of the blocks the writer
// looks at in one step. The text around it writes as the C library has it.
TEST(CodePage936, OwnCharactersWriteAtEveryPlace) {
    struct Own {
        char16_t unit;
        const char* bytes;
    };
    const Own owns[] = {{u'\uE000', "\xAA\xA1"}, {u'\uE765', "\xA7\xA0"}, {u'\u30FB', "\xA1\xA4"}, {u'\u2015', "\xA1\xAA"}};
    for (const Own& own : owns) {
        for (std::size_t n = 1; n <= 40; ++n) {
            for (std::size_t at = 0; at < n; ++at) {
                std::u16string text(n, u'a');
                text[at] = own.unit;
                std::string want(n - 1, 'a');
                want.insert(at, own.bytes);
                EXPECT_EQ(UnicodeDecode(text.c_str(), 936), want) << int(own.unit) << " at " << at << " of " << n;
            }
        }
    }
}

// Units just outside the areas (a lone low surrogate below them), beside a
// character of an area: they write as the C library has them.
TEST(CodePage936, NeighboursOfTheAreasWriteAsTheConverterHasThem) {
    for (const char16_t unit : {char16_t{0xDFFF}, char16_t{0xE766}, char16_t{0xFFFF}, char16_t{0x4E2D}}) {
        const std::u16string around(9, unit);
        const std::u16string text = around + u'\uE000' + around;
        const std::string side = vrqv2g::Char16ToStringEx(around.data(), static_cast<int>(around.size()), "GBK");
        EXPECT_EQ(UnicodeDecode(text.c_str(), 936), side + "\xAA\xA1" + side) << int(unit);
    }
}

// The pieces between pairs convert through one converter: a pair at either
// end, pairs back to back, and a text cut inside its last character, which
// fails as a whole.
TEST(CodePage936, PiecesAroundPairs) {
    struct Case {
        std::string bytes;
        std::u16string text;
    };
    const Case cases[] = {
        {"\xAA\xA1", u"\uE000"},
        {"\xAA\xA1\xD6\xD0\xFE\xFE", u"\uE000\u4E2D\uE4C5"},
        {"\xA1\x40\xA1\x40\xA1\x40", u"\uE4C6\uE4C6\uE4C6"},
        {"ab\xF8\xA1" "cd\xA7\x80", u"ab\uE234cd\uE745"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnicodeEncode(c.bytes.c_str(), 936), c.text) << c.bytes;
        EXPECT_EQ(UnicodeDecode(c.text.c_str(), 936), c.bytes);
    }
    // Cut inside its last character: the pair before stays.
    EXPECT_EQ(UnicodeEncode("\xAA\xA1\xD6", 936), u"\uE000");
}

}  // namespace
