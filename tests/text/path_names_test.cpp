/*
 * Checks how file names are split, joined, compared and made relative. The plain functions treat
 * both '/' and '\' as delimiters, the Win forms '\' and the drive colon, and the Posix forms '/'
 * alone. Fixed tables pin the edge cases, random GBK names check that no cut falls inside a
 * two-byte character, and Python's posixpath confirms the plain results. Narrow and UTF-16 results
 * pass through Take and TakeW before they are compared.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "runtime/alloc.h"
#include "tests/text/gbk_text.h"
#include "tests/text/locale_sweep.h"
#include "tests/text/python_oracle.h"
#include "text/path_names.h"
#include "tests/text/heap_text.h"

namespace {

using heap_text::Take;
using heap_text::TakeW;
using heap_text::kNull;

TEST(PathNames, Splitting) {
    struct Case {
        char* (*fn)(const char*);
        const char* in;
        std::string out;
    };
    // kNull is a result distinct from the empty text: "abc" has no path at all, while its
    // directory is "". A directory loses its closing delimiter except where that would change its
    // meaning, as in "/" and "C:\", or where two stand together, as in "a//". A delimiter is added
    // in the style the name already uses, a backslash for "a\b" and a slash for "a".
    const Case cases[] = {
        {VR_ExtractFilePath, "abc", kNull},
        {VR_ExtractFilePath, "/abc", "/"},
        {VR_ExtractFilePath, "a\\b/c", "a\\b/"},
        {VR_ExtractFilePathWin, "C:x", "C:"},
        {VR_ExtractFilePathPosix, "a\\b", kNull},
        {VR_ExtractFileExt, "a.b/c", kNull},
        {VR_ExtractFileExt, "dir/file.tar.gz", ".gz"},
        {VR_ExtractFileExtWin, "a.b/c", ".b/c"},
        {VR_ExtractFileExtPosix, "a.b\\c", ".b\\c"},
        {VR_ExtractFileName, "a/b\\c", "c"},
        {VR_ExtractFileNameWin, "C:x", "x"},
        {VR_ExtractFileNamePosix, "a/b\\c", "b\\c"},
        {VR_ExtractFileName, "", ""},
        {VR_ExtractFileDir, "/usr/lib/x", "/usr/lib"},
        {VR_ExtractFileDir, "/x", "/"},
        {VR_ExtractFileDir, "x", ""},
        {VR_ExtractFileDir, "a//b", "a//"},
        {VR_ExtractFileDirWin, "C:\\x", "C:\\"},
        {VR_ExtractFileDirWin, "C:x", "C:"},
        {VR_ExtractFileDirPosix, "a\\b/c", "a\\b"},
        {VR_ExtractFileDriveWin, "\\\\srv\\share", "\\\\srv\\share"},
        {VR_ExtractFileDriveWin, "\\\\srv\\share\\dir\\f", "\\\\srv\\share"},
        {VR_ExtractFileDriveWin, "\\\\srv\\", "\\\\srv"},
        {VR_ExtractFileDriveWin, "C:", "C:"},
        {VR_ExtractFileDriveWin, "/x", kNull},
        {VR_ExtractFileDriveWin, "C", kNull},
        {VR_ExtractFileDrive, "C:\\x", kNull},
        {VR_IncludeTrailingPathDelimiter, "a\\b", "a\\b\\"},
        {VR_IncludeTrailingPathDelimiter, "a", "a/"},
        {VR_IncludeTrailingPathDelimiter, "a/b\\", "a/b\\"},
        {VR_IncludeTrailingBackslash, "", "/"},
        {VR_ExcludeTrailingPathDelimiter, "a/b//", "a/b/"},
        {VR_ExcludeTrailingBackslash, "a", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Take(c.fn(c.in)), c.out) << c.in;
    EXPECT_EQ(Take(VR_ChangeFileExt("a/b.txt", ".log")), "a/b.log");
    // The dot belongs to the directory, so the name has no extension and the new one is appended.
    EXPECT_EQ(Take(VR_ChangeFileExt("a.d/b", ".log")), "a.d/b.log");
    // '/' is no delimiter for the Win form, so ".d/b" counts as the extension and is replaced
    // whole.
    EXPECT_EQ(Take(VR_ChangeFileExtWin("a.d/b", ".log")), "a.log");
    // Only the last extension is replaced, and an empty replacement removes it.
    EXPECT_EQ(Take(VR_ChangeFileExtPosix("x.tar.gz", "")), "x.tar");
    EXPECT_EQ(Take(VR_ExtractFileName(nullptr)), "");
}

// A '\' that is the second byte of 乗 is no delimiter, and a name holding
// one gets no backslash from it.
TEST(PathNames, TrailBytesAreNoDelimiters) {
    // The bytes must be classified as GBK whatever the process locale is, so the body is repeated
    // under different ones.
    ForEachLocale([] {
        const std::string nr = gbktest::kNoReverse;
        const std::string dir = "d\\" + nr;  // d \ 乗
        EXPECT_EQ(Take(VR_ExcludeTrailingPathDelimiter(dir.c_str())), dir);
        // Exactly one real delimiter is removed. The text left still ends in a backslash byte,
        // which is the second half of a character and must stay.
        EXPECT_EQ(Take(VR_ExcludeTrailingPathDelimiter((dir + "\\").c_str())), dir);
        EXPECT_EQ(Take(VR_ExtractFileName(dir.c_str())), nr);
        EXPECT_EQ(Take(VR_ExtractFilePath(dir.c_str())), "d\\");
        EXPECT_EQ(Take(VR_IncludeTrailingPathDelimiter(dir.c_str())), dir + "\\");
        // The only backslash byte here is a trail byte, so it does not select the backslash style.
        EXPECT_EQ(Take(VR_IncludeTrailingPathDelimiter(nr.c_str())), nr + "/");
        EXPECT_EQ(Take(VR_ExtractFileDirWin((nr + "\\x").c_str())), nr);
        // The server name contains a backslash byte; taking it for a delimiter would end the
        // server name early and shift the share.
        EXPECT_EQ(Take(VR_ExtractFileDriveWin(("\\\\" + nr + "\\s\\t").c_str())), "\\\\" + nr + "\\s");
        // The bytes of dir are 'd' at 0, the delimiter at 1, and the two bytes of the character at
        // 2 and 3. Index 4 is the length, and it is refused like a negative index.
        EXPECT_FALSE(VR_IsPathDelimiter(dir.c_str(), 3));
        EXPECT_TRUE(VR_IsPathDelimiter(dir.c_str(), 1));
        EXPECT_FALSE(VR_IsPathDelimiter(dir.c_str(), 4));
        EXPECT_FALSE(VR_IsPathDelimiter(dir.c_str(), -1));
    });
}

// Over random GBK/ASCII names every split falls between two characters and
// the pieces put together give the name back.
TEST(PathNames, RandomNamesSplitBetweenCharacters) {
    std::mt19937 gen(23);
    for (int round = 0; round < 1000; ++round) {
        const std::string t = gbktest::RandomText(gen, gen() % 24);
        const auto types = gbktest::ByteTypes(t);
        // Type 2 marks the second byte of a character. A cut before such a byte would split the
        // pair; the end of the text is always a valid cut.
        const auto boundary = [&](std::size_t k) { return k == t.size() || types[k] != 2; };
        const auto prefixAtBoundary = [&](const std::string& p) {
            return p.size() <= t.size() && t.compare(0, p.size(), p) == 0 && boundary(p.size());
        };
        SCOPED_TRACE(t);

        const std::string path = Take(VR_ExtractFilePath(t.c_str()));
        const std::string name = Take(VR_ExtractFileName(t.c_str()));
        if (path == kNull) {
            // Without a delimiter there is no path, and the name must be the entire text.
            ASSERT_EQ(name, t);
        } else {
            ASSERT_EQ(path + name, t);
            ASSERT_TRUE(prefixAtBoundary(path));
            ASSERT_TRUE(path.back() == '/' || path.back() == '\\');
            // The check above also accepts a trail byte that equals a backslash. Type 0 requires a
            // character of its own.
            ASSERT_EQ(types[path.size() - 1], 0);
        }

        const std::string ext = Take(VR_ExtractFileExt(t.c_str()));
        if (ext != kNull) {
            ASSERT_EQ(ext[0], '.');
            // The extension must start on a whole character as well as being the tail of the name.
            ASSERT_TRUE(t.ends_with(ext) && boundary(t.size() - ext.size()));
        }
        const std::string changed = Take(VR_ChangeFileExt(t.c_str(), ".x"));
        ASSERT_TRUE(changed.ends_with(".x"));
        // Dropping the two characters of ".x" leaves what was kept, which must be an unchanged
        // beginning of the name.
        ASSERT_TRUE(prefixAtBoundary(changed.substr(0, changed.size() - 2)));

        const std::string dir = Take(VR_ExtractFileDir(t.c_str()));
        ASSERT_TRUE(prefixAtBoundary(dir));
        const std::string excluded = Take(VR_ExcludeTrailingPathDelimiter(t.c_str()));
        ASSERT_TRUE(prefixAtBoundary(excluded));
        // The prefix check above ensures that this unsigned difference cannot wrap.
        ASSERT_LE(t.size() - excluded.size(), 1u);
        const std::string included = Take(VR_IncludeTrailingPathDelimiter(t.c_str()));
        // starts_with is tested first, so the subtraction runs only when the result is at least as
        // long as the name.
        ASSERT_TRUE(included.starts_with(t) && included.size() - t.size() <= 1);
    }
}

TEST(PathNames, RelativeNamesAndComparison) {
    EXPECT_TRUE(VR_IsRelativePathWin(""));
    EXPECT_FALSE(VR_IsRelativePathWin("\\x"));
    // A drive letter alone makes a name non-relative for the Win form, even with no delimiter
    // after it.
    EXPECT_FALSE(VR_IsRelativePathWin("C:x"));
    // '/' does not start a root for the Win form, so this name is relative.
    EXPECT_TRUE(VR_IsRelativePathWin("/x"));
    EXPECT_TRUE(VR_IsRelativePath("x/y"));
    EXPECT_FALSE(VR_IsRelativePath("/x"));
    EXPECT_TRUE(VR_IsRelativePathPosix(""));
    EXPECT_FALSE(VR_IsRelativePathPosixW(u"/x"));
    EXPECT_TRUE(VR_IsRelativePathW(u"x"));
    EXPECT_FALSE(VR_IsRelativePathWinW(u"c:"));

    EXPECT_TRUE(VR_SameFileName(nullptr, nullptr));
    // Null equals only null; it is not the same as an empty name.
    EXPECT_FALSE(VR_SameFileName(nullptr, ""));
    EXPECT_FALSE(VR_SameFileName("a", "A"));
    EXPECT_TRUE(SameFileNameWin("a\\B", "A\\b"));
    // The last argument turns on case-insensitive comparison.
    EXPECT_TRUE(SameFileName2(u"Ab", u"aB", true));
    EXPECT_FALSE(SameFileName2(u"Ab", u"aB", false));
    EXPECT_TRUE(VR_SameFileNameW(u"x", u"x"));
    ForEachLocale([] { EXPECT_TRUE(SameFileNameWin("FILE.INI", "file.ini")); });
    EXPECT_LT(VR_AnsiCompareFileName("ab", "abc"), 0);
    EXPECT_EQ(VR_AnsiCompareFileName("abc", "ab"), 1);
    EXPECT_EQ(VR_AnsiCompareFileNameW(u"ab", u"ab"), 0);
}

TEST(PathNames, RelativePaths) {
    struct Case {
        const char* base;
        const char* dest;
        const char* out;
    };
    // The last part of the base is a file and does not count as a level. From /a/b/c.txt to
    // /a/x/d.txt the common part is /a, one step up leaves b, and x/d.txt follows. Between a
    // relative base and a rooted target the leading slash is dropped, giving ../b/y.txt.
    const Case posix[] = {
        {"/a/b/c.txt", "/a/x/d.txt", "../x/d.txt"}, {"/a/b/c.txt", "/a/b/d.txt", "d.txt"},
        {"a.txt", "sub/b.txt", "sub/b.txt"},        {"sub/a.txt", "b.txt", "../b.txt"},
        {"/a/b/c.txt", "/a/d.txt", "../d.txt"},     {"a/x.txt", "/b/y.txt", "../b/y.txt"},
    };
    for (const auto& c : posix) EXPECT_EQ(Take(VR_ExtractRelativePath(c.base, c.dest)), c.out) << c.base << ' ' << c.dest;
    // Different drives have no relative form, so the target comes back unchanged; a base without a
    // drive counts as different too. Directories and UNC shares match without regard to case, but
    // the result keeps the target's spelling.
    const Case win[] = {
        {"C:\\a\\b.txt", "D:\\a\\b.txt", "D:\\a\\b.txt"},
        {"C:\\A\\b.txt", "c:\\a\\x\\y.txt", "x\\y.txt"},
        {"C:\\a\\b\\c.txt", "C:\\a\\d.txt", "..\\d.txt"},
        {"\\\\srv\\s\\a\\f", "\\\\SRV\\S\\b\\g", "..\\b\\g"},
        {"a\\f", "C:\\g", "C:\\g"},
    };
    for (const auto& c : win) EXPECT_EQ(Take(VR_ExtractRelativePathWin(c.base, c.dest)), c.out) << c.base << ' ' << c.dest;
    EXPECT_EQ(TakeW(VR_ExtractRelativePathW(u"/a/b/c.txt", u"/a/x/d.txt")), u"../x/d.txt");
    EXPECT_EQ(TakeW(VR_ExtractRelativePathWinW(u"C:\\A\\b.txt", u"c:\\a\\x\\y.txt")), u"x\\y.txt");
}

TEST(PathNames, Utf16Forms) {
    EXPECT_EQ(TakeW(VR_ExtractFilePathW(u"a\\b/c")), u"a\\b/");
    EXPECT_EQ(TakeW(VR_ExtractFileDirW(u"/usr/lib/x")), u"/usr/lib");
    EXPECT_EQ(TakeW(VR_ExtractFileNameWinW(u"C:x")), u"x");
    EXPECT_EQ(TakeW(VR_ExtractFileExtW(u"dir/file.tar.gz")), u".gz");
    EXPECT_EQ(TakeW(VR_ExtractFileDriveWinW(u"\\\\srv\\share\\x")), u"\\\\srv\\share");
    EXPECT_EQ(TakeW(VR_ChangeFileExtW(u"a/b.txt", u".log")), u"a/b.log");
    EXPECT_EQ(TakeW(VR_IncludeTrailingPathDelimiterW(u"a\\b")), u"a\\b\\");
    EXPECT_EQ(TakeW(VR_ExcludeTrailingBackslashW(u"a/")), u"a");
    EXPECT_TRUE(VR_IsPathDelimiterW(u"a/b", 1));
    // The index equals the length, so it addresses no character.
    EXPECT_FALSE(VR_IsPathDelimiterW(u"a/b", 3));
}

// basename, dirname and relpath of posixpath on generated GBK names.
TEST(PathNames, AgreeWithPosixpath) {
    ForEachLocale([] {
        // A row starts with its kind and the name; the meaning of the later cells depends on the
        // kind.
        const auto rows = oracle::Rows("paths.py");
        for (const auto& row : rows) {
            const std::string kind = *row[0];
            const std::string name = *row[1];
            if (kind == "name") {
                EXPECT_EQ(Take(VR_ExtractFileName(name.c_str())), *row[2]) << name;
                // The plain and the Posix forms must both match posixpath. A real backslash after
                // the last slash would set them apart, since only the plain form splits there.
                EXPECT_EQ(Take(VR_ExtractFileNamePosix(name.c_str())), *row[2]) << name;
            } else if (kind == "path") {
                // An empty optional means that the name has no directory part, which the function
                // reports as null and not as "".
                EXPECT_EQ(Take(VR_ExtractFilePath(name.c_str())), row[2].value_or(kNull)) << name;
            } else {
                // Here the name is the base file, the third cell the target and the fourth the
                // expected relative path.
                EXPECT_EQ(Take(VR_ExtractRelativePath(name.c_str(), row[2]->c_str())), *row[3])
                    << name << " -> " << *row[2];
            }
        }
    });
}

}  // namespace
