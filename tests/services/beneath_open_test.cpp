/*
 * Checks reading and writing files named relative to a root directory, where no path or symbolic
 * link may lead outside it. SetUp builds a root with links that stay inside and links that leave,
 * next to an outside directory. A read calls Open and then uses Path; a write calls Create, fills
 * the file at Path and calls Commit. A writer destroyed without Commit must leave nothing behind,
 * and most refusals are also checked by their errno.
 */
#include "services/beneath_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/sandbox_confine.h"

namespace {

namespace fs = std::filesystem;

// A missing file gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next step reads or commits it.
void WriteAll(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each test runs on both routes: the kernel's beneath walk, and the one a
// kernel without it takes (follow, then check where the descriptor is).
class BeneathOpenTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The switch outlives the test, so the earlier setting is kept for TearDown to restore.
        previous_ = UseOpenat2ForBeneath(GetParam());
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/beneath_open_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top_ = tmpl;
        root_ = top_ / "root";
        outside_ = top_ / "outside";
        fs::create_directories(root_ / "sub");
        fs::create_directories(outside_);
        WriteAll(root_ / "sub" / "f.csv", "inside");
        WriteAll(outside_ / "secret", "outside");
        fs::create_symlink(root_ / "sub", root_ / "in");                  // absolute, stays inside
        fs::create_symlink("sub/f.csv", root_ / "rel");                   // relative, stays inside
        fs::create_symlink(root_ / "sub" / "f.csv", root_ / "abs");       // absolute, stays inside
        fs::create_symlink(outside_, root_ / "out");                      // a directory outside
        fs::create_symlink(outside_ / "secret", root_ / "leak");          // a file outside
        fs::create_symlink("../outside/secret", root_ / "up");            // relative, outside
        // A plain blocking open of a FIFO for reading waits for a writer, so a reader that did not
        // guard against it would hang here instead of failing.
        ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0600), 0);
    }
    void TearDown() override {
        UseOpenat2ForBeneath(previous_);
        // With an error code remove_all reports failure without throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(top_, ec);
    }

    std::string Root() const { return root_.string() + "/"; }

    // The names in the directory that the writer left behind.
    std::vector<std::string> Leftovers(const fs::path& dir) const {
        // The prefix has to match the writer's temporary names. If it did not, the checks for no
        // leftovers would pass without looking at anything; the check for exactly one fresh file
        // would then fail.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().starts_with(".pyvrq-")) names.push_back(entry.path().string());
        return names;
    }

    bool previous_ = true;
    fs::path top_, root_, outside_;
};

TEST_P(BeneathOpenTest, ReadsOnlyRegularFilesThatLieBeneath) {
    struct Case {
        const char* rel;
        bool opens;
        int error;
    };
    // A leading slash still means the root, and an empty path names the root itself, hence EISDIR.
    // Links are judged by where they end: "abs" is absolute but stays inside, while "leak",
    // "out/secret" and "up" leave and give EXDEV.
    const Case cases[] = {
        {"sub/f.csv", true, 0},   {"/sub/f.csv", true, 0}, {"rel", true, 0},     {"abs", true, 0},
        {"in/f.csv", true, 0},    {"./sub/f.csv", true, 0}, {"leak", false, EXDEV}, {"out/secret", false, EXDEV},
        {"up", false, EXDEV},     {"nope", false, ENOENT},  {"sub", false, EISDIR}, {"fifo", false, EINVAL},
        {"", false, EISDIR},
    };
    for (const Case& c : cases) {
        BeneathReadFile file;
        errno = 0;
        const bool opened = file.Open(Root(), c.rel);
        EXPECT_EQ(opened, c.opens) << c.rel;
        if (opened) {
            // The path names the open descriptor, so reading it reaches the file that was checked
            // and does not walk the original name again.
            EXPECT_TRUE(IsDescriptorPath(file.Path().c_str()));
            EXPECT_EQ(ReadAll(file.Path()), "inside") << c.rel;
        } else {
            EXPECT_EQ(errno, c.error) << c.rel;
        }
    }
}

TEST_P(BeneathOpenTest, ALinkSwappedInAfterTheCheckIsRefused) {
    // The last component: a file that passed the check becomes a link out.
    WriteAll(root_ / "x.csv", "inside");
    // The check passes while x.csv is a plain file, and the swap follows it. Open therefore has to
    // judge the path itself and cannot rely on an earlier answer.
    ASSERT_TRUE(PathStaysBeneath(Root(), Root() + "x.csv"));
    fs::remove(root_ / "x.csv");
    fs::create_symlink(outside_ / "secret", root_ / "x.csv");
    BeneathReadFile last;
    EXPECT_FALSE(last.Open(Root(), "x.csv"));
    EXPECT_EQ(errno, EXDEV);

    // A parent: a directory that passed the check becomes a link out.
    fs::create_directories(root_ / "d");
    WriteAll(root_ / "d" / "secret", "inside");
    ASSERT_TRUE(PathStaysBeneath(Root(), Root() + "d/secret"));
    fs::remove_all(root_ / "d");
    fs::create_symlink(outside_, root_ / "d");
    BeneathReadFile parent;
    EXPECT_FALSE(parent.Open(Root(), "d/secret"));
    EXPECT_EQ(errno, EXDEV);
    BeneathWriteFile write;
    EXPECT_FALSE(write.Create(Root(), "d/new.csv"));
    EXPECT_EQ(errno, EXDEV);
    // The refusal must come before anything is created outside, neither the target nor a temporary
    // file.
    EXPECT_FALSE(fs::exists(outside_ / "new.csv"));
    EXPECT_TRUE(Leftovers(outside_).empty());
}

TEST_P(BeneathOpenTest, AWriteReplacesTheTargetInOneStep) {
    const fs::path target = root_ / "sub" / "f.csv";
    BeneathWriteFile file;
    ASSERT_TRUE(file.Create(Root(), "sub/f.csv"));
    WriteAll(file.Path(), "new");
    EXPECT_EQ(ReadAll(target), "inside");  // untouched until the rename
    // Commit renames the finished file over the target, so a reader sees either the old text or
    // the new, never a half-written file.
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadAll(target), "new");
    EXPECT_TRUE(Leftovers(root_ / "sub").empty());
}

TEST_P(BeneathOpenTest, AWriteReplacesALinkAtTheTargetAndNeverFollowsIt) {
    // Both links lead to the same outside file, one by an absolute and one by a relative path. The
    // rename replaces the link itself, and the outside file keeps its text.
    for (const char* rel : {"leak", "up"}) {
        BeneathWriteFile file;
        ASSERT_TRUE(file.Create(Root(), rel)) << rel;
        WriteAll(file.Path(), "written");
        ASSERT_TRUE(file.Commit()) << rel;
        EXPECT_FALSE(fs::is_symlink(root_ / rel)) << rel;
        EXPECT_EQ(ReadAll((root_ / rel).string()), "written");
    }
    EXPECT_EQ(ReadAll((outside_ / "secret").string()), "outside");
}

TEST_P(BeneathOpenTest, AWriteCreatesMissingDirectoriesBeneathOnly) {
    {
        BeneathWriteFile file;
        // Neither a nor a/b exists yet; Create makes both.
        ASSERT_TRUE(file.Create(Root(), "/a/b/c.csv"));
        WriteAll(file.Path(), "deep");
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_EQ(ReadAll((root_ / "a" / "b" / "c.csv").string()), "deep");
    {
        // Through a link inside: written where the link leads.
        BeneathWriteFile file;
        ASSERT_TRUE(file.Create(Root(), "in/g.csv"));
        // Nothing was written, so this commits an empty file; only its place is checked.
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_TRUE(fs::is_regular_file(root_ / "sub" / "g.csv"));

    struct Case {
        const char* rel;
        int error;
    };
    // The first case must fail before the directory "new" is made outside. In the second a parent
    // is a regular file, and the last three name a directory where a file name is needed.
    const Case refused[] = {
        {"out/new/x.csv", EXDEV}, {"sub/f.csv/x.csv", ENOTDIR}, {"sub/", EISDIR}, {"", EISDIR}, {"sub/..", EISDIR},
    };
    for (const Case& c : refused) {
        BeneathWriteFile file;
        EXPECT_FALSE(file.Create(Root(), c.rel)) << c.rel;
        EXPECT_EQ(errno, c.error) << c.rel;
    }
    EXPECT_FALSE(fs::exists(outside_ / "new"));
}

TEST_P(BeneathOpenTest, AnAbandonedWriteLeavesNothingAndTheTargetAsItWas) {
    {
        // Leaving this scope without Commit runs the destructor, which must remove the temporary
        // file.
        BeneathWriteFile file;
        ASSERT_TRUE(file.Create(Root(), "sub/f.csv"));
        WriteAll(file.Path(), "half");
    }
    EXPECT_EQ(ReadAll((root_ / "sub" / "f.csv").string()), "inside");
    EXPECT_TRUE(Leftovers(root_ / "sub").empty());

    // Another file put under the fresh name is not renamed into place.
    BeneathWriteFile file;
    ASSERT_TRUE(file.Create(Root(), "sub/f.csv"));
    const std::vector<std::string> fresh = Leftovers(root_ / "sub");
    // Exactly one fresh file must exist, since its name is taken from the listing and reused for
    // the swap.
    ASSERT_EQ(fresh.size(), 1u);
    fs::remove(fresh[0]);
    fs::create_symlink(outside_ / "secret", fresh[0]);
    // Commit has to notice that the name no longer stands for the file it created; otherwise the
    // link would be renamed over f.csv.
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(errno, ESTALE);
    EXPECT_EQ(ReadAll((root_ / "sub" / "f.csv").string()), "inside");
}

TEST_P(BeneathOpenTest, AMissingDirectoryOpensNothing) {
    BeneathReadFile read;
    EXPECT_FALSE(read.Open((top_ / "none").string() + "/", "f.csv"));
    BeneathWriteFile write;
    // Create makes missing directories beneath the root, but not the root itself.
    EXPECT_FALSE(write.Create((top_ / "none").string() + "/", "f.csv"));
    EXPECT_FALSE(fs::exists(top_ / "none"));
}

// The parameter is handed to UseOpenat2ForBeneath in SetUp; the lambda turns it into a readable
// test name.
INSTANTIATE_TEST_SUITE_P(Routes, BeneathOpenTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Openat2" : "WithoutOpenat2"; });

TEST(DescriptorPath, NamesTheDescriptor) {
    EXPECT_EQ(DescriptorPath(7), "/proc/self/fd/7");
    // Only the text counts: the prefix followed by at least one digit and nothing else. The
    // descriptor need not be open.
    for (const char* yes : {"/proc/self/fd/0", "/proc/self/fd/123"}) EXPECT_TRUE(IsDescriptorPath(yes)) << yes;
    for (const char* no : {"/proc/self/fd/", "/proc/self/fd/1x", "/proc/self/fd/1/a", "proc/self/fd/1", "/tmp/a"})
        EXPECT_FALSE(IsDescriptorPath(no)) << no;
    EXPECT_FALSE(IsDescriptorPath(nullptr));
}

}  // namespace
