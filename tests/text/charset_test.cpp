#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/vrqv2g.h"
#include "text/charset.h"

namespace {

const std::string kUtf8Zhong = "\xE4\xB8\xAD";  // 中
const std::string kGbkZhong = "\xD6\xD0";
const std::string kUtf8Wen = "\xE6\x96\x87";  // 文
const std::string kGbkWen = "\xCE\xC4";

// The conversion done the long way, step by step through wide text.
std::string RouteToGbk(const std::string& utf8) {
    const std::wstring w = vrqv2g::UTF8ToUnicodeLinux(utf8.data(), static_cast<int>(utf8.size()));
    return w.empty() ? std::string() : vrqv2g::WideToStringLinux(w.data(), static_cast<int>(w.size()));
}

std::string RouteToUtf8(const std::string& gbk) {
    const std::wstring w = vrqv2g::MultiToWStringLinux(gbk.data(), static_cast<int>(gbk.size()));
    return w.empty() ? std::string() : vrqv2g::UnicodeToUTF8Linux(w.data(), static_cast<int>(w.size()));
}

TEST(Utf8Gbk, ChineseBothWays) {
    EXPECT_EQ(UTF8ToMulti(kUtf8Zhong.c_str(), 0), kGbkZhong);
    EXPECT_EQ(MultiToUTF8(kGbkZhong.c_str(), 0), kUtf8Zhong);
    EXPECT_EQ(UTF8ToANSI("a" + kUtf8Zhong + kUtf8Wen), "a" + kGbkZhong + kGbkWen);
    EXPECT_EQ(ANSIToUTF8("a" + kGbkZhong + kGbkWen), "a" + kUtf8Zhong + kUtf8Wen);
}

TEST(Utf8Gbk, CountsAndEmptyTexts) {
    EXPECT_EQ(UTF8ToMulti(nullptr, 0), "");
    EXPECT_EQ(UTF8ToMulti(nullptr, 5), "");
    EXPECT_EQ(UTF8ToMulti("", 0), "");
    EXPECT_EQ(UTF8ToMulti("abc", -1), "");
    EXPECT_EQ(UTF8ToMulti("abcdef", 3), "abc");
    EXPECT_EQ(MultiToUTF8(nullptr, 0), "");
    EXPECT_EQ(UTF8ToANSI(""), "");
    EXPECT_EQ(ANSIToUTF8(""), "");

    // An explicit count takes NUL bytes along, on the quick ASCII path and
    // through the converter alike.
    EXPECT_EQ(UTF8ToMulti("a\0b", 3), std::string("a\0b", 3));
    const std::string zh = kUtf8Zhong + std::string(1, '\0') + "b";
    EXPECT_EQ(UTF8ToMulti(zh.data(), static_cast<int>(zh.size())), kGbkZhong + std::string(1, '\0') + "b");
    const std::string gb = kGbkZhong + std::string(1, '\0') + "b";
    EXPECT_EQ(MultiToUTF8(gb.data(), static_cast<int>(gb.size())), kUtf8Zhong + std::string(1, '\0') + "b");
}

TEST(Utf8Gbk, AsciiIsTheSameBytesEitherWay) {
    std::string ascii;
    for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
    const int n = static_cast<int>(ascii.size());
    EXPECT_EQ(UTF8ToMulti(ascii.data(), n), ascii);
    EXPECT_EQ(MultiToUTF8(ascii.data(), n), ascii);
    // The converter agrees with the shortcut.
    EXPECT_EQ(RouteToGbk(ascii), ascii);
    EXPECT_EQ(RouteToUtf8(ascii), ascii);
}

TEST(Utf8Gbk, MatchesTheRouteThroughWideText) {
    const std::string samples[] = {
        kUtf8Zhong,
        "caf\xC3\xA9 na\xC3\xAFve \xC3\xBC",  // accents GBK holds
        "Stra\xC3\x9F" "e",                    // ß: transliterated
        "\xE2\x82\xAC 5",                      // €: transliterated
        "\xE2\x84\xA2",                        // ™: longer transliterated than in UTF-8
        "x\xF0\x9F\x98\x80y",                  // emoji
        "\xEF\xBB\xBF" "abc",                  // byte-order mark
        "a\x80" "b",                           // stray continuation byte
        "a\xC3",                               // cut sequence at the end
        "\xFF\xFE" + kUtf8Zhong,               // bytes never valid in UTF-8
        "\xED\xA0\x80",                        // encoded surrogate
        std::string(5000, 'a') + kUtf8Wen + "\x80" + std::string(5000, 'b'),
    };
    CharsetTranscoder kept;
    for (const std::string& s : samples) {
        const std::string want = RouteToGbk(s);
        EXPECT_EQ(UTF8ToMulti(s.data(), static_cast<int>(s.size())), want) << s;
        EXPECT_EQ(kept.UTF8ToMulti(s), want) << s;
    }

    const std::string gbkSamples[] = {
        kGbkZhong + "a" + kGbkWen,
        "\xA1\xA1\xA8\xA6",               // ideographic space, é
        "\x80",                            // one byte: the euro sign
        "\x80\x80\x80\x80",                // three UTF-8 bytes for each byte
        std::string(3000, 'z') + kGbkZhong,
    };
    for (const std::string& s : gbkSamples) {
        const std::string want = RouteToUtf8(s);
        EXPECT_EQ(MultiToUTF8(s.data(), static_cast<int>(s.size())), want) << s;
        EXPECT_EQ(kept.MultiToUTF8(s), want) << s;
    }
}

// A character GBK lacks becomes the stand-in that the converter gives with
// room enough, however long: alone, beside others, many in a row. (The
// stand-ins come from the C library's tables for the process's locale; the
// fractions' take five bytes in every locale.)
TEST(Utf8Gbk, StandInsOfAnyLength) {
    const auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::string half = "\xC2\xBD";           // ½: " 1/2 "
    const std::string third = "\xE2\x85\x93";       // ⅓
    const std::string eighth = "\xE2\x85\x9B";      // ⅛
    const std::string cases[] = {
        half,
        third,
        "\xC2\xBC" + half,                          // ¼½
        "a" + half,
        kUtf8Zhong + kUtf8Wen + eighth,
        "\xE2\x82\xBD\xE3\x8D\x97" "a\xE2\x81\x97",  // ₽㍗a⁗: stand-ins in some locales
        repeat(half, 1000),
        repeat(half + half + kUtf8Zhong, 2000) + "\xF0\x9F\x98\x80",
        std::string(100, 'a') + repeat(eighth, 5000),
    };
    CharsetTranscoder kept;
    for (const std::string& text : cases) {
        // The route's first step, UTF-8 to wide text, loses nothing here;
        // its second step is the converter given room enough.
        const std::wstring wide = UTF8ToUnicode(text);
        std::string want(wide.size() * 64, '\0');
        vrqv2g::IconvConverter cv(vrqv2g::kWideToGbk);
        std::size_t written = 0;
        ASSERT_TRUE(cv.Convert(wide.data(), wide.size() * sizeof(wchar_t), want.data(), want.size(), &written));
        want.resize(written);

        EXPECT_EQ(UTF8ToMulti(text.data(), static_cast<int>(text.size())), want) << text.size();
        EXPECT_EQ(UTF8ToANSI(text), want) << text.size();
        EXPECT_EQ(kept.UTF8ToMulti(text), want) << text.size();
        EXPECT_EQ(RouteToGbk(text), want) << text.size();
    }
    EXPECT_EQ(UTF8ToANSI(half), " 1/2 ");
}

TEST(Utf8Gbk, StrayBytesDoNotWipeTheText) {
    // Invalid UTF-8 is dropped and the text kept, wherever the byte sits.
    EXPECT_EQ(UTF8ToANSI("a\x80" "b" + kUtf8Zhong), "ab" + kGbkZhong);
    EXPECT_EQ(UTF8ToANSI(kUtf8Zhong + "\xBF"), kGbkZhong);
    // A character GBK lacks is transliterated, not a failure.
    EXPECT_FALSE(UTF8ToANSI("x\xF0\x9F\x98\x80y").empty());
    // Replies the other way: a byte that is no GBK character, or a text cut
    // inside its last character, loses that byte only.
    CharsetTranscoder kept;
    const std::pair<std::string, std::string> replies[] = {
        {"ab\xFF" "cd", "abcd"},
        {"ab" + kGbkZhong + "\xD6", "ab" + kUtf8Zhong},
        {"\xFF" + kGbkWen, kUtf8Wen},
    };
    for (const auto& [gbk, utf8] : replies) {
        EXPECT_EQ(ANSIToUTF8(gbk), utf8);
        EXPECT_EQ(kept.MultiToUTF8(gbk), utf8);
    }
    // A view that is only a cut character, with its trail byte (and no NUL)
    // just past its end: the bytes past the view are not read.
    const char cut[] = {'\xF3', 'v', '\xF3', 'v'};
    EXPECT_EQ(kept.MultiToUTF8(std::string_view(cut, 1)), "");
    EXPECT_EQ(kept.MultiToUTF8(std::string_view(cut, 3)), "\xE9\xAB\x92");
}

TEST(CharsetTranscoder, ServesManyTextsAndThreads) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            CharsetTranscoder kept;
            for (int i = 0; i < 300; ++i) {
                const std::string text = std::to_string(i) + kUtf8Zhong + (i % 3 == 0 ? "\x80" : "");
                const std::string gbk = kept.UTF8ToMulti(text);
                if (gbk != std::to_string(i) + kGbkZhong) ++failures[t];
                if (kept.MultiToUTF8(gbk) != std::to_string(i) + kUtf8Zhong) ++failures[t];
                if (MultiToUTF8(gbk.data(), static_cast<int>(gbk.size())) != kept.MultiToUTF8(gbk)) ++failures[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(WideForms, CountRules) {
    EXPECT_EQ(UnicodeToUTF8FromPtr(L"abc", 0), "");
    EXPECT_EQ(UnicodeToUTF8FromPtr(L"abc", 2), "ab");
    EXPECT_EQ(UnicodeToUTF8FromPtr(L"\u4E2D", 1), kUtf8Zhong);
    EXPECT_EQ(UnicodeToUTF8(L""), "");
    EXPECT_EQ(UnicodeToUTF8(L"a\u4E2D\U0001F600"), "a" + kUtf8Zhong + "\xF0\x9F\x98\x80");
    EXPECT_EQ(UnicodeToUTF8(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(UTF8ToUnicodeFromPtr("abc", 0), L"");
    EXPECT_EQ(UTF8ToUnicodeFromPtr(kUtf8Zhong.c_str(), 3), L"\u4E2D");
    EXPECT_EQ(UTF8ToUnicode(""), L"");
    EXPECT_EQ(UTF8ToUnicode("a" + kUtf8Zhong), L"a\u4E2D");
    EXPECT_EQ(WideToString(L"a\u4E2D", 0), "a" + kGbkZhong);
    EXPECT_EQ(MultiToWString(kGbkZhong.c_str(), 0), L"\u4E2D");
}

TEST(NamedCharsets, CodePagesAndFileNames) {
    EXPECT_EQ(FileNameToANSI(kUtf8Zhong), kUtf8Zhong);
    EXPECT_EQ(ANSIToFileName(kGbkZhong), kGbkZhong);

    // Code page 0 reads GB18030, whose four-byte form reaches beyond GBK.
    EXPECT_EQ(UnicodeEncode("\x90\x30\x81\x30", 0), u"\U00010000");
    EXPECT_EQ(UnicodeEncode(kGbkZhong.c_str(), 936), u"\u4E2D");
    EXPECT_EQ(UnicodeEncode(kUtf8Zhong.c_str(), 65001), u"\u4E2D");
    EXPECT_EQ(UnicodeEncode("", 65001), u"");

    EXPECT_EQ(UnicodeDecode(u"abc", 65001), "abc");
    // Three UTF-8 bytes for one unit, four GB18030 bytes for a character
    // GBK lacks.
    EXPECT_EQ(UnicodeDecode(u"\u4E2D", 65001), kUtf8Zhong);
    EXPECT_EQ(UnicodeDecode(u"a\u00DF", 54936), "a\x81\x30\x89\x38");
    EXPECT_EQ(UnicodeDecode(u"\u4E2D", 936), kGbkZhong);
    EXPECT_EQ(UnicodeDecode(nullptr, 936), "");
    EXPECT_EQ(UnicodeDecode(u"", 936), "");

    std::string dst;
    EXPECT_FALSE(StrConvBetween("abc", dst, "NO-SUCH-CHARSET", "UTF-8", 0));
    EXPECT_TRUE(StrConvBetween(kGbkZhong, dst, "UTF-8", "GBK", 1));
    EXPECT_EQ(dst, kUtf8Zhong);
}

}  // namespace
