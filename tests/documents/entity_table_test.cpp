// The entity table against the standard library's table of HTML 4.01
// entities, both ways.
#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "documents_test_util.h"

using namespace HtmlParser;
using doctest_util::U;
using doctest_util::W;

namespace {

// Checks the entity table in both directions, name to code and code to name. Fixed samples come
// first, then a Python script prints name and code pairs that are compared row by row.
TEST(EntityTable, Lookups) {
    struct {
        const wchar_t* name;
        int code;
    } cases[] = {{L"amp", 38}, {L"nbsp", 160}, {L"euro", 8364}, {L"Agrave", 192}, {L"agrave", 224},
                 {L"AMP", 0},  {L"apos", 0},   {L"", 0},        {L"&amp;", 0},    {L"amp ", 0}};
    // Matching is exact: AMP, a trailing space or the surrounding & and ; all give 0, the answer
    // for an unknown name.
    for (const auto& c : cases) EXPECT_EQ(GetEntValue(c.name), c.code) << U(c.name);
    EXPECT_STREQ(GetEntName(38), L"amp");
    EXPECT_STREQ(GetEntName(9830), L"diams");
    EXPECT_EQ(GetEntName(39), nullptr);
    EXPECT_EQ(GetEntName(0), nullptr);
    ASSERT_EQ(EntTabSize, 252u);
    EXPECT_STREQ(EntTab[0].Name, L"nbsp");
    // Indexes 95/96 and 219/220 are the borders between three blocks: 96 + 124 + 32 = 252.
    EXPECT_STREQ(EntTab[95].Name, L"yuml");
    EXPECT_STREQ(EntTab[96].Name, L"fnof");
    EXPECT_STREQ(EntTab[219].Name, L"diams");
    EXPECT_STREQ(EntTab[220].Name, L"quot");
    EXPECT_STREQ(EntTab[251].Name, L"euro");
}

TEST(EntityTable, EqualsTheStandardLibraryTable) {
    FILE* pipe = popen("python3 -I " PYVRQ_DOCUMENTS_ORACLES "/entities.py", "r");
    ASSERT_NE(pipe, nullptr);
    std::string all;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) all.append(buf, n);
    // A script that fails ends the test here, before its partial output is compared.
    ASSERT_EQ(pclose(pipe), 0);
    std::istringstream lines(all);
    std::string name;
    int code = 0;
    std::size_t rows = 0;
    while (lines >> name >> code) {
        ++rows;
        EXPECT_EQ(GetEntValue(W(name)), code) << name;
        const wchar_t* back = GetEntName(code);
        ASSERT_NE(back, nullptr) << name;
        EXPECT_EQ(U(back), name);
    }
    // Equal counts rule out table entries the script did not list.
    EXPECT_EQ(rows, EntTabSize);
    for (std::size_t i = 0; i < EntTabSize; ++i) EXPECT_EQ(GetEntName(EntTab[i].Code), std::wstring(EntTab[i].Name));
}

}  // namespace
