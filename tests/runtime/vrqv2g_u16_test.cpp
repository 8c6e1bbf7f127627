#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "runtime/vrqv2g.h"

namespace {

using namespace vrqv2g;

TEST(U16Transcoders, SurrogatePairsBothWays) {
    const char16_t pair[] = {0xD83D, 0xDE00, 0};
    EXPECT_EQ(u16toWString(pair, 0), std::wstring(1, wchar_t(0x1F600)));
    const std::wstring w(1, wchar_t(0x1F600));
    EXPECT_EQ(WtoU16String(w.c_str(), 0), std::u16string(pair));

    wchar_t wide[4] = {};
    EXPECT_EQ(_wcsu16_utf162wcs(pair, wide, 2), 1u);
    EXPECT_EQ(wide[0], wchar_t(0x1F600));
    EXPECT_EQ(_wcsu16_utf162wcs(pair, wide, 0), 0u);
    char16_t units[4] = {};
    EXPECT_EQ(_wcsu16_wcs2utf16(w.c_str(), units, 1), 2);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
}

TEST(U16Transcoders, CountsAndOddValues) {
    // A pair cut by the count: its high half stands alone.
    const char16_t high[] = {u'a', 0xD83D, 0xDE00, 0};
    EXPECT_EQ(u16toWString(high, 2), (std::wstring{L'a', wchar_t(0xFFFD)}));
    EXPECT_EQ(u16toWString(nullptr, 0), L"");
    EXPECT_EQ(u16toWString(u"", 0), L"");
    EXPECT_EQ(u16toWString(u"abc", 2), L"ab");
    EXPECT_EQ(WtoU16String(nullptr, 0), u"");
    // Values at or below 0xFFFF as signed numbers stay one unit (low bits).
    const wchar_t odd[] = {wchar_t(-1), 0};
    EXPECT_EQ(WtoU16String(odd, 1), std::u16string(1, char16_t(0xFFFF)));
}

// UTF-8 of code points, written out for the expectations below.
std::string Utf8Of(const std::wstring& text) {
    std::string out;
    for (const wchar_t w : text) {
        const auto c = static_cast<std::uint32_t>(w);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                    static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
    }
    return out;
}

// A lone surrogate costs only itself in every conversion from UTF-16: U+FFFD
// in wide text and UTF-8, "?" in GBK (which has no U+FFFD); the unit after a
// lone high surrogate is read on its own, and a pair stays one character.
TEST(U16Transcoders, LoneSurrogatesCostOnlyThemselves) {
    constexpr char16_t H = 0xD800, L = 0xDC00;
    const wchar_t R = 0xFFFD;
    struct Case {
        std::u16string units;
        std::wstring wide;
        std::string gbk;
    } cases[] = {
        {{H, u'b'}, {R, L'b'}, "?b"},
        {{u'a', H, u'b'}, {L'a', R, L'b'}, "a?b"},
        {{u'a', u'b', u'c', H}, {L'a', L'b', L'c', R}, "abc?"},
        {{L, u'x', u'y', u'z'}, {R, L'x', L'y', L'z'}, "?xyz"},
        {{u'a', L, u'b'}, {L'a', R, L'b'}, "a?b"},
        {{u'a', L}, {L'a', R}, "a?"},
        {{H, 0x4E2D}, {R, 0x4E2D}, "?\xD6\xD0"},
        {{H, H, L}, {R, 0x10000}, "?"},        // GBK lacks U+10000: skipped, as before
        {{L, H}, {R, R}, "??"},                // the halves in the wrong order
        {{u'a', 0xD83D, 0xDE00, u'b'}, {L'a', 0x1F600, L'b'}, "ab"},
        {{0x4E2D, u'a'}, {0x4E2D, L'a'}, "\xD6\xD0" "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.units));
        const int n = static_cast<int>(c.units.size());
        EXPECT_EQ(u16toWString(c.units.data(), n), c.wide);
        EXPECT_EQ(U16ToUTF8FromPtr(c.units.data(), n), Utf8Of(c.wide));
        EXPECT_EQ(Char16ToString(c.units.data(), n), c.gbk);
        EXPECT_EQ(Char16ToStringEx(c.units.data(), n, nullptr), c.gbk);
        IconvConverter cv(kU16ToGbk);
        EXPECT_EQ(Char16ToString(cv, c.units.data(), c.units.size()), c.gbk);
        // NUL-terminated, measured.
        const std::u16string terminated = c.units;
        EXPECT_EQ(Char16ToString(terminated.c_str(), 0), c.gbk);
    }
    // A charset that has U+FFFD takes it (room for its three UTF-8 bytes).
    const std::u16string text{u'a', u'b', u'c', u'd', H, u'e'};
    EXPECT_EQ(Char16ToStringEx(text.data(), static_cast<int>(text.size()), "UTF-8"), "abcd\xEF\xBF\xBD" "e");
    EXPECT_EQ(Char16ToStringEx(text.data(), static_cast<int>(text.size()), "GB18030"), "abcd\x84\x31\xA4\x37" "e");
    // The exact form still refuses it.
    std::string out;
    EXPECT_FALSE(Char16ToStringExact(text.data(), text.size(), out));
    // Numbers read from UTF-16 read the digits around it.
    const char16_t number[] = {u'1', u'2', L, 0};
    EXPECT_EQ(u16toi(number), 12);
}

// The private-use characters of GBK's user-defined areas are their pairs;
// the text around them converts as it does without them, a run that is only
// characters GBK lacks and a lone surrogate included.
TEST(U16Transcoders, CharactersOfTheUserDefinedAreasAreTheirPairs) {
    struct Case {
        std::u16string units;
        std::string gbk;
    } cases[] = {
        {u"\uE000", "\xAA\xA1"},
        {u"a\uE233b\uE234\uE4C5\uE4C6\uE765", "a\xAF\xFE" "b\xF8\xA1\xFE\xFE\xA1\x40\xA7\xA0"},
        {u"\U0001F600\uE000\U0001F600", "\xAA\xA1"},
        {{0xD800, 0xE000, 0x4E2D, 0xDC00}, "?\xAA\xA1\xD6\xD0?"},
        {{0xE000, 0xDFFF}, "\xAA\xA1?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.units));
        EXPECT_EQ(Char16ToString(c.units.data(), static_cast<int>(c.units.size())), c.gbk);
        EXPECT_EQ(Char16ToString(c.units.c_str(), 0), c.gbk);
        IconvConverter cv(kU16ToGbk);
        EXPECT_EQ(Char16ToString(cv, c.units.data(), c.units.size()), c.gbk);
    }
}

TEST(U16ToUTF8FromPtr, DecodesThenEncodes) {
    EXPECT_EQ(U16ToUTF8FromPtr(u"a\u4E2D\U0001F600", 0), "a\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(U16ToUTF8FromPtr(nullptr, 0), "");
    EXPECT_EQ(U16ToUTF8FromPtr(u"", 0), "");
}

TEST(U16Strings, CompareAndLength) {
    EXPECT_EQ(u16cslen(u"abc"), 3u);
    EXPECT_EQ(u16cslen(nullptr), 0u);

    struct Case {
        const char16_t* a;
        const char16_t* b;
        int cmp;
        int casecmp;
    };
    const Case cases[] = {
        {u"abc", u"abc", 0, 0},   {u"abc", u"abd", -1, -1}, {u"abd", u"abc", 1, 1},
        {u"ab", u"abc", -1, -1},  {u"abc", u"ABC", 1, 0},   {u"\uFFFF", u"a", 1, 1},
        {u"", u"", 0, 0},         {u"[", u"a", -1, 1},  // '[' sorts after 'A' once folded
    };
    for (const Case& c : cases) {
        EXPECT_EQ(u16cscmp(c.a, c.b), c.cmp);
        EXPECT_EQ(u16cscasecmp(c.a, c.b), c.casecmp);
    }
    EXPECT_EQ(u16csncasecmp(u"abc", u"ABD", 2), 0);
    EXPECT_EQ(u16csncasecmp(u"abc", u"ABD", 3), -1);
    EXPECT_EQ(u16csncasecmp(u"abc", u"xyz", 0), 0);
    EXPECT_EQ(u16csncasecmp(u"ab", u"AB", 10), 0);
    // Only ASCII letters fold.
    EXPECT_NE(u16cscasecmp(u"\u00E9", u"\u00C9"), 0);
}

TEST(U16Strings, SearchAndCopy) {
    const char16_t* hay = u"Hello World";
    EXPECT_EQ(u16csstr(hay, u"World"), hay + 6);
    EXPECT_EQ(u16csstr(hay, u"world"), nullptr);
    EXPECT_EQ(u16cscasestr(hay, u"WORLD"), hay + 6);
    EXPECT_EQ(u16csstr(hay, u""), hay);
    EXPECT_EQ(u16csstr(hay, nullptr), hay);
    EXPECT_EQ(u16csstr(nullptr, u""), nullptr);
    EXPECT_EQ(u16csstr(nullptr, u"a"), nullptr);
    EXPECT_EQ(u16csstr(u"ab", u"abc"), nullptr);
    const char16_t* aab = u"aab";
    EXPECT_EQ(u16csstr(aab, u"ab"), aab + 1);

    EXPECT_EQ(u16chr(hay, u'o'), hay + 4);
    EXPECT_EQ(u16chr(hay, u'z'), nullptr);
    EXPECT_EQ(u16chr(hay, 0), nullptr);

    char16_t buf[8];
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(u16csncpy(buf, u"abc", 2), buf);
    EXPECT_EQ(std::u16string(buf, 4), u"ab##");  // no NUL after the limit
    std::fill(std::begin(buf), std::end(buf), u'#');
    u16csncpy(buf, u"ab", 5);
    EXPECT_EQ(std::u16string(buf, 4), std::u16string(u"ab\0#", 4));  // no padding
    std::fill(std::begin(buf), std::end(buf), u'#');
    u16csncpy(buf, u"abcd", 0);
    EXPECT_EQ(std::u16string(buf), u"abcd");
    EXPECT_EQ(std::u16string(u16cscpy(buf, u"xy")), u"xy");
}

TEST(U16Numbers, ParseLikeTheCLibrary) {
    EXPECT_EQ(u16toi(u"  -42abc"), -42);
    EXPECT_EQ(u16toi(u"abc"), 0);
    EXPECT_EQ(u16toi(nullptr), 0);
    EXPECT_EQ(u16tol(u"+9000000000"), 9000000000L);
    EXPECT_DOUBLE_EQ(u16tof(u"1.5e3"), 1500.0);

    char16_t* end = reinterpret_cast<char16_t*>(1);
    EXPECT_DOUBLE_EQ(u16tod(u"12.5", &end), 12.5);
    EXPECT_EQ(end, nullptr);

    const char16_t* text = u"12.5x";
    EXPECT_DOUBLE_EQ(u16tod(text, &end), 12.5);
    EXPECT_EQ(end, text + 4);

    end = reinterpret_cast<char16_t*>(1);
    EXPECT_DOUBLE_EQ(u16tod(u"", &end), 0.0);
    EXPECT_EQ(end, nullptr);

    const char16_t* chinese = u"\u4E2D12";
    EXPECT_DOUBLE_EQ(u16tod(chinese, &end), 0.0);
    EXPECT_EQ(end, chinese);
}

}  // namespace
