/*
 * Pins the exact text that requests are built from: numbers, setting statements, the program
 * around a function call, and query declarations. Expected strings are compared whole, tabs and
 * line breaks included, so a change of layout in the templates fails here. The last tests check
 * the random names and the test that decides whether GBK text may be placed between quotes.
 */
#include "client/requests/call_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace {

// The expected text also labels a failure, so a broken row can be found by its number.
struct NumberCase {
    double value;
    const char* text;
};

// The texts fmt's "{}" writes for these doubles.
const NumberCase kNumbers[] = {
    {0.0, "0"},
    {-0.0, "-0"},
    {-1.0, "-1"},
    {45293.0, "45293"},
    {45293.5, "45293.5"},
    {45322.395833333336, "45322.395833333336"},
    {0.1, "0.1"},
    {1.0 / 3, "0.3333333333333333"},
    {0.0001, "0.0001"},
    {0.00012345, "0.00012345"},
    {1e-5, "1e-05"},
    {-2.5e-7, "-2.5e-07"},
    {1e15, "1000000000000000"},
    {123456789012345.6, "123456789012345.6"},
    {1e16, "1e+16"},
    {123456789012345678.0, "1.2345678901234568e+17"},
    {1e100, "1e+100"},
    {5e-324, "5e-324"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
};

// The shortest form is the fewest digits that read back as the same double, so 1.0 / 3 stops at
// sixteen 3s. The table also fixes the switch of notation: 1e15 is written out and 1e16 gets an
// exponent, 0.0001 stays plain and 1e-5 does not. Negative zero keeps its sign.
TEST(FormatNumber, DoublesReadBackInTheShortestForm) {
    for (const NumberCase& c : kNumbers) EXPECT_EQ(FormatNumber(c.value), c.text) << c.text;
}

TEST(FormatNumber, IntsAreDecimal) {
    EXPECT_EQ(FormatNumber(0), "0");
    EXPECT_EQ(FormatNumber(-1), "-1");
    EXPECT_EQ(FormatNumber(std::numeric_limits<int>::min()), "-2147483648");
}

// A text value goes between single quotes with its GBK bytes unchanged, while a number stands
// bare.
TEST(Settings, StatementsTakeTheirValuesAsWritten) {
    EXPECT_EQ(CycleSetting("\xC8\xD5\xCF\xDF"), "SetSysParam(\"Cycle\", '\xC8\xD5\xCF\xDF');");
    EXPECT_EQ(NumberSetting("RateDay", 0), "SetSysParam(\"RateDay\", 0);");
    EXPECT_EQ(NumberSetting("CurrentDate", 45293.5), "SetSysParam(\"CurrentDate\", 45293.5);");
}

// With neither declarations nor arguments the call is a single line after the given statements.
// Either one brings in the program block, and a count above zero also fetches Paras and passes its
// elements by index: 3 gives Paras[0] to Paras[2].
TEST(CallProgram, TheTemplateFollowsArgumentsAndDeclarations) {
    EXPECT_EQ(CallProgram("", "", "f", 0), " return f();");
    EXPECT_EQ(CallProgram("A;B;", "", "f", 0), "A;B; return f();");
    EXPECT_EQ(CallProgram("A;", "D", "f", 0),
              "program vrcode;\n\t\t\tD\n\t\t\tBEGIN\n\t\t\t  A;\n\t\t\t  return f();\n\t\t\tEND.\n\t\t\t ");
    EXPECT_EQ(CallProgram("", "", "f", 1),
              "program vrcode;\n\t\t\t\n\t\t\tBEGIN\n\t\t\t  \n\t\t\t  Paras:=GetSysParam(\"Paras\");\n\t\t\t  "
              "return f(Paras[0]);\n\t\t\tEND.\n\t\t\t ");
    EXPECT_EQ(CallProgram("A;", "D", "g", 3),
              "program vrcode;\n\t\t\tD\n\t\t\tBEGIN\n\t\t\t  A;\n\t\t\t  Paras:=GetSysParam(\"Paras\");\n\t\t\t  "
              "return g(Paras[0],Paras[1],Paras[2]);\n\t\t\tEND.\n\t\t\t ");
}

TEST(Query, DeclarationsSelectTheFieldsOfTheTable) {
    EXPECT_EQ(QueryDeclarations("query_x", "['open']", "markettable"),
              "\n\t\tfunction query_x(begT, endT, stks);\n\t\tbegin\n\t\t\treturn select ['open'] from markettable "
              "datekey begT to endT of stks end;\n\t\tend;\n\t");
    EXPECT_EQ(FieldItem(""), "['']");
    EXPECT_EQ(std::string(util::day_data_fields),
              " [\"StockID\"], [\"StockName\"], [\"date\"], [\"price\"], [\"open\"], [\"close\"], [\"high\"], "
              "[\"low\"], [\"vol\"], [\"amount\"], [\"cjbs\"], [\"yclose\"], [\"syl1\"], [\"syl2\"] ");
    // Only the six periods of a day or longer are in the map; minute lines, trade details, the
    // empty name and a mere prefix are not.
    for (const char* day : {"日线", "周线", "月线", "季线", "半年线", "年线"}) EXPECT_TRUE(util::day_field_map.contains(day));
    for (const char* other : {"1分钟线", "成交明细", "", "日"}) EXPECT_FALSE(util::day_field_map.contains(other));
    EXPECT_STREQ(QueryTable("成交明细"), "tradetable");
    EXPECT_STREQ(QueryTable("日线"), "markettable");
}

// Each name has 32 different characters out of 62, so the set built from one name must also have
// 32 members. Twenty draws must give twenty different names.
TEST(RandomString, DrawsDistinctCharactersOfTheAlphabet) {
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        const std::string name = util::random_string();
        ASSERT_EQ(name.size(), 32u);
        EXPECT_EQ(std::set<char>(name.begin(), name.end()).size(), 32u) << name;
        EXPECT_EQ(name.find_first_not_of(alphabet), std::string::npos) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
}

struct QuoteCase {
    const char* gbk;
    bool safe;
};

const QuoteCase kQuotes[] = {
    {"", true},
    {"\xC8\xD5\xCF\xDF", true},  // 日线
    {"5s", true},
    {"[x]; y", true},              // brackets and semicolons stay inside the quotes
    {"\x81\x5C", true},            // a character whose trail byte is 0x5C
    {"\x95\x5C\x95\x5C", true},
    {"'", false},
    {"a'b", false},
    {"\"", false},
    {"\\", false},
    {"a\nb", false},
    {"a\r", false},
    {"\x81", true},                // a lone lead byte at the end
    {"\x81'", false},              // no trail byte: the quote stands alone
    {"\xC8\xD5\\", false},
};

// The scan has to go by GBK characters, not bytes: 0x5C as a trail byte belongs to its character,
// but after the complete pair C8 D5 it is a real backslash and is refused.
TEST(QuotesSafely, RefusesWhatWouldEndOrEscapeTheQuotes) {
    for (const QuoteCase& c : kQuotes) {
        EXPECT_EQ(QuotesSafely(c.gbk), c.safe) << '"' << c.gbk << '"';
        // QuoteRefusal must agree with QuotesSafely on every row: null exactly when the text is
        // accepted.
        EXPECT_EQ(QuoteRefusal(c.gbk, "m") == nullptr, c.safe);
    }
}

}  // namespace
