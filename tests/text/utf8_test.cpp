/*
 * Tests UTF-8 detection and the conversions between UTF-8 and UTF-16. The detection tests pin the
 * byte counts and the threshold behind the yes-or-no answer. The conversion tests fix the size
 * rules, which count the terminator, and show which malformed sequences disappear from the output.
 * Valid texts are then converted both ways and compared with rows produced by Python.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/text/python_oracle.h"
#include "text/utf8_check.h"
#include "text/utf_transcode.h"

namespace {

TEST(Utf8Check, WorkedExamples) {
    EXPECT_FALSE(VR_IsUTF8("plain ascii"));
    EXPECT_TRUE(VR_IsUTF8("\xE4\xB8\xAD\xE6\x96\x87"));
    int good = -1;
    int total = -1;
    EXPECT_FALSE(VR_IsUTF8("\xD6\xD0\xCE\xC4"));
    ErrorCountUTF8("\xD6\xD0\xCE\xC4", good, total);
    // D0 and C4 are no continuation bytes: four bad bytes.
    EXPECT_EQ(good, 0);
    EXPECT_EQ(total, 4);
    // With no bytes to judge the result is 1.0, and both counters are still reset to 0.
    EXPECT_EQ(ErrorCountUTF8("", good, total), 1.0);
    EXPECT_EQ(good, 0);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(ErrorCountUTF8(nullptr, good, total), 1.0);

    // 95 good bytes in 100 is not above 95%; 96 is.
    std::string s;
    for (int i = 0; i < 19; ++i) s += "\xE4\xB8\xAD\xC3\xA9";  // 5 good bytes each: 95
    s += "\x80\x80\x80\x80\x80";
    ErrorCountUTF8(s.c_str(), good, total);
    EXPECT_EQ(good, 95);
    EXPECT_EQ(total, 100);
    EXPECT_FALSE(VR_IsUTF8(s.c_str()));
    s.clear();
    for (int i = 0; i < 18; ++i) s += "\xE4\xB8\xAD\xC3\xA9";
    // 18 * 5 + 6 = 96 good bytes, and four stray continuation bytes bring the total to 100.
    s += "\xE4\xB8\xAD\xE4\xB8\xAD\x80\x80\x80\x80";
    ErrorCountUTF8(s.c_str(), good, total);
    EXPECT_EQ(good, 96);
    EXPECT_EQ(total, 100);
    EXPECT_TRUE(VR_IsUTF8(s.c_str()));
    // A four-byte sequence counts four bad bytes; a lead at the end one.
    ErrorCountUTF8("\xF0\x9F\x98\x80\xE4\xB8", good, total);
    EXPECT_EQ(good, 0);
    // Four bytes from the first sequence, then E4 and B8 one each, make 6.
    EXPECT_EQ(total, 6);

    const auto type = [](const char* t) { return VRQ_StrCheckType(reinterpret_cast<const unsigned char*>(t)); };
    // 2 stands for pure ASCII, 1 for well-formed text with longer sequences, and 0 for the rest,
    // including empty and null.
    EXPECT_EQ(type("abc"), 2);
    EXPECT_EQ(type("\xE4\xB8\xAD"), 1);
    EXPECT_EQ(type("\xD6\xD0"), 0);
    EXPECT_EQ(type("ab\xE4"), 0);
    EXPECT_EQ(type("\x80"), 0);
    // Sequences of four and even six bytes pass here, although ErrorCountUTF8 counts a four-byte
    // one as bad.
    EXPECT_EQ(type("\xF0\x9F\x98\x80"), 1);
    EXPECT_EQ(type("\xFC\x80\x80\x80\x80\x80"), 1);
    EXPECT_EQ(type(""), 0);
    EXPECT_EQ(VRQ_StrCheckType(nullptr), 0);
}

TEST(UtfTranscode, WorkedExamples) {
    char16_t w[8] = {};
    // Capacity and result both include the terminator: one character needs 2 units. With room for
    // 1 the call returns -1 and leaves the buffer alone.
    EXPECT_EQ(VR_utf8tounicode(w, 2, "\xE4\xB8\xAD", 3), 2);
    EXPECT_EQ(w[0], 0x4E2D);
    char16_t untouched[2] = {u'x', u'y'};
    EXPECT_EQ(VR_utf8tounicode(untouched, 1, "\xE4\xB8\xAD", 3), -1);
    EXPECT_EQ(untouched[0], u'x');
    // The broken lead takes the A after it along, so only B and the terminator remain. The literal
    // is split to keep A and B out of the hex escape.
    EXPECT_EQ(VR_utf8tounicode(w, 8, "\xE4" "AB", 3), 2);
    EXPECT_EQ(w[0], u'B');
    EXPECT_EQ(VR_utf8tounicode(w, 8, "a\0b", 3), 4);
    EXPECT_EQ(w[1], u'\0');
    // Even an empty input needs one unit for the terminator, so capacity 0 fails. A negative
    // length counts as empty.
    EXPECT_EQ(VR_utf8tounicode(w, 1, nullptr, 0), 1);
    EXPECT_EQ(VR_utf8tounicode(w, 0, "x", 0), -1);
    EXPECT_EQ(VR_utf8tounicode(w, 8, "x", -4), 1);
    // Overlong, surrogate and cut-off sequences are dropped.
    EXPECT_EQ(VR_utf8tounicode(w, 8, "\xC0\xAF" "a\xED\xA0\x80" "b\xE4\xB8", 9), 3);
    EXPECT_EQ(std::u16string(w, 2), u"ab");

    char u[8] = {};
    const char16_t pair[] = {0xD83D, 0xDE00};
    EXPECT_EQ(VR_unicodetoutf8(u, 8, pair, 2), 5);
    EXPECT_EQ(std::string(u, 4), "\xF0\x9F\x98\x80");
    const char16_t broken[] = {0xD83D, u'A'};
    // A high surrogate without its partner drops the unit after it too, leaving just the
    // terminator. In the next case the lone low surrogate and the final high one vanish alone.
    EXPECT_EQ(VR_unicodetoutf8(u, 8, broken, 2), 1);
    const char16_t lone[] = {u'a', 0xDC00, u'b', 0xD800};
    EXPECT_EQ(VR_unicodetoutf8(u, 8, lone, 4), 3);
    EXPECT_EQ(std::string(u, 2), "ab");
    EXPECT_EQ(VR_unicodetoutf8(u, 4, pair, 2), -1);
}

// Valid texts of every length of character convert as Python's codecs do.
TEST(UtfTranscode, AgreesWithPythonOnValidText) {
    for (const auto& row : oracle::Rows("utf.py")) {
        const std::string utf8 = row[0].value_or("");
        const std::string utf16 = row[1].value_or("");
        // The second column holds UTF-16 as raw bytes, two for each unit.
        const std::u16string units(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size() / 2);
        // The buffer has exactly the units plus the terminator, so the expected result equals its
        // size.
        std::vector<char16_t> w(units.size() + 1);
        ASSERT_EQ(VR_utf8tounicode(w.data(), static_cast<int>(w.size()), utf8.data(), static_cast<int>(utf8.size())),
                  static_cast<int>(w.size()));
        EXPECT_EQ(std::u16string(w.data(), units.size()), units);
        std::vector<char> u(utf8.size() + 1);
        ASSERT_EQ(VR_unicodetoutf8(u.data(), static_cast<int>(u.size()), units.data(), static_cast<int>(units.size())),
                  static_cast<int>(u.size()));
        EXPECT_EQ(std::string(u.data(), utf8.size()), utf8);
        // The check stops at a NUL and gives 0 for an empty text, so such rows are exempt.
        EXPECT_EQ(VRQ_StrCheckType(reinterpret_cast<const unsigned char*>(utf8.c_str())) != 0 || utf8.empty() ||
                      utf8.find('\0') != std::string::npos,
                  true);
    }
}

}  // namespace
