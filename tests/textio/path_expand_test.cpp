/*
 * Checks how a path is made absolute and how the directories it names are created. The fixture
 * moves the process into a fresh directory, so the expected results of relative paths are built
 * from here_. Expansion is compared with tables of exact strings and, for random absolute paths,
 * with the output of one Python child process. Creation is checked by asking afterwards which
 * directories exist. The current directory and HOME belong to the whole process, so tests that
 * change them rely on TearDown to put them back.
 */
#include "textio/path_expand.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/text/temp_dir.h"
#include "textio/file_functions.h"

namespace {

// Runs the test body inside a fresh directory and restores the previous
// one (and HOME) afterwards.
class InDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        // Symbolic links are resolved here because the system reports the current directory with
        // them resolved, and the expected strings must match that.
        here_ = std::filesystem::canonical(dir_.Dir()).string();
        ASSERT_EQ(::chdir(here_.c_str()), 0);
        const char* home = std::getenv("HOME");
        // Copied, because a later setenv may invalidate the pointer that getenv returned.
        if (home) home_ = home;
        hadHome_ = home != nullptr;
    }
    void TearDown() override {
        // Runs before dir_ is destroyed, so the process has left the directory by then. previous_
        // is absolute, so this works even after a test has removed its own current directory.
        std::filesystem::current_path(previous_);
        if (hadHome_)
            ::setenv("HOME", home_.c_str(), 1);
        else
            ::unsetenv("HOME");
    }

    TempDir dir_;
    std::string here_;

private:
    std::filesystem::path previous_;
    std::string home_;
    // Tells an unset HOME from an empty one, since home_ is empty in both cases.
    bool hadHome_ = false;
};

TEST_F(InDirectory, ExpandsRelativeAndAbsolutePaths) {
    const std::string parent = std::filesystem::path(here_).parent_path().string();
    // When here_ is only two levels deep, such as /tmp/x, this is "/" and the "../../b" case must
    // expect "/b", not "//b".
    const std::string grand = std::filesystem::path(parent).parent_path().string();
    // A final slash is dropped after an ordinary name ("/a/" gives "/a") but stays when a dot
    // segment comes before it ("/a/./" gives "/a/").
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"x", here_ + "/x"},
        {"./x", here_ + "/x"},
        {"../x", parent + "/x"},
        {"a/../../b", parent + "/b"},
        {"../../b", (grand == "/" ? "" : grand) + "/b"},
        {"/a/./b", "/a/b"},
        {"/a/b/../c", "/a/c"},
        {"/", "/"},
        {"/.", "/"},
        {"/..", "/"},
        {"/a/", "/a"},
        {"/a//b", "/a/b"},
        {"/.hidden/x", "/.hidden/x"},
        {"/a/..b", "/a/..b"},
        {"/a//b/./c/../d/", "/a/b/d"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a/"},
        {"/a/./", "/a/"},
        // Dots straight after the root stay text.
        {"/../a", "/../a"},
        {"/./a", "/./a"},
        // Only slashes, and climbing to the root, give the root.
        {"//", "/"},
        {"////", "/"},
        {"/a/..", "/"},
        {"/a/../..", "/"},
        {"/a/.//b", "/a/b"},
        // 乗 ends in the byte '\\', 刖 in '.'-free bytes: characters stay whole.
        {"/\x81\x5C/../x", "/x"},
        {"/\xD8\xA2/./\x81\x5C", "/\xD8\xA2/\x81\x5C"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandFileName(c.in.c_str()), c.out) << c.in;
    EXPECT_EQ(ExpandFileName(nullptr), "");
}

TEST_F(InDirectory, ExpandsHomes) {
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(ExpandFileName("~"), "/home/someone");
    EXPECT_EQ(ExpandFileName("~/x/../y"), "/home/someone/y");
    EXPECT_EQ(ExpandTilde("~/x"), "/home/someone/x");
    // An unknown user leaves the text as it is, with no current directory put in front.
    EXPECT_EQ(ExpandFileName("~nosuchuser-pyvrq/x"), "~nosuchuser-pyvrq/x");
    EXPECT_EQ(ExpandHomes("nosuchuser-pyvrq"), "~nosuchuser-pyvrq");
    // Compared with a second call, not a fixed string, because root's home differs between
    // systems.
    EXPECT_EQ(ExpandTilde("~root/x"), ExpandHomes("root") + "/x");
    // An empty HOME falls back to the password database.
    ::setenv("HOME", "", 1);
    const struct passwd* me = ::getpwuid(::getuid());
    EXPECT_EQ(GetHomePath(), me && me->pw_dir ? std::string(me->pw_dir) : std::string());
}

// Random paths against Python's normpath, where the two agree: a first
// segment below the root and no final '/'.
TEST(ExpandFileNameOracle, AgreesWithNormpath) {
    // The fixed seed and the plain engine output, with no library distribution, give the same 600
    // paths on every run.
    std::mt19937 rng(125);
    const std::vector<std::string> segments = {"a", "bb", ".", "..", "", ".x", "..y", "c.d", "\xD5\xE2"};
    std::vector<std::string> paths;
    for (int k = 0; k < 600; ++k) {
        std::string p = "/r";
        const int n = 1 + static_cast<int>(rng() % 7);
        for (int i = 0; i < n; ++i) p += "/" + segments[rng() % segments.size()];
        // An empty last segment leaves a final '/', where the two may differ, so "/r/a/" becomes
        // "/r/a/z".
        if (p.back() == '/') p += "z";
        paths.push_back(p);
    }
    TempDir dir;
    const std::string input = dir.File("paths");
    {
        std::string all;
        for (const auto& p : paths) all += p + "\n";
        dir.Write("paths", all);
    }
    // The input is handled as bytes because one segment is not valid UTF-8. The [:-1] drops the
    // empty piece after the last newline.
    const std::string command =
        "python3 -I -c \"import posixpath,sys\nfor l in open(sys.argv[1],'rb').read().split(b'\\n')[:-1]: "
        "sys.stdout.buffer.write(posixpath.normpath(l)+b'\\n')\" " + input;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
    ASSERT_EQ(::pclose(pipe), 0);
    std::size_t at = 0;
    for (const auto& p : paths) {
        const std::size_t end = out.find('\n', at);
        // Stops on missing output; otherwise end + 1 would wrap to 0 and the search would start
        // over.
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(ExpandFileName(p.c_str()), out.substr(at, end - at)) << p;
        at = end + 1;
    }
}

TEST_F(InDirectory, ForcesDirectories) {
    const std::string target = here_ + "/a/b/c/";
    EXPECT_EQ(VRQ_ForceDirectories(target.c_str()), 1);
    EXPECT_TRUE(VRQ_DirectoryExists((here_ + "/a/b/c").c_str(), true));
    EXPECT_EQ(VRQ_ForceDirectories(target.c_str()), 1);
    // The path is resolved before anything is made, so rel/x never appears on the way to rel/y.
    EXPECT_EQ(VRQ_ForceDirectories("rel/x/../y"), 1);
    EXPECT_TRUE(VRQ_DirectoryExists("rel/y", true));
    EXPECT_FALSE(VRQ_DirectoryExists("rel/x", true));
    EXPECT_EQ(VRQ_ForceDirectoriesW(u"宽/目录"), 1);
    EXPECT_TRUE(VRQ_DirectoryExists("宽/目录", true));
    EXPECT_EQ(VRQ_ForceDirectories("/"), 1);
    EXPECT_EQ(VRQ_ForceDirectories(""), 0);
    EXPECT_EQ(VRQ_ForceDirectories(nullptr), 0);
    // Under a file nothing can be made.
    dir_.Write("file", "x");
    EXPECT_EQ(VRQ_ForceDirectories((here_ + "/file/sub").c_str()), 0);
    // A path far beyond what the system takes fails without harm.
    std::string deep;
    // 5000 segments of two bytes make 10,000 bytes, more than the 4096 of PATH_MAX on Linux.
    for (int i = 0; i < 5000; ++i) deep += "d/";
    EXPECT_EQ(VRQ_ForceDirectories(deep.c_str()), 0);
}

TEST_F(InDirectory, AGoneCurrentDirectoryExpandsNothing) {
    ASSERT_TRUE(VRQ_CreateDir("gone"));
    ASSERT_EQ(::chdir("gone"), 0);
    // Needs the absolute path: from inside the directory, a relative "gone" would mean gone/gone.
    ASSERT_TRUE(VRQ_RemoveDir((here_ + "/gone").c_str()));
    EXPECT_EQ(ExpandFileName("x"), "");
    EXPECT_EQ(ExpandFileName("/abs/x"), "/abs/x");
    // Nothing is made at the root in place of the lost directory.
    const std::string probe = "pyvrq-gone-cwd-" + std::to_string(::getpid());
    // If the failed lookup were taken as an empty prefix, this would become "/" + probe + "/y" and
    // succeed for root.
    EXPECT_EQ(VRQ_ForceDirectories((probe + "/y").c_str()), 0);
    const bool madeAtRoot = VRQ_DirectoryExists(("/" + probe).c_str(), false);
    EXPECT_FALSE(madeAtRoot);
    if (madeAtRoot) {
        VRQ_RemoveDir(("/" + probe + "/y").c_str());
        VRQ_RemoveDir(("/" + probe).c_str());
    }
}

TEST_F(InDirectory, ForcesTheDirectoriesOfFiles) {
    std::string name = "report.csv";
    EXPECT_EQ(VRQ_ForceDirectoriesForFile(name.data()), 1);
    std::string rooted = "/report.csv";
    EXPECT_EQ(VRQ_ForceDirectoriesForFile(rooted.data()), 1);
    // Neither a bare file name nor a file at the root has a directory to make, so both calls
    // succeed and leave nothing behind.
    EXPECT_TRUE(std::filesystem::is_empty(here_));
    std::string backslashed = "out\\day\\f.txt";
    EXPECT_EQ(VRQ_ForceDirectoriesForFile(backslashed.data()), 1);
    EXPECT_TRUE(VRQ_DirectoryExists("out\\day", true));
    std::string slashed = "x/y/f.txt";
    EXPECT_EQ(VRQ_ForceDirectoriesForFile(slashed.data()), 1);
    EXPECT_TRUE(VRQ_DirectoryExists("x/y", true));
    EXPECT_EQ(VRQ_ForceDirectoriesForFileW(u"w\\v/f.txt"), 1);
    EXPECT_TRUE(VRQ_DirectoryExists("w\\v", true));
    // An empty file name succeeds, while VRQ_ForceDirectories refuses an empty directory name.
    EXPECT_EQ(VRQ_ForceDirectoriesForFileW(u""), 1);
    EXPECT_EQ(VRQ_ForceDirectoriesForFileW(u"/f"), 1);
}

}  // namespace
