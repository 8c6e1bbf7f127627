/*
 * Checks the text codecs: Base64, URL escaping and unescaping, the hex and character-set helpers
 * beneath them, and backslash escapes. Worked examples fix the treatment of malformed, empty and
 * null input, and rows from a Python script give a second opinion on the regular cases. Text is
 * GBK by default, so several cases turn on two-byte characters: URL coding converts them to and
 * from UTF-8, and escape decoding must not take a trail byte for a backslash.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "runtime/alloc.h"
#include "tests/text/gbk_text.h"
#include "tests/text/locale_sweep.h"
#include "tests/text/python_oracle.h"
#include "text/base64.h"
#include "text/escape_decode.h"
#include "text/hex_chars.h"
#include "text/url_coding.h"

namespace {

std::string Enc(const std::string& s) {
    return VR_EncodeBase64(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}
std::string Dec(const std::string& s) {
    return VR_DecodeBase64(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

TEST(Base64, WorkedExamples) {
    EXPECT_EQ(Enc("foob"), "Zm9vYg==");
    EXPECT_EQ(Dec("Zm9vYg=="), "foob");
    EXPECT_EQ(Dec("QQ=="), "A");
    // Padding closes its group but not the text, so decoding goes on with the next group.
    EXPECT_EQ(Dec("QQ==QUJD"), "AABC");
    // A last group without its padding is incomplete and yields nothing.
    EXPECT_EQ(Dec("QQ"), "");
    EXPECT_EQ(Dec("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(Dec("=Z=m9v"), "foo");  // '=' in the first two places is ignored
    EXPECT_EQ(Dec("QU=D"), "A");      // padding in the third place ends the group
    EXPECT_EQ(Enc(""), "");
    EXPECT_EQ(VR_EncodeBase64(nullptr, 5), "");
    EXPECT_EQ(Dec(""), "");

    // The length is given because the text holds a zero byte, which would end a plain literal
    // early.
    const std::string withZero("A\0B", 3);
    char* e = VRQ_EncodeBase64(reinterpret_cast<const unsigned char*>(withZero.data()), 3);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "QQBC");
    char* d = VRQ_DecodeBase64(reinterpret_cast<const unsigned char*>(e), std::strlen(e));
    EXPECT_STREQ(d, "A");  // the exported copy ends at the first zero byte
    // The exported functions return buffers that the caller owns and must release with VRQ_Free.
    VRQ_Free(e);
    VRQ_Free(d);
}

TEST(UrlCoding, WorkedExamples) {
    // A length of 0 makes this function measure the text itself.
    EXPECT_EQ(UrlEncodeQuery("a b", 0, nullptr), "a%20b");
    EXPECT_EQ(UrlEncodeForm("a b+c%", 0, nullptr, true), "a+b%2Bc%25");
    EXPECT_EQ(UrlEncodeAuth("user@x:y", 0, nullptr), "user%40x%3Ay");
    // The query encoder leaves '%' alone, even where no valid escape follows; the form encoder
    // below turns it into %25.
    EXPECT_EQ(UrlEncodeQuery("%41%zz", 0, nullptr), "%41%zz");
    EXPECT_EQ(UrlEncodeForm("%41", 0, nullptr, false), "%2541");
    // The two GBK bytes of 中 are converted to UTF-8 first, and its three bytes are then escaped.
    EXPECT_EQ(UrlEncodeQuery("\xD6\xD0", 0, nullptr), "%E4%B8%AD");
    EXPECT_EQ(UrlEncodeQuery("a&b", 0, "&"), "a%26b");
    EXPECT_EQ(UrlEncodeCommon("a b", 3, nullptr, nullptr, 0, false), "a%20b");
    EXPECT_EQ(UrlEncodeCommon(nullptr, 0, nullptr, nullptr, 0, false), "");
    // A negative length gives an empty result and is not taken as a request to measure the text.
    EXPECT_EQ(UrlEncodeCommon("abc", -1, nullptr, nullptr, 0, false), "");
    EXPECT_EQ(UrlEncodePath("/a b/c", nullptr), "/a%20b/c");
    // A path gets a leading slash if it has none; empty segments and a trailing slash are kept.
    EXPECT_EQ(UrlEncodePath("a/b", nullptr), "/a/b");
    EXPECT_EQ(UrlEncodePath("/a/", nullptr), "/a/");
    EXPECT_EQ(UrlEncodePath("/", nullptr), "/");
    EXPECT_EQ(UrlEncodePath("", nullptr), "/");
    EXPECT_EQ(UrlEncodePath(nullptr, nullptr), "/");
    EXPECT_EQ(UrlEncodePath("a//b+", nullptr), "/a//b%2B");
    EXPECT_EQ(URLDoEncode("a b~", 0), "a+b%7E");
    EXPECT_EQ(HTTPEncode("\n"), "%0a");
    EXPECT_EQ(HTTPEncode("\xD6"), "%d6");
    EXPECT_EQ(HTTPEncode(std::string("a\0b", 3)), "a");
    EXPECT_EQ(URLDecode("a+b%41%zz", 9), "a+bA%zz");
    EXPECT_EQ(URLFormDecode("a+b%41%zz", 9, true), "a bA%zz");
    // The UTF-8 bytes behind the escapes are converted to GBK; the call below, with its last
    // argument false, returns them unconverted.
    EXPECT_EQ(URLDecode("%E4%B8%AD", 9), "\xD6\xD0");
    EXPECT_EQ(URLDecodeCommon("%E4%B8%AD", 9, 0, false), "\xE4\xB8\xAD");
    // Here a length of 0 means an empty text, while URLDoDecode below takes it as the whole
    // string.
    EXPECT_EQ(URLDecode("abc", 0), "");
    EXPECT_EQ(URLDoDecode("100%%", 0), "100%");
    EXPECT_EQ(URLDoDecode("a+b%41", 0), "a bA");
    // An escape without two hex digits is copied as it stands.
    EXPECT_EQ(URLDoDecode("a%", 0), "a%");
    EXPECT_EQ(URLDoDecode("a%4", 0), "a%4");
    EXPECT_EQ(URLDoDecode("%zz1", 0), "%zz1");
    EXPECT_EQ(URLDoDecode("%E4%B8%AD", 0), "\xE4\xB8\xAD");  // escapes are not converted
}

TEST(UrlCoding, HexAndSets) {
    EXPECT_TRUE(IsHexChar('f'));
    EXPECT_FALSE(IsHexChar('g'));
    EXPECT_EQ(HexOrd('a'), 10);
    EXPECT_EQ(HexOrd('F'), 15);
    EXPECT_EQ(HexOrd('9'), 9);
    EXPECT_EQ(OrdHex(11), 'B');
    EXPECT_EQ(DecodeHexPair('4', '1'), 'A');
    EXPECT_TRUE(CharInSpecSet('+', "", true, false));
    EXPECT_FALSE(CharInSpecSet('+', "", false, false));
    EXPECT_TRUE(CharInSpecSet('%', "", false, true));
    // The zero byte counts as a member although the set does not list it.
    EXPECT_TRUE(CharInSpecSet('\0', "ab", false, false));
    EXPECT_TRUE(CharInSpecSet('b', "ab", false, false));
    EXPECT_EQ(CharInSet('c', "ab", 2, "c", 1), 1);
    // The given length bounds the set, not its terminator: with length 1 the 'b' of "ab" is
    // outside. A null set is accepted whatever its length.
    EXPECT_EQ(CharInSet('b', "ab", 1, nullptr, 5), 0);
    EXPECT_EQ(CharInSet('a', nullptr, 3, "a", 0), 0);
}

TEST(EscapeDecode, WorkedExamples) {
    // An unknown escape loses its backslash and keeps its character; a lone backslash at the end
    // is dropped.
    EXPECT_EQ(DecodeESC("a\\tb\\q"), "a\tbq");
    EXPECT_EQ(DecodeESC("end\\"), "end");
    EXPECT_EQ(DecodeESC("\\\"\\'\\\\\\n\\r"), "\"'\\\n\r");
    EXPECT_EQ(DecodeESC("a\\0b"), std::string("a\0b", 3));
    EXPECT_EQ(DecodeESC(nullptr), "");
    // The backslash of 乗 is no escape; neither is one after it.
    const std::string nr = gbktest::kNoReverse;
    EXPECT_EQ(DecodeESC((nr + "n").c_str()), nr + "n");
    EXPECT_EQ(DecodeESC((nr + "\\n").c_str()), nr + "\n");
    // The leading backslash is dropped and the whole two-byte character copied. Copying only its
    // lead byte would turn the trail byte into a new escape and change the "n".
    EXPECT_EQ(DecodeESC(("\\" + nr + "n").c_str()), nr + "n");
    // A pair whose trail byte is itself a lead: the walk keeps the escape.
    EXPECT_EQ(DecodeESC("\xB0\x81\\n"), "\xB0\x81\n");
}

// A text whose only backslashes are trail bytes has nothing to undo; an
// escape between two such texts is undone alone.
TEST(EscapeDecode, RandomTextsKeepTheirCharacters) {
    // The fixed seed repeats the same texts in each run, so a failure can be reproduced.
    std::mt19937 gen(19);
    for (int round = 0; round < 500; ++round) {
        std::string t = gbktest::RandomText(gen, gen() % 30);
        std::string plain;
        // Steps by whole characters and leaves out those that are a single backslash; a backslash
        // that is a trail byte stays, as its character is two bytes long.
        for (std::size_t i = 0; i < t.size(); i += gbktest::RefCharLen(t, i))
            if (t.compare(i, gbktest::RefCharLen(t, i), "\\") != 0) plain += t.substr(i, gbktest::RefCharLen(t, i));
        // A lone lead byte at the end would pair with the escape's backslash.
        if (!plain.empty() && static_cast<unsigned char>(plain.back()) >= 0x81) plain += ' ';
        ASSERT_EQ(DecodeESC(plain.c_str()), plain) << plain;
        ASSERT_EQ(DecodeESC((plain + "\\n" + plain).c_str()), plain + "\n" + plain) << plain;
    }
}

// Canonical Base64 and the URL codecs agree with Python's.
TEST(Encodings, AgreeWithPython) {
    ForEachLocale([] {
        for (const auto& row : oracle::Rows("encodings.py")) {
            const std::string kind = *row[0];
            // A missing field counts as an empty text.
            const std::string in = row[1].value_or("");
            const std::string want = row[2].value_or("");
            if (kind == "b64e")
                EXPECT_EQ(Enc(in), want);
            else if (kind == "b64d")
                EXPECT_EQ(Dec(in), want) << in;
            else if (kind == "doenc")
                EXPECT_EQ(URLDoEncode(in.c_str(), static_cast<int>(in.size())), want) << in;
            else if (kind == "httpenc")
                EXPECT_EQ(HTTPEncode(in), want) << in;
            else if (kind == "dec")
                EXPECT_EQ(URLDecodeCommon(in.data(), static_cast<int>(in.size()), 0, false), want) << in;
            else
                EXPECT_EQ(URLDecodeCommon(in.data(), static_cast<int>(in.size()), kUrlPlusForSpace, false), want) << in;
        }
    });
}

// Long inputs keep the fast paths honest: whole groups, then a tail.
TEST(Base64, LongInputs) {
    std::string data;
    // 7 is odd, so the products run through all 256 byte values before they repeat.
    for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
    // These lengths leave tails of 1, 2, 0 and 1 bytes after the whole groups of three.
    for (std::size_t len : {997u, 998u, 999u, 1000u}) {
        const std::string part = data.substr(0, len);
        const std::string e = Enc(part);
        // Each started group of three bytes makes four characters: 997 bytes give 999 / 3 * 4 =
        // 1332.
        EXPECT_EQ(e.size(), (len + 2) / 3 * 4);
        EXPECT_EQ(Dec(e), part);
        std::string spaced;
        // A space goes in before characters 3, 10, 17, 24 and so on. As 7 and 4 share no factor,
        // it falls at each of the four places within a group.
        for (std::size_t i = 0; i < e.size(); ++i) spaced += (i % 7 == 3 ? " " : "") + e.substr(i, 1);
        EXPECT_EQ(Dec(spaced), part);
    }
}

}  // namespace
