/*
 * Checks the converter name given for a code page number, first for listed numbers and then for
 * those that get a made-up "cp" name. The made-up names live in storage of the calling thread,
 * which decides when a returned pointer may still be read.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "runtime/vrqv2g.h"

namespace {

using vrqv2g::LocaleNameFromCodePage;

TEST(LocaleNameFromCodePage, MapsListedAndBoundaryCodePages) {
    struct Case {
        int codePage;
        const char* name;
    };
    // Zero and negative numbers give the default name. From 28591 to 28606 the part is the number
    // less 28590, so 28603 gives 13; 28602 has no entry and is tested below.
    const Case cases[] = {
        {0, "GB18030"},       {-5, "GB18030"},       {936, "GBK"},          {20936, "GB2312"},
        {51936, "GB2312"},    {54936, "GB18030"},    {65001, "UTF-8"},      {65000, "UTF-7"},
        {1200, "UTF-16"},     {12000, "UTF-32LE"},   {950, "BIG-5"},        {932, "MS_KANJI"},
        {1140, "IBM01140"},   {1149, "IBM01149"},    {1250, "CP1250"},      {1258, "CP1258"},
        {28591, "ISO-8859-1"}, {28599, "ISO-8859-9"}, {28600, "ISO-8859-10"}, {28601, "ISO-8859-11"},
        {28603, "ISO-8859-13"}, {28606, "ISO-8859-16"}, {38598, "ISO-8859-8-I"}, {50220, "ISO-2022-JP"},
        {50221, "ISO-2022-JP"}, {50227, "ISO-2022-CN"}, {57002, "X-ISCII-DE"}, {57011, "X-ISCII-PA"},
        {850, "850"},         {866, "866"},          {20127, "ASCII"},      {10000, "MACROMAN"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(LocaleNameFromCodePage(c.codePage), c.name) << c.codePage;
    }
}

TEST(LocaleNameFromCodePage, UnlistedCodePagesGetAPerThreadName) {
    EXPECT_STREQ(LocaleNameFromCodePage(28602), "cp28602");
    const char* one = LocaleNameFromCodePage(1);
    // Compared before the next lookup, which may reuse the same storage.
    EXPECT_STREQ(one, "cp1");
    EXPECT_STREQ(LocaleNameFromCodePage(2147483647), "cp2147483647");

    // Another thread's lookups leave this thread's name alone.
    const char* mine = LocaleNameFromCodePage(4242);
    std::string other;
    // The name is copied into a string inside the thread, because the thread's storage ends with
    // it.
    std::thread([&] { other = LocaleNameFromCodePage(777); }).join();
    EXPECT_STREQ(mine, "cp4242");
    EXPECT_EQ(other, "cp777");
}

}  // namespace
