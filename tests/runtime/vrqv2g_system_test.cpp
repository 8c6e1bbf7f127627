/*
 * Checks Windows-style calls as they behave on Linux: case folding, tick counts, sleeping, local
 * time, path search, file moves and the CFile class. The file tests work in a fresh directory that
 * the fixture makes before and removes after each one. The tick count is shared by the whole
 * process through globaltickcount64, so a test that pushes it ahead must set it back before it
 * ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "runtime/vrqv2g.h"

namespace {

using namespace vrqv2g;

// A private directory under the system's temporary directory.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vrqv2g_test_XXXXXX";
        // mkdtemp writes the final name over the X's, so the template must be a writable array. If
        // this fails, the test body does not run.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form does not throw, and its result is ignored, so a failed cleanup does
        // not fail the test.
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    static void WriteFile(const std::string& path, const std::string& bytes) {
        FILE* f = std::fopen(path.c_str(), "wb");
        // ASSERT only returns from this helper; the calling test goes on and fails later at its
        // own checks.
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string dir_;
};

TEST(Strupr, FoldsOnlyAsciiLetters) {
    // An array, since the folding is done in place. The last two bytes lie above 0x7F and must
    // pass through both calls unchanged.
    char text[] = "abcXYZ09-\xC4\xE3";
    EXPECT_EQ(strupr(text), text);
    EXPECT_STREQ(text, "ABCXYZ09-\xC4\xE3");
    EXPECT_STREQ(strlwr(text), "abcxyz09-\xC4\xE3");
}

TEST(TickCount, NeverGoesBackwards) {
    const std::uint64_t a = GetTickCount64();
    const std::uint64_t b = GetTickCount();
    EXPECT_LE(a, b);
    EXPECT_GT(a, 1600000000000u);  // milliseconds since 1970

    // A count handed out earlier that lies ahead of the clock (the clock was
    // set back) is what every caller gets until the clock catches up.
    const std::uint64_t ahead = GetTickCount64() + 3600000u;
    globaltickcount64.store(ahead);
    EXPECT_EQ(GetTickCount64(), ahead);
    EXPECT_EQ(GetTickCount(), ahead);
    // Without this, later tests in the process would see a count that stands still, and the Sleep
    // test would measure 0 ms.
    globaltickcount64.store(0);
    EXPECT_LT(GetTickCount64(), ahead);
}

TEST(TickCount, ManyThreadsNeverSeeTheSharedCountStepBack) {
    globaltickcount64.store(0);
    std::atomic<bool> backwards{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            std::uint64_t last = 0;
            for (int i = 0; i < 20000; ++i) {
                const std::uint64_t now = GetTickCount64();
                const std::uint64_t stored = globaltickcount64.load();
                // Two rules are checked: a thread's own readings do not fall, and a value is in
                // the shared count before it is returned. The flag is only ever set to true, so
                // one breach in any thread sticks.
                if (now < last || stored < now) backwards = true;
                last = now;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(backwards.load());
}

TEST(Sleep, WaitsAtLeastTheTime) {
    const std::uint64_t before = GetTickCount64();
    Sleep(0);
    Sleep(-3);
    Sleep(20);
    EXPECT_GE(GetTickCount64() - before, 19u);
}

TEST(LocalTime, DayOfWeekCountsFromSaturday) {
    struct Case {
        int tmWday;
        int systemDay;
        int ctimeDay;
    };
    // tm_wday counts from Sunday = 0.
    const Case cases[] = {{6, 0, 7}, {0, 1, 1}, {1, 2, 2}, {5, 6, 6}};
    for (const Case& c : cases) {
        std::tm tm{};
        // tm_year counts from 1900 and tm_mon from 0, so this is 29 February 2024. That was a
        // Thursday, tm_wday 4, which no case uses: a conversion that worked the weekday out from
        // the date would fail.
        tm.tm_year = 124;
        tm.tm_mon = 1;
        tm.tm_mday = 29;
        tm.tm_hour = 23;
        tm.tm_min = 58;
        tm.tm_sec = 7;
        tm.tm_wday = c.tmWday;
        SYSTEMTIME st{};
        st.wMilliseconds = 123;
        SystemTimeFromTm(tm, &st);
        EXPECT_EQ(st.wDayOfWeek, c.systemDay);
        EXPECT_EQ(st.wYear, 2024);
        EXPECT_EQ(st.wMonth, 2);
        EXPECT_EQ(st.wDay, 29);
        EXPECT_EQ(st.wHour, 23);
        EXPECT_EQ(st.wMinute, 58);
        EXPECT_EQ(st.wSecond, 7);
        EXPECT_EQ(st.wMilliseconds, 123);  // left as it was

        const CTime t(tm);
        EXPECT_EQ(t.GetDayOfWeek(), c.ctimeDay);
        EXPECT_EQ(t.GetYear(), 2024);
        EXPECT_EQ(t.GetMonth(), 2);
        EXPECT_EQ(t.GetDay(), 29);
    }

    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2024);
    EXPECT_GE(now.wMonth, 1);
    EXPECT_LE(now.wMonth, 12);
    EXPECT_LE(now.wDayOfWeek, 6);
    EXPECT_GE(CTime::GetTickCount().GetYear(), 2024);
}

TEST(LocalTime, TextForms) {
    char buf[128];
    // The return value is the length of the text: 8 for a time such as 23:58:07, 10 for a date
    // such as 2024/02/29.
    ASSERT_EQ(_strtime(buf), 8);
    EXPECT_EQ(buf[2], ':');
    EXPECT_EQ(buf[5], ':');
    ASSERT_EQ(_strdate(buf), 10);
    EXPECT_EQ(buf[4], '/');
    EXPECT_EQ(buf[7], '/');
    EXPECT_EQ(SwitchToThread(), 0);
}

using SearchPathTest = TempDir;

TEST_F(SearchPathTest, JoinsDirectoryNameAndExtension) {
    WriteFile(Path("x.txt"), "1");
    // A trailing slash on the directory must not double the separator.
    for (const std::string& dir : {dir_, dir_ + "/"}) {
        char buffer[600];
        char* filePart = nullptr;
        EXPECT_TRUE(SearchPath(dir.c_str(), "x", ".txt", sizeof buffer, buffer, &filePart));
        EXPECT_EQ(std::string(buffer), Path("x.txt"));
        // The file part points at the extension, not at the start of the name.
        EXPECT_STREQ(filePart, ".txt");
    }
    char buffer[600];
    // The path is joined before the file is looked for, so a miss still fills the buffer.
    EXPECT_FALSE(SearchPath(dir_.c_str(), "y", ".txt", sizeof buffer, buffer, nullptr));
    EXPECT_EQ(std::string(buffer), Path("y.txt"));
    // With no directory the name is used as a path by itself, and with no buffer the call only
    // tells whether the file exists.
    EXPECT_TRUE(SearchPath(nullptr, Path("x").c_str(), ".txt", 0, nullptr, nullptr));

    // A short buffer gets the first bufLen bytes and no NUL.
    char small[5];
    std::memset(small, '#', sizeof small);
    // The result is not checked, since whether /tmp/x.txt exists depends on the machine.
    SearchPath("/tmp", "x", ".txt", 4, small, nullptr);
    EXPECT_EQ(std::string(small, 5), "/tmp#");

    // A joined path of 512 bytes or more is refused without a write.
    const std::string longName(600, 'n');
    char untouched[4] = "abc";
    // 4 + 1 + 600 + 4 makes 609 bytes, past the limit.
    EXPECT_FALSE(SearchPath("/tmp", longName.c_str(), ".txt", sizeof untouched, untouched, nullptr));
    EXPECT_STREQ(untouched, "abc");
}

using FileServices = TempDir;

TEST_F(FileServices, SizeDeleteAndMove) {
    const std::string a = Path("a.bin");
    WriteFile(a, std::string(1234, 'x'));
    EXPECT_EQ(GetFileSize(a.c_str()), 1234u);
    // The largest value marks a failure, which keeps a missing file apart from an empty one of
    // size 0.
    EXPECT_EQ(GetFileSize(Path("none").c_str()), UINT64_MAX);
    // Widening byte by byte is right only for ASCII, which this path is.
    const std::u16string wide(a.begin(), a.end());
    EXPECT_EQ(GetFileSize(wide.c_str()), 1234u);

    const std::string b = Path("b.bin");
    EXPECT_EQ(MoveFile(a.c_str(), b.c_str()), 1);
    // The first move took the source away, hence ENOENT.
    EXPECT_EQ(MoveFile(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(GetLastError(), ENOENT);
    EXPECT_EQ(MoveFileEx(b.c_str(), a.c_str(), 0), 1);
    EXPECT_EQ(MoveFileEx(b.c_str(), a.c_str(), 0), 0);
    EXPECT_EQ(DeleteFile(a.c_str()), 1);
    EXPECT_EQ(DeleteFile(a.c_str()), 0);
}

TEST_F(FileServices, MoveFileExCopiesAcrossFileSystems) {
    struct stat here, there;
    // A rename fails with EXDEV only between different devices. The order matters: the device
    // numbers are compared only after both stat calls have filled them in.
    if (stat(dir_.c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const std::string from = Path("move.bin");
    // This file lies outside the fixture's directory, so the process id keeps runs apart and the
    // test deletes it itself.
    const std::string to = "/dev/shm/vrqv2g_move_" + std::to_string(getpid());
    WriteFile(from, "payload");
    WriteFile(to, "an older and longer file");
    EXPECT_EQ(MoveFile(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(GetLastError(), EXDEV);
    EXPECT_EQ(MoveFileEx(from.c_str(), to.c_str(), 0), 1);
    EXPECT_EQ(GetFileSize(from.c_str()), UINT64_MAX);
    // The old target held 24 bytes; 7 shows that nothing of it is left behind the new content.
    EXPECT_EQ(GetFileSize(to.c_str()), 7u);
    EXPECT_EQ(DeleteFile(to.c_str()), 1);
}

TEST_F(FileServices, Utf16FileNameIsReadAsUtf8) {
    const std::string name = Path("\xE4\xB8\xAD.txt");  // 中.txt in UTF-8
    WriteFile(name, "abc");
    std::u16string wide(dir_.begin(), dir_.end());
    wide += u"/\u4E2D.txt";
    EXPECT_EQ(GetFileSize(wide.c_str()), 3u);
}

using CFileTest = TempDir;

TEST_F(CFileTest, ReadWriteSeekAndLength) {
    CFile f;
    EXPECT_EQ(f.Handle(), -1);
    EXPECT_EQ(f.Open(Path("none/x").c_str(), O_RDONLY), 0);
    EXPECT_EQ(f.Handle(), -1);

    const int opened = f.Open(Path("f.bin").c_str(), O_RDWR | O_CREAT);
    ASSERT_NE(opened, 0);
    // Open returns the descriptor plus one, so that descriptor 0 is not taken for the failure
    // value 0.
    EXPECT_EQ(opened, f.Handle() + 1);
    EXPECT_EQ(f.Write("hello world", 11), 11u);
    EXPECT_EQ(f.GetLength(), 11);
    EXPECT_EQ(f.Seek(0, CFile::current), 11);  // GetLength kept the position

    EXPECT_EQ(f.SeekToBegin(), 0);
    EXPECT_EQ(f.Seek(2, CFile::begin), 2);
    EXPECT_EQ(f.Seek(1, CFile::current), 3);
    EXPECT_EQ(f.Seek(1, static_cast<CFile::SeekPosition>(7)), 4);  // any other origin: current
    char buf[8] = {};
    // The seeks went 2, 3, 4, so the read covers bytes 4 to 6 of "hello world". The zeroed buffer
    // supplies the NUL for the comparison.
    EXPECT_EQ(f.Read(buf, 3), 3u);
    EXPECT_STREQ(buf, "o w");
    // Counted from the end: 11 - 5 = 6, wherever the read stopped.
    EXPECT_EQ(f.Seek(-5, CFile::end), 6);
    EXPECT_EQ(f.SeekToEnd(), 11);

    f.SetLength(4);
    EXPECT_EQ(f.GetLength(), 4);
    f.SetLength(100);
    EXPECT_EQ(f.GetLength(), 100);

    EXPECT_THROW(f.Seek(-1, CFile::begin), int);
    f.Close();
    EXPECT_EQ(f.Handle(), -1);
    f.Abort();  // closing twice does nothing
    // Written out because EXPECT_THROW checks only the type, and the thrown value matters here.
    try {
        f.Read(buf, 1);
        FAIL() << "read on a closed file";
    } catch (int e) {
        EXPECT_EQ(e, -1);
    }
    EXPECT_THROW(f.Write("x", 1), int);
    EXPECT_THROW(f.GetLength(), int);
    EXPECT_THROW(f.SetLength(1), int);
}

}  // namespace
