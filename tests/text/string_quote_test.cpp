/*
 * Tests quoting, unquoting and the character scan beneath them, for byte and UTF-16 texts. Quoting
 * wraps a text and doubles the quotes inside it; extraction undoes this and moves the caller's
 * pointer past the closing quote, so parsing can go on from there. Two-byte characters and
 * surrogate pairs are stepped over whole.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "runtime/alloc.h"
#include "tests/text/gbk_text.h"
#include "tests/text/locale_sweep.h"
#include "text/string_quote.h"
#include "tests/text/heap_text.h"

namespace {

using heap_text::Take;
using heap_text::TakeW;

TEST(Quote, WorkedExamples) {
    EXPECT_EQ(Take(VR_QuotedStr("it's")), "'it''s'");
    EXPECT_EQ(Take(VR_QuotedStr("")), "''");
    EXPECT_EQ(Take(VR_QuotedStr(nullptr)), "''");
    EXPECT_EQ(TakeW(VR_QuotedStrW(u"it's")), u"'it''s'");
    EXPECT_EQ(Take(VR_AnsiQuotedStr("a\"b", '"')), "\"a\"\"b\"");

    struct Case {
        const char* in;
        const char* out;
    };
    // Null comes back when there is no opening quote, and also when nothing stands inside the
    // quotes. A missing closing quote is accepted, and text after a closing one is dropped.
    const Case cases[] = {
        {"'a''b'c", "a'b"}, {"''", "<null>"}, {"'abc", "abc"}, {"'ab", "ab"},
        {"'a", "a"},        {"xyz", "<null>"}, {"'", "<null>"}, {"'''x", "'x"},
        {"''''", "'"},      {"'a''", "a'"},
    };
    for (const auto& c : cases) EXPECT_EQ(Take(VR_AnsiDeQuotedStr(c.in, '\'')), c.out) << c.in;
    EXPECT_EQ(Take(VR_AnsiDeQuotedStr(nullptr, '\'')), "<null>");
    EXPECT_EQ(TakeW(VR_AnsiDeQuotedStrW(u"'a''b'c", u'\'')), u"a'b");

    // Where the quoted part ends.
    const char* text = "'x,y',z";
    const char* p = text;
    std::string inner;
    ASSERT_TRUE(AnsiExtractQuotedStr(p, '\'', &inner));
    EXPECT_EQ(inner, "x,y");
    // The quoted part 'x,y' is five bytes long, so p is left on the comma before z.
    EXPECT_EQ(p, text + 5);
}

// A quote character inside a double-byte character is neither doubled nor
// taken for a quote.
TEST(Quote, TrailBytesAreNotQuotes) {
    const std::string t = "a" + gbktest::kNoReverse + "\\b";  // a 乗 \ b
    EXPECT_EQ(AnsiQuotedStr(t.c_str(), '\\'), "\\a" + gbktest::kNoReverse + "\\\\b\\");
    // Byte 2 is also a backslash, but as the second half of a character it is skipped, and the
    // real one is at 3.
    EXPECT_EQ(AnsiStrScan(t.c_str(), '\\'), t.c_str() + 3);
    EXPECT_EQ(AnsiStrScan(t.c_str(), '\0'), t.c_str() + t.size());
    EXPECT_EQ(AnsiStrScan(t.c_str(), 'z'), nullptr);
    const std::string lead = "\x81\x81" "\x81";  // a pair, then a lead alone
    EXPECT_EQ(AnsiStrScan(lead.c_str(), '\x81'), lead.c_str() + 2);
    const std::u16string w = u"\xD800\xDC00'x";
    // Half of a surrogate pair is never matched alone.
    EXPECT_EQ(AnsiStrScan(w.c_str(), u'\xDC00'), nullptr);
    EXPECT_EQ(AnsiStrScan(w.c_str(), u'\''), w.c_str() + 2);
}

// Quoting then unquoting gives the text back, for any GBK text and quote.
TEST(Quote, RoundTripsRandomTexts) {
    ForEachLocale([] {
        std::mt19937 gen(5);
        for (int round = 0; round < 300; ++round) {
            // The length argument starts at 1, because an empty quoted text unquotes to null in
            // the examples above.
            const std::string t = gbktest::RandomText(gen, 1 + gen() % 20);
            for (const char q : {'\'', '"', '\\', '|', 'd'}) {
                const std::string quoted = AnsiQuotedStr(t.c_str(), q) + ",rest";
                const char* p = quoted.c_str();
                std::string inner;
                ASSERT_TRUE(AnsiExtractQuotedStr(p, q, &inner)) << quoted;
                ASSERT_EQ(inner, t) << quoted;
                ASSERT_STREQ(p, ",rest") << quoted;
            }
        }
    });
}

}  // namespace
