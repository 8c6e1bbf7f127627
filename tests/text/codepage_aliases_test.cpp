#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/text/locale_sweep.h"
#include "text/codepage_alias_table.h"
#include "text/codepage_aliases.h"

namespace {

TEST(CodePageAliases, WorkedExamples) {
    struct Case {
        const char* name;
        int codePage;
    };
    const Case cases[] = {
        {"Gbk", 936},          {"GBK", 936},          {"GbK", 936},        {"Gb2312", 936},
        {"Gb18030", 54936},    {"Utf-8", 65001},      {"Utf8", 0},         {"iso-8859-6", 708},
        {"euc-cn", 936},       {"csiso2022jp", 50220}, {"x-cp20936", 20936}, {"x-cp50227", 50227},
        {"ISO-2022-CN", 0},    {" GBK", 0},           {"GBK ", 0},         {"ebcdic-latin9--euro", 20924},
        {"", 0},               {"G", 0},              {"GBKX", 0},         {"ansi_x3.4-1968", 20127},
        {"iso_8859-7:2003", 28597}, {"pc-multilingual-850+euro", 858}, {"ibm037", 37},
    };
    // The letters fold as ASCII whatever the locale (a Turkish "i" too).
    ForEachLocale([&] {
        for (const auto& c : cases) EXPECT_EQ(CodePageFromLocaleName(c.name), c.codePage) << c.name;
    });
    EXPECT_EQ(CodePageFromLocaleName(std::string("GBK\0x", 5)), 0);
    EXPECT_EQ(CodePageFromLocaleName("\xD6\xD0"), 0);
}

// Every name of the table finds its own code page, in any letter case; the
// table covers 141 code pages, and 28596, 50221 and 51936 have no name.
TEST(CodePageAliases, EveryNameFindsItself) {
    std::set<int> pages;
    for (const auto& a : codepage_aliases::kAliases) {
        std::string lower = a.name;
        for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        EXPECT_EQ(CodePageFromLocaleName(a.name), a.codePage) << a.name;
        EXPECT_EQ(CodePageFromLocaleName(lower), a.codePage) << lower;
        pages.insert(a.codePage);
    }
    EXPECT_EQ(pages.size(), 141u);
    for (int missing : {28596, 50221, 51936}) EXPECT_EQ(pages.count(missing), 0u);
}

}  // namespace
