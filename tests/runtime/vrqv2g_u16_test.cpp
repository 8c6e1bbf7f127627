#include <gtest/gtest.h>

#include <algorithm>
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

TEST(U16Transcoders, MalformedSurrogatesAndCounts) {
    // A lone low surrogate is a code point of its own.
    const char16_t low[] = {u'a', 0xDC00, u'b', 0};
    EXPECT_EQ(u16toWString(low, 0), (std::wstring{L'a', wchar_t(0xDC00), L'b'}));
    // A high surrogate at the end of the count never reads past it.
    const char16_t high[] = {u'a', 0xD83D, 0xDE00, 0};
    EXPECT_EQ(u16toWString(high, 2), (std::wstring{L'a', wchar_t(0xD83D)}));
    EXPECT_EQ(u16toWString(nullptr, 0), L"");
    EXPECT_EQ(u16toWString(u"", 0), L"");
    EXPECT_EQ(u16toWString(u"abc", 2), L"ab");
    EXPECT_EQ(WtoU16String(nullptr, 0), u"");
    // Values at or below 0xFFFF as signed numbers stay one unit (low bits).
    const wchar_t odd[] = {wchar_t(-1), 0};
    EXPECT_EQ(WtoU16String(odd, 1), std::u16string(1, char16_t(0xFFFF)));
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
