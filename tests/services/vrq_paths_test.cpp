/*
 * Checks path lookup, directory creation, the file writers and the log formatter against the real
 * file system and the running process. Expected paths are worked out separately, from
 * /proc/self/exe or dladdr, and cut down by DirOf. Tests that can name a base directory work
 * inside a PathsTempDir, while the dump and log tests write below the program's own directory and
 * read the result there. The formatter tests go through the local Format, which fixes the time so
 * that whole strings can be compared.
 */
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/private_profile.h"
#include "services/vrq.h"
#include "services/vrq_log_format.h"
#include "services/vrq_os.h"

namespace {

namespace fs = std::filesystem;

// A private directory that is removed when the scope ends.
class PathsTempDir {
public:
    PathsTempDir() {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vrq-paths-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~PathsTempDir() {
        // With an error_code a failed removal is ignored; an exception leaving a destructor would
        // end the test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    // The name must be relative: joining an absolute one, such as "/x", would drop the temporary
    // directory and give "/x" itself.
    fs::path operator/(const std::string& name) const { return fs::path(path_) / name; }

private:
    std::string path_;
};

// Reads raw bytes, so NULs and line ends compare exactly. A file that can't be opened gives an
// empty string, just as an empty file does.
std::string PathsFileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file must contain a '/'. For "/opt/bin/x" the last one is at 8, so the result is "/opt/bin/"
// with slash set and "/opt/bin" without.
std::string DirOf(const std::string& file, bool slash) {
    const std::size_t at = file.rfind('/');
    return file.substr(0, slash ? at + 1 : at);
}

TEST(VrqPaths, HomesByKind) {
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(std::string(VRQ::get_path()), DirOf(exe, false));
    EXPECT_EQ(std::string(VRQ::get_path2()), DirOf(exe, true));
    // This test program holds the services itself: the module is the program.
    EXPECT_EQ(std::string(VRQ::get_modulepath()), DirOf(exe, true));
    EXPECT_EQ(VRQ::GetHomePath(0), VRQ::get_path2());
    EXPECT_EQ(VRQ::GetHomePath(2), VRQ::get_modulepath());
    EXPECT_EQ(std::string(VRQ::GetHomePath(3)), VRQ_OS::data_dir_copy());
    // 7 has no home of its own and is expected to fall back to that of 1.
    EXPECT_EQ(VRQ::GetHomePath(7), VRQ::GetHomePath(1));
    EXPECT_EQ(VRQ::GetHomePath(1), VRQ::get_apppath());
    EXPECT_EQ(VRQ::GetIniPath(2, "x.ini"), VRQ::GetHomePath(2));
    EXPECT_EQ(VRQ::GetConfigHome(0), VRQ::GetUserProfileHomeInstance(0));
    EXPECT_EQ(VRQ::GetUserProfileHome(), VRQ::get_apppath());
    // The same pointer on every call: each path is published once.
    EXPECT_EQ(VRQ::get_path2(), VRQ::get_path2());
    if (!fs::exists(DirOf(exe, true) + "plugin/")) {
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
        // addresses.
        EXPECT_STREQ(VRQ::get_apppath(), VRQ::get_modulepath());
    }
}

TEST(VrqPaths, ConcurrentFirstUsesPublishOneCopy) {
    // The threadsafe style runs the test program anew for the death test. A plain fork would
    // inherit paths that earlier tests had already computed, and the race for the first use would
    // not happen.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, where no path was computed yet.
    EXPECT_EXIT(
        {
            constexpr int kThreads = 8;
            std::vector<const char*> seen(kThreads * 2);
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i) {
                // Each thread writes two slots of its own, so the vector needs no lock: thread 3
                // fills 6 and 7. The index is captured by value because the loop goes on changing
                // it.
                threads.emplace_back([&seen, i] {
                    seen[i * 2] = VRQ::get_apppath();
                    seen[i * 2 + 1] = VRQ::get_path2();
                });
            }
            for (std::thread& thread : threads) thread.join();
            for (int i = 0; i < kThreads; ++i) {
                // Pointers are compared, not texts, so two equal copies at different addresses
                // also end with exit code 1.
                if (seen[i * 2] != seen[0] || seen[i * 2 + 1] != seen[1]) std::exit(1);
            }
            std::exit(seen[1] == VRQ::get_path2() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(VrqPaths, DirectoryOfAnAddress) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&dlopen), &info), 0);
    // The returned text belongs to the caller, who releases it with std::free.
    char* libc = vr::getmodulepathbyhandle(reinterpret_cast<void*>(&dlopen), false);
    EXPECT_EQ(std::string(libc), DirOf(info.dli_fname, false));
    std::free(libc);
    // A null address stands for the program itself.
    char* program = vr::getmodulepathbyhandle(nullptr, true);
    EXPECT_EQ(std::string(program), VRQ::get_path2());
    std::free(program);
}

TEST(VrqPaths, DirectoriesAreCreatedComponentByComponent) {
    PathsTempDir dir;
    VRQ::CreateDirs((dir.path() + "/a/").c_str(), "b/c");
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    // With a null base the second argument is the whole path.
    VRQ::CreateDirs(nullptr, (dir.path() + "/x/y").c_str());
    EXPECT_TRUE(fs::is_directory(dir / "x/y"));
    // Just the part before the last '/' becomes directories; the file name itself must not be
    // created, neither as a file nor as a directory.
    VRQ::CreateFileDirs((dir.path() + "/base").c_str(), "p/q/file.txt");
    EXPECT_TRUE(fs::is_directory(dir / "base/p/q"));
    EXPECT_FALSE(fs::exists(dir / "base/p/q/file.txt"));
    VRQ::CreateFileDirs(dir.path().c_str(), "/lead");  // no '/' after the first byte
    EXPECT_EQ(VRQ::DirIsExists((dir.path() + "/base/p").c_str()), 1);
    EXPECT_EQ(VRQ::DirIsExists((dir.path() + "/none").c_str()), 0);
    EXPECT_EQ(VRQ::DirIsExists(nullptr), 0);
    // A component that is a plain file stops nothing and breaks nothing.
    std::ofstream(dir / "plain") << "x";
    VRQ::CreateDirs(dir.path().c_str(), "plain/sub");
    EXPECT_FALSE(fs::exists(dir / "plain/sub"));
}

TEST(VrqWriters, NewFilesStepToTheNextFreeNumber) {
    PathsTempDir dir;
    // The flag asks for a new file: a taken name gets ".1", then ".2". Without it, as in the last
    // call, the text is appended to the plain name.
    VRQ::writefile("first", "sub", "out.txt", true, dir.path().c_str());
    VRQ::writefile("second", "sub", "out.txt", true, dir.path().c_str());
    VRQ::writefile("third", "sub", "out.txt", true, dir.path().c_str());
    EXPECT_EQ(PathsFileText(dir / "sub/out.txt"), "first");
    EXPECT_EQ(PathsFileText(dir / "sub/out.txt.1"), "second");
    EXPECT_EQ(PathsFileText(dir / "sub/out.txt.2"), "third");
    VRQ::writefile("+more", "sub", "out.txt", false, dir.path().c_str());
    EXPECT_EQ(PathsFileText(dir / "sub/out.txt"), "first+more");
}

TEST(VrqWriters, ConcurrentNewFilesNeverShareAName) {
    PathsTempDir dir;
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const std::string text = "writer " + std::to_string(i);
            VRQ::writefile(text.c_str(), "n", "f", true, dir.path().c_str());
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<std::string> texts;
    for (const auto& entry : fs::directory_iterator(dir / "n")) texts.insert(PathsFileText(entry.path()));
    // Had two writers shared a name, their texts would be joined or one lost, and the set would
    // hold fewer than eight whole texts.
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kThreads));
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(texts.count("writer " + std::to_string(i)), 1u);
}

TEST(VrqWriters, APathTooLongIsRefusedNotCut) {
    PathsTempDir dir;
    const std::string name(300, 'n');  // longer than a file name may be
    // The long name is tried first as a directory component, then as the file name itself.
    VRQ::writefile("text", "sub", (name + "/" + name).c_str(), false, dir.path().c_str());
    VRQ::writefile("text", "sub", name.c_str(), true, dir.path().c_str());
    // Nothing was written under a shorter name.
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

TEST(VrqWriters, DumpsReplaceTheirFile) {
    const std::string name = "vrq-dump-test-" + std::to_string(getpid()) + "/d/dump.bin";
    // The length is given because the text holds a NUL, at which a plain literal would end.
    const std::string binary("a\0\xff\r\n", 5);
    // The first dump has 18 bytes and the second 5, so a file that was overwritten but not emptied
    // would show 13 old bytes at its end.
    VRQ::log3(name.c_str(), "longer old content", 18);
    VRQ::log3(name.c_str(), binary.data(), binary.size());
    const fs::path top = fs::path(VRQ::get_path2()) / ("vrq-dump-test-" + std::to_string(getpid()));
    EXPECT_EQ(PathsFileText(fs::path(VRQ::get_path2()) / name), binary);
    std::error_code ec;
    fs::remove_all(top, ec);
}

TEST(VrqWriters, TheProgramLogGetsTheFormattedMessage) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[48];
    // tm_year counts from 1900 and tm_mon from 0, so 124, 0 and 5 give "log/20240105.txt".
    std::snprintf(name, sizeof name, "log/%04d%02d%02d.txt", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const std::string marker = "vrq-log-test-" + std::to_string(getpid());
    testing::internal::CaptureStdout();
    // %D prints the time and takes no argument, so %s gets the marker and %d gets 5, while %n
    // stays in the text as written.
    VRQ::log("%D %s n=%d %n\n", marker.c_str(), 5);
    VRQ::log("");  // an empty message writes nothing
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::regex line("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " + marker + " n=5 %n\n");
    // regex_match has to cover the whole output, which also shows that the empty message printed
    // nothing.
    EXPECT_TRUE(std::regex_match(printed, line)) << printed;
    const std::string text = PathsFileText(fs::path(VRQ::get_path2()) / name);
    // The day's file may already hold other lines, so the message is searched for rather than
    // compared with the whole file.
    EXPECT_NE(text.find(printed), std::string::npos);
}

// Formats at the fixed time 2024-01-05 09:30:07. The arguments are read inside the inner call, so
// va_end may come only after it.
std::string Format(const char* format, ...) {
    std::tm local{};
    local.tm_year = 124;
    local.tm_mon = 0;
    local.tm_mday = 5;
    local.tm_hour = 9;
    local.tm_min = 30;
    local.tm_sec = 7;
    va_list args;
    va_start(args, format);
    std::string text = vrq_log_format::Format(format, local, args);
    va_end(args);
    return text;
}

TEST(VrqLogFormat, ArgumentsAreReadAtTheirRealWidth) {
    EXPECT_EQ(Format("%D n=%d", 5), "2024-01-05 09:30:07 n=5");
    // 300 does not fit the char that %hhd asks for: 300 - 256 leaves 44. The other values are the
    // limits of 64-bit types, so an argument read too narrow would show.
    EXPECT_EQ(Format("%ld|%lld|%zu|%hhd|%llx", LONG_MAX, LLONG_MIN, std::size_t{SIZE_MAX}, 300, 0xabcULL),
              "9223372036854775807|-9223372036854775808|18446744073709551615|44|abc");
    EXPECT_EQ(Format("%5.2f|%-4s|%c|%Lg|%e", 3.14159, "ab", 'Z', 1.5L, 1e10), " 3.14|ab  |Z|1.5|1.000000e+10");
    // The cast matters: a variadic call needs a pointer of the type that %s reads.
    EXPECT_EQ(Format("100%% %s", static_cast<const char*>(nullptr)), "100% (null)");
}

// In most cases a refused spec is followed by %d with a single argument. If the refused spec had
// consumed it, %d would not print that number.
TEST(VrqLogFormat, UnsafeSpecsStayTextAndTakeNoArgument) {
    int target = 0;
    // "%n" never writes through an argument; the next spec gets it.
    EXPECT_EQ(Format("%nd|%d", 7), "%nd|7");
    EXPECT_EQ(Format("%n", &target), "%n");
    EXPECT_EQ(target, 0);
    EXPECT_EQ(Format("%*d|%d", 3), "%*d|3");
    EXPECT_EQ(Format("%p|%d", 4), "%p|4");
    EXPECT_EQ(Format("%99999d|%d", 4), "%99999d|4");
    EXPECT_EQ(Format("%ls|%d", 4), "%ls|4");
    // A format ending inside a spec ends the message there.
    EXPECT_EQ(Format("abc%"), "abc");
    EXPECT_EQ(Format("abc%-5l"), "abc");
}

}  // namespace
