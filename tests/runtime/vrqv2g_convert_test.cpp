#include <gtest/gtest.h>

#include <cerrno>
#include <iconv.h>
#include <string>

#include "runtime/iconv_converter.h"
#include "runtime/vrqv2g.h"

namespace {

using namespace vrqv2g;

// GBK bytes of 中 (U+4E2D) and 你 (U+4F60).
const std::string kGbkZhong = "\xD6\xD0";
const std::string kGbkNi = "\xC4\xE3";
const std::string kUtf8Zhong = "\xE4\xB8\xAD";

// What the C library's converter makes of bytes bytes at in with room enough
// for any stand-in, run on while it skips (IGNORE); "<failed>" when it stops.
std::string WithRoomEnough(const char* to, const char* from, const void* in, std::size_t bytes) {
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
    std::string out(bytes * 64 + 64, '\0');
    char* src = const_cast<char*>(static_cast<const char*>(in));
    std::size_t left = bytes;
    char* dst = out.data();
    std::size_t room = out.size();
    while (left > 0) {
        char* const before = src;
        if (iconv(cd, &src, &left, &dst, &room) != static_cast<std::size_t>(-1) || src == before) break;
    }
    const bool ok = left == 0 && iconv(cd, nullptr, nullptr, &dst, &room) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return ok ? out : "<failed>";
}

template <class Str>
std::string WithRoomEnough(const char* to, const char* from, const Str& text) {
    return WithRoomEnough(to, from, text.data(), text.size() * sizeof(typename Str::value_type));
}

// n runs of "a" and 999 Chinese characters, each ending in "ß", which
// ISO-2022-JP lacks: the switches between its character sets take six bytes
// a run beyond two bytes a unit.
std::u16string Skipping(int n) {
    std::u16string out;
    for (int i = 0; i < n; ++i) out += u"a" + std::u16string(999, u'\u4E2D') + u"\u00DF";
    return out;
}

std::wstring Repeat(const std::wstring& s, int n) {
    std::wstring out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(Char16ToString, ConvertsAndMeasures) {
    EXPECT_EQ(Char16ToString(u"abc", 0), "abc");
    EXPECT_EQ(Char16ToString(u"abc", 2), "ab");
    EXPECT_EQ(Char16ToString(u"\u4E2D\u4F60", 0), kGbkZhong + kGbkNi);
    EXPECT_EQ(Char16ToString(nullptr, 0), "");
    EXPECT_EQ(Char16ToString(nullptr, 3), "");
    EXPECT_EQ(Char16ToString(u"", 0), "");
    EXPECT_EQ(Char16ToString(u"abc", -1), "");
}

TEST(Char16ToString, DropsAnEmojiAndKeepsTheRest) {
    // The C library skips the emoji under IGNORE and then reports an error;
    // the text around it must survive.
    const std::u16string text = u"ab\U0001F600\u4E2Dcd";
    EXPECT_EQ(Char16ToString(text.data(), static_cast<int>(text.size())), "ab" + kGbkZhong + "cd");
    // An emoji as the very last character, where the error report is certain.
    EXPECT_EQ(Char16ToString(u"x\U0001F600", 0), "x");
}

// The exact form converts what GBK holds and refuses, rather than drops,
// anything else.
TEST(Char16ToStringExact, RefusesWhatGbkLacks) {
    struct Case {
        std::u16string text;
        bool ok;
        std::string gbk;
    } cases[] = {
        {u"abc", true, "abc"},
        {u"\u4E2D\u4F60.txt", true, kGbkZhong + kGbkNi + ".txt"},
        {u"", true, ""},
        {u"Espa\u00F1a.txt", false, ""},
        {u"x\U0001F600", false, ""},
        {std::u16string(u"a") + char16_t(0xD800) + u"b", false, ""},  // a lone surrogate
    };
    for (const Case& c : cases) {
        std::string out = "old";
        EXPECT_EQ(Char16ToStringExact(c.text.data(), c.text.size(), out), c.ok);
        EXPECT_EQ(out, c.gbk);
    }
}

TEST(Char16ToStringEx, TargetsOfMoreThanTwoBytesAUnit) {
    EXPECT_EQ(Char16ToStringEx(u"abc", 0, "UTF-8"), "abc");
    EXPECT_EQ(Char16ToStringEx(u"\u4E2D", 0, "UTF-8"), kUtf8Zhong);
    EXPECT_EQ(Char16ToStringEx(u"\u4E2D", 0, nullptr), kGbkZhong);
    // Targets that take more than two bytes for a unit: three or four bytes
    // a character, a byte-order mark, the escapes of a stateful charset.
    const struct {
        const char* charset;
        std::u16string text;
    } cases[] = {
        {"UTF-8", u"\u4E2D\u6587"},
        {"UTF-8", std::u16string(3000, u'\u4E2D')},
        {"GB18030", u"\u00DF"},
        {"GB18030", u"a\u20BD\U0001F600"},
        {"UTF-16", u"a"},
        {"UTF-32LE", u"a\u4E2D"},
        {"ISO-2022-JP", u"\u3042"},
        // Skipped characters all through a text that outgrows its room:
        // the skips and the growing go together.
        {"ISO-2022-JP", Skipping(30)},
    };
    for (const auto& c : cases) {
        const std::string ignore = std::string(c.charset) + "//IGNORE";
        const std::string want = WithRoomEnough(ignore.c_str(), "UTF-16LE", c.text);
        EXPECT_GT(want.size(), 2 * c.text.size()) << c.charset;
        EXPECT_EQ(Char16ToStringEx(c.text.data(), static_cast<int>(c.text.size()), c.charset), want)
            << c.charset;
    }
    EXPECT_EQ(Char16ToStringEx(u"abc", 0, "NO-SUCH-CHARSET"), "");
    EXPECT_EQ(Char16ToStringEx(u"abc", 0, std::string(300, 'A').c_str()), "");
}

TEST(MultiToU16, ConvertsMeasuresAndSkipsOneBadByte) {
    EXPECT_EQ(MultiToU16(kGbkZhong.c_str(), 0), u"\u4E2D");
    EXPECT_EQ(UTF8ToU16("abcd", 4), u"abcd");
    EXPECT_EQ(UTF8ToU16(kUtf8Zhong.c_str(), 0), u"\u4E2D");
    EXPECT_EQ(MultiToU16(nullptr, 0), u"");
    EXPECT_EQ(MultiToU16("", 0), u"");

    // One stray byte in a GBK text: the byte goes, the text stays.
    const std::string bad = "ab" + kGbkNi + "\xFF" "cd";
    EXPECT_EQ(MultiToU16(bad.data(), static_cast<int>(bad.size())), u"ab\u4F60cd");

    // A text cut inside a double-byte character is refused as a whole.
    const std::string cut = "ab" + kGbkNi.substr(0, 1);
    EXPECT_EQ(MultiToU16(cut.data(), static_cast<int>(cut.size())), u"");
}

TEST(MultiToU16, BadBytesAnywhereInALongText) {
    // The C library reports the skip only for the last chunk it converted;
    // a long text must come out whole wherever the stray byte sits.
    std::string body;
    std::u16string expected;
    for (int i = 0; i < 40000; ++i) {
        body += kGbkNi + "z";
        expected += u"\u4F60z";
    }
    for (const std::string& text : {"\xFF" + body, body + "\xFF", body + "\xFF" + body}) {
        const std::u16string got = MultiToU16(text.data(), static_cast<int>(text.size()));
        const std::u16string want = text.size() > body.size() + 1 ? expected + expected : expected;
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
}

TEST(MultiToU16Ex, ReadsTheNamedCharset) {
    EXPECT_EQ(MultiToU16Ex(kUtf8Zhong.c_str(), 0, "UTF-8"), u"\u4E2D");
    EXPECT_EQ(MultiToU16Ex(kGbkZhong.c_str(), 0, nullptr), u"\u4E2D");
    EXPECT_EQ(MultiToU16Ex("abc", 0, "NO-SUCH-CHARSET"), u"");
}

TEST(WideConversions, CountRulesDifferByDirection) {
    // UTF-8 to wide does not measure a count of 0; GBK to wide does.
    EXPECT_EQ(UTF8ToUnicodeLinux("abc", 0), L"");
    EXPECT_EQ(UTF8ToUnicodeLinux("abc", 3), L"abc");
    EXPECT_EQ(MultiToWStringLinux("abc", 0), L"abc");
    EXPECT_EQ(MultiToWStringLinux(nullptr, 0), L"");
    EXPECT_EQ(UnicodeToUTF8Linux(L"abc", 0), "");
    EXPECT_EQ(UnicodeToUTF8Linux(L"\u4E2D", 1), kUtf8Zhong);
    EXPECT_EQ(WideToStringLinux(L"\u4E2D", 0), kGbkZhong);
    EXPECT_EQ(WideToStringLinux(nullptr, 0), "");

    // Explicit counts take NUL bytes along.
    const std::wstring w = UTF8ToUnicodeLinux("a\0b", 3);
    EXPECT_EQ(w, std::wstring(L"a\0b", 3));

    // Invalid UTF-8 is dropped; the valid rest is kept.
    EXPECT_EQ(UTF8ToUnicodeLinux("a\x80" "b", 3), L"ab");
}

// A character GBK lacks becomes the converter's stand-in, however much
// longer than the character it is: alone, beside others, many in a row.
// The stand-ins come from the C library's tables for the process's locale;
// those of the fractions are five bytes in every locale, this one ("C")
// included.
TEST(WideToStringLinux, StandInsOfAnyLength) {
    const std::wstring cases[] = {
        L"\u00BD",                                  // ½: " 1/2 "
        L"\u2153",                                  // ⅓
        L"\u00BC\u00BD",                            // ¼½
        L"a\u00BD",
        L"\u4E2D\u6587\u215B",                      // 中文⅛
        L"\u2603",                                  // ☃: no stand-in but "?"
        L"\u20BD\u3357a\u2057",                      // ₽㍗a⁗: stand-ins in some locales
        Repeat(L"\u00BD", 1000),
        Repeat(L"\u00BD\u00BD\u4E2D", 700) + L"\U0001F600",
        std::wstring(100, L'a') + Repeat(L"\u215B", 5000),
    };
    IconvConverter kept(kWideToGbk);
    for (const std::wstring& text : cases) {
        const std::string want = WithRoomEnough("GBK//TRANSLIT", "UTF-32LE", text);
        ASSERT_NE(want, "<failed>");
        const int n = static_cast<int>(text.size());
        EXPECT_EQ(WideToStringLinux(text.data(), n), want) << n;
        EXPECT_EQ(WideToStringLinux(kept, text.data(), text.size()), want) << n;
    }
    EXPECT_EQ(WideToStringLinux(L"\u00BD", 0), " 1/2 ");
}

TEST(StrConvBetweenLinux, ModesAndFailures) {
    std::string dst = "old";
    EXPECT_TRUE(vrqv2g::StrConvBetweenLinux(kUtf8Zhong, dst, "GBK", "UTF-8", 0));
    EXPECT_EQ(dst, kGbkZhong);

    EXPECT_TRUE(vrqv2g::StrConvBetweenLinux("", dst, "NO-SUCH", "UTF-8", 0));
    EXPECT_EQ(dst, "");

    dst = "old";
    EXPECT_FALSE(vrqv2g::StrConvBetweenLinux("abc", dst, "NO-SUCH", "UTF-8", 0));
    EXPECT_EQ(dst, "");

    // Without a suffix an unconvertible character fails; with IGNORE it is
    // dropped.
    const std::string emoji = "a\xF0\x9F\x98\x80" "b";
    EXPECT_FALSE(::StrConvBetweenLinux(emoji, dst, "GBK", "UTF-8", 2));
    EXPECT_TRUE(::StrConvBetweenLinux(emoji, dst, "GBK", "UTF-8", 0));
    EXPECT_EQ(dst, "ab");
}

TEST(StrConvBetweenLinux, MoreThanFourBytesAnInputByte) {
    std::string dst;
    // A byte-order mark and four bytes for one input byte.
    ASSERT_TRUE(vrqv2g::StrConvBetweenLinux("a", dst, "UTF-32", "UTF-8", 2));
    EXPECT_EQ(dst, WithRoomEnough("UTF-32", "UTF-8", std::string("a")));
    EXPECT_EQ(dst.size(), 8u);
}

TEST(IconvConverter, OneConverterServesManyTexts) {
    IconvConverter cv(kGbkToU16);
    ASSERT_TRUE(cv.IsOpen());
    EXPECT_TRUE(cv.SkipsInvalid());
    EXPECT_EQ(MultiToU16(cv, kGbkZhong.c_str(), 0), u"\u4E2D");
    // A failure (cut tail) must not leave state behind for the next text.
    EXPECT_EQ(MultiToU16(cv, "\xC4", 1), u"");
    EXPECT_EQ(MultiToU16(cv, kGbkNi.c_str(), 0), u"\u4F60");

    // Room exhausted in the caller's own buffer is a failure, and the
    // converter stays usable.
    char out[4];
    std::size_t written = 99;
    EXPECT_FALSE(cv.Convert("abcdef", 6, out, sizeof out, &written));
    EXPECT_TRUE(cv.Convert("ab", 2, out, sizeof out, &written));
    EXPECT_EQ(written, 4u);

    IconvConverter moved = std::move(cv);
    EXPECT_FALSE(cv.IsOpen());
    EXPECT_EQ(MultiToU16(moved, "x", 1), u"x");
    IconvConverter closed;
    EXPECT_EQ(MultiToU16(closed, "x", 1), u"");
    EXPECT_FALSE(IconvConverter("NO-SUCH", "GBK").IsOpen());
}

TEST(IconvConverter, StatefulTargetEndsInItsInitialState) {
    // ISO-2022-JP must switch back to ASCII at the end of every text.
    IconvConverter cv("ISO-2022-JP", "UTF-8");
    ASSERT_TRUE(cv.IsOpen());
    const std::string text = "\xE3\x81\x82";  // HIRAGANA A
    const std::string once = cv.ConvertTo<std::string>(text.data(), text.size(), 16);
    ASSERT_GE(once.size(), 3u);
    EXPECT_EQ(once.substr(once.size() - 3), "\x1B(B");
    EXPECT_EQ(cv.ConvertTo<std::string>(text.data(), text.size(), 16), once);
    // A string grows: from a room of one byte, and where only the sequence
    // back to the initial state is left to write.
    EXPECT_EQ(cv.ConvertTo<std::string>(text.data(), text.size(), 1), once);
    EXPECT_EQ(cv.ConvertTo<std::string>(text.data(), text.size(), once.size() - 3), once);
}

TEST(TargetSkipsInvalid, ReadsTheOptions) {
    EXPECT_TRUE(TargetSkipsInvalid("GBK//IGNORE"));
    EXPECT_TRUE(TargetSkipsInvalid("gbk//translit//ignore"));
    EXPECT_TRUE(TargetSkipsInvalid("GBK//TRANSLIT,IGNORE"));
    EXPECT_FALSE(TargetSkipsInvalid("GBK//TRANSLIT"));
    EXPECT_FALSE(TargetSkipsInvalid("IGNORE"));
}

}  // namespace
