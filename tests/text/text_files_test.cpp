/*
 * Tests loading and saving whole files, by byte and UTF-16 names, and the small trimming and case
 * helpers for byte strings. Each file test works in its own TempDir and reads results back with
 * TempDir::Read, independently of the functions under test. The read cap is state shared by the
 * whole process, so the test that changes it puts the old value back.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/text/locale_sweep.h"
#include "tests/text/temp_dir.h"
#include "text/byte_strings.h"
#include "text/text_files.h"

namespace {

TEST(TextFiles, LoadAndSave) {
    TempDir dir;
    // Filled beforehand so that the checks show out being cleared when a load fails.
    std::string out = "old";
    // An empty file counts as a failed load, although saving an empty text below succeeds and
    // creates the file.
    EXPECT_FALSE(StrLoadFromFile(dir.Write("empty", "").c_str(), out));
    EXPECT_EQ(out, "");
    out = "old";
    // The length is given because the literal holds a NUL, which must survive the load.
    EXPECT_TRUE(StrLoadFromFile(dir.Write("three", std::string("a\0b", 3)).c_str(), out));
    EXPECT_EQ(out, std::string("a\0b", 3));
    out = "old";
    EXPECT_FALSE(StrLoadFromFile(dir.File("missing").c_str(), out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(StrLoadFromFile(nullptr, out));
    EXPECT_FALSE(StrLoadFromFile(dir.Dir().c_str(), out));

    EXPECT_TRUE(StrSaveToFile(dir.File("new").c_str(), std::string()));
    EXPECT_TRUE(std::filesystem::exists(dir.File("new")));
    EXPECT_EQ(std::filesystem::file_size(dir.File("new")), 0u);
    EXPECT_TRUE(StrSaveToFile(dir.File("new").c_str(), "xyz"));
    EXPECT_EQ(TempDir::Read(dir.File("new")), "xyz");
    // Only one byte of "ab" is written, and the longer "xyz" must be gone afterwards.
    EXPECT_TRUE(DataPtrSaveToFile(dir.File("new").c_str(), "ab", 1));
    EXPECT_EQ(TempDir::Read(dir.File("new")), "a");
    EXPECT_FALSE(StrSaveToFile((dir.File("no/such/dir")).c_str(), "x"));
}

TEST(TextFiles, Utf16Names) {
    TempDir dir;
    dir.Write("中文.txt", "data");  // the file's name in UTF-8
    const std::string d = dir.Dir();
    // Widening byte by byte is right only while the directory path is ASCII.
    const std::u16string base(d.begin(), d.end());
    const std::u16string name = base + u"中文.txt";
    std::string out;
    EXPECT_TRUE(StrLoadFromFileW(name.c_str(), out));
    EXPECT_EQ(out, "data");
    const std::u16string saved = base + u"写.txt";
    EXPECT_TRUE(StrSaveToFileW(saved.c_str(), "w"));
    EXPECT_EQ(TempDir::Read(dir.File("写.txt")), "w");
    EXPECT_TRUE(DataPtrSaveToFileW(saved.c_str(), "v", 1));
    // A name that does not convert names no file.
    const std::u16string broken = base + u"\xD800";
    EXPECT_FALSE(StrLoadFromFileW(broken.c_str(), out));
    EXPECT_FALSE(StrSaveToFileW(broken.c_str(), "x"));
}

// A file longer than the cap is not read (no allocation of its size).
TEST(TextFiles, ReadCap) {
    TempDir dir;
    const std::string file = dir.Write("big", "12345");
    // The old cap is kept for the end of the test. EXPECT does not leave the function on failure,
    // so the cap is restored in any case.
    const auto previous = SetTextFileReadCap(4);
    std::string out;
    EXPECT_FALSE(StrLoadFromFile(file.c_str(), out));
    EXPECT_EQ(out, "");
    // The cap is inclusive: five bytes load at 5 but not at 4.
    SetTextFileReadCap(5);
    EXPECT_TRUE(StrLoadFromFile(file.c_str(), out));
    SetTextFileReadCap(previous);
}

TEST(ByteStrings, TrimAndBuild) {
    ForEachLocale([] {
        // The first flag trims the left end, the second the right.
        EXPECT_EQ(Trim("\tx ", true, false), "x ");
        EXPECT_EQ(Trim("\tx ", true, true), "x");
        EXPECT_EQ(Trim("\tx ", false, false), "\tx ");
        EXPECT_EQ(Trim(" \r\n", false, true), "");
        EXPECT_EQ(Trim(nullptr, true, true), "");
        EXPECT_EQ(trim_copy("   "), "");
        EXPECT_EQ(ltrim_copy(" a "), "a ");
        EXPECT_EQ(rtrim_copy(" a "), " a");
        // A trail byte 0xA0 is no blank, whatever a Latin-1 locale says.
        const std::string gbk = " \xB0\xA0";
        EXPECT_EQ(trim_copy(gbk), "\xB0\xA0");
        std::string s = "\xA0x\xA0";
        trim(s);
        EXPECT_EQ(s, "\xA0x\xA0");
        // Only ASCII letters change case; E4 stays in every locale.
        EXPECT_EQ(touprstring("i\xE4", 2), "I\xE4");
        EXPECT_EQ(tolwrstring(std::string("I\xC4")), "i\xC4");
    });
    EXPECT_EQ(tostring("a\0b", 3), std::string("a\0b", 3));
    EXPECT_EQ(touprstring("a\0b", 3), std::string("A\0b", 3));
    EXPECT_EQ(tostring("abc", 0), "");
    EXPECT_EQ(tostring(nullptr, 2), "");
}

}  // namespace
