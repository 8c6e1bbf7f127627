// The profile functions on real files: buffer rules, lists, writes that
// create, keep or refuse files, changes made behind the cache's back, and
// many threads on several files at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "services/ini/ini_file.h"
#include "services/private_profile.h"
#include "tests/text/temp_dir.h"

namespace {

// Takes the length explicitly, so NULs inside the buffer are kept and compared.
std::string Buffer(const char* data, u32 n) { return std::string(data, n); }

TEST(PrivateProfile, StringCopiesLikeStrncpy) {
    TempDir dir;
    const std::string file = dir.Write("a.ini", "[s]\nk=12345678\n");
    char out[12];
    // The filler shows which bytes a call leaves alone.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(GetPrivateProfileString("s", "k", "d", out, 8, file.c_str()), 8u);
    EXPECT_EQ(Buffer(out, 9), "12345678x");  // exactly size bytes: no NUL
    std::memset(out, 'x', sizeof out);
    // Eight characters and three NULs fill the 11 bytes given; the twelfth keeps its filler.
    EXPECT_EQ(GetPrivateProfileString("s", "k", "d", out, 11, file.c_str()), 8u);
    EXPECT_EQ(Buffer(out, 12), std::string("12345678\0\0\0x", 12));  // NUL-padded
    // A null default counts as the empty text.
    EXPECT_EQ(GetPrivateProfileString("s", "missing", nullptr, out, 11, file.c_str()), 0u);
    EXPECT_STREQ(out, "");
    // A null section or a null file name yields the default, and the result is the default's
    // length.
    EXPECT_EQ(GetPrivateProfileString(nullptr, "k", "dflt", out, 11, file.c_str()), 4u);
    EXPECT_STREQ(out, "dflt");
    EXPECT_EQ(GetPrivateProfileString("s", "k", "dflt", out, 11, nullptr), 4u);
}

TEST(PrivateProfile, IntReadsTwentyCharacters) {
    TempDir dir;
    const std::string file = dir.Write("a.ini", "[s]\nlong=0000000000000000000123456\nw=abc\nsp=  -42x\n");
    // Nineteen zeros, then 123456: the twentieth character is the 1.
    EXPECT_EQ(GetPrivateProfileInt("s", "long", 0, file.c_str()), 1);
    // The default is only for an absent key: a value without digits reads as 0.
    EXPECT_EQ(GetPrivateProfileInt("s", "w", 5, file.c_str()), 0);
    // Leading blanks do not matter and reading stops at the x.
    EXPECT_EQ(GetPrivateProfileInt("s", "sp", 5, file.c_str()), -42);
    EXPECT_EQ(GetPrivateProfileInt("s", "none", 5, file.c_str()), 5);
    // Unlike the integer read, trailing junk makes the whole value unusable here, so the default
    // comes back.
    EXPECT_EQ(GetPrivateProfileDouble("s", "sp", 1.5, file.c_str()), 1.5);
    EXPECT_EQ(GetPrivateProfileDouble("s", "none", 1.5, file.c_str()), 1.5);
}

TEST(PrivateProfile, SectionListsFitWholeLines) {
    TempDir dir;
    // Three key lines of 10 bytes each, with junk between.
    const std::string file = dir.Write("a.ini", "[s]\nk1=6789012\n; c\nk2=6789012\n\nk3=6789012\n[t]\n");
    struct Case {
        u32 size;
        u32 result;
        std::string bytes;
    };
    // Each line takes 10 characters and its NUL, so two take 22 bytes. The explicit length keeps
    // the inner NULs.
    const std::string two = std::string("k1=6789012\0k2=6789012\0", 22);
    // Size 23 holds two lines and the closing NUL; 22 holds the lines but drops the closing NUL;
    // 11 holds one line. At 10 not even one line fits, and a line is never cut, so only a single
    // NUL is written.
    for (const Case& c : {Case{23, 23, two + '\0'}, Case{22, 22, two}, Case{11, 11, std::string("k1=6789012\0", 11)},
                          Case{10, 1, std::string(1, '\0')}}) {
        // One byte more than the size passed on, to catch a write past the end.
        std::vector<char> out(c.size + 1, 'x');
        EXPECT_EQ(GetPrivateProfileSection("s", out.data(), c.size, file.c_str()), c.result) << c.size;
        EXPECT_EQ(std::string(out.data(), c.bytes.size()), c.bytes) << c.size;
        EXPECT_EQ(out[c.size], 'x') << c.size;
    }
    char out[1024];
    // A missing section and one without keys look the same to the caller: a single NUL and the
    // result 1.
    EXPECT_EQ(GetPrivateProfileSection("missing", out, sizeof out, file.c_str()), 1u);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(GetPrivateProfileSection("t", out, sizeof out, file.c_str()), 1u);
}

TEST(PrivateProfile, SectionNamesFoldedInByteOrder) {
    TempDir dir;
    const std::string file = dir.Write("a.ini", "[b]\n[A]\nx=1\n[a]\n[]\n");
    char out[64];
    const u32 n = GetPrivateProfileSectionNames(out, sizeof out, file.c_str());
    // Names come back in upper case, so [A] and [a] merge into one. The first NUL is the empty
    // name of [], which sorts first; the last one closes the list.
    EXPECT_EQ(Buffer(out, n), std::string("\0A\0B\0\0", 6));
}

TEST(PrivateProfile, WritesCreateAndRefuse) {
    TempDir dir;
    const std::string file = dir.File("new.ini");
    EXPECT_TRUE(WritePrivateProfileString("Sec", "Key", "v", file.c_str()));
    EXPECT_EQ(TempDir::Read(file), "[Sec]\nKey=v\n");
    // The section is found whatever its case and keeps its spelling in the file; the new key goes
    // in front of the existing ones.
    EXPECT_TRUE(WritePrivateProfileInt("sec", "n", -3, file.c_str()));
    EXPECT_EQ(TempDir::Read(file), "[Sec]\nn=-3\nKey=v\n");
    // A missing file is created, but missing directories are not.
    EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", dir.File("no/such/dir/x.ini").c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir.File("no")));
    // A line break in the value would split the entry in two, so the write is refused and the file
    // stays as it was.
    EXPECT_FALSE(WritePrivateProfileString("s", "k", "a\nb", file.c_str()));
    EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", nullptr));
    EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", ""));
    EXPECT_EQ(TempDir::Read(file), "[Sec]\nn=-3\nKey=v\n");
    EXPECT_EQ(GetPrivateProfileBOM(), 0);
}

TEST(PrivateProfile, RewriteKeepsModeAndSymlink) {
    TempDir dir;
    const std::string real = dir.Write("real.ini", "[s]\nk=1\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const std::string link = dir.File("link.ini");
    ASSERT_EQ(::symlink("real.ini", link.c_str()), 0);
    // The write goes through the link to its target. Replacing the link itself would leave
    // real.ini with the old value.
    EXPECT_TRUE(WritePrivateProfileString("s", "k", "2", link.c_str()));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::Read(real), "[s]\nk=2\n");
    struct stat st;
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Only the file and the link remain: no temporary or lock file is left
    // behind.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Dir())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link.ini", "real.ini"}));
}

TEST(PrivateProfile, UnreadableFileIsNeverOverwritten) {
    TempDir dir;
    char out[8];
    // Larger than the cap: reads give defaults, writes are refused.
    const std::string big = dir.Write("big.ini", "[s]\nk=1\n" + std::string(100, ';') + "\n");
    // The cap is shared by the whole process, so it is saved here and put back before the later
    // checks.
    const std::uint64_t cap = CIniFile::MaxFileBytes();
    // The file has 109 bytes, which is over this cap.
    CIniFile::SetMaxFileBytes(64);
    EXPECT_EQ(GetPrivateProfileString("s", "k", "d", out, sizeof out, big.c_str()), 1u);
    // Writing from a document that could not be read would lose the existing keys, so the write
    // must fail.
    EXPECT_FALSE(WritePrivateProfileString("s", "other", "2", big.c_str()));
    CIniFile::SetMaxFileBytes(cap);
    EXPECT_EQ(TempDir::Read(big), "[s]\nk=1\n" + std::string(100, ';') + "\n");
    EXPECT_TRUE(WritePrivateProfileString("s", "other", "2", big.c_str()));
    EXPECT_EQ(GetPrivateProfileString("s", "k", "d", out, sizeof out, big.c_str()), 1u);
    EXPECT_STREQ(out, "1");

    if (::geteuid() == 0) return;  // root reads every file
    const std::string file = dir.Write("locked.ini", "[s]\nk=1\n");
    // Write permission without read permission: the file could be overwritten, but its contents
    // cannot be known.
    ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
    EXPECT_EQ(GetPrivateProfileString("s", "k", "d", out, sizeof out, file.c_str()), 1u);
    EXPECT_FALSE(WritePrivateProfileString("s", "other", "2", file.c_str()));
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(TempDir::Read(file), "[s]\nk=1\n");
    EXPECT_EQ(GetPrivateProfileString("s", "k", "d", out, sizeof out, file.c_str()), 1u);
    EXPECT_STREQ(out, "1");
}

TEST(PrivateProfile, SeesChangesMadeBehindItsBack) {
    TempDir dir;
    const std::string file = dir.Write("a.ini", "[s]\nk=1\n");
    char out[16];
    GetPrivateProfileString("s", "k", "", out, sizeof out, file.c_str());
    EXPECT_STREQ(out, "1");
    // Same size, and likely the same modification time: the new inode of a
    // renamed file still shows the change.
    const std::string other = dir.Write("b.tmp", "[s]\nk=2\n");
    ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);
    GetPrivateProfileString("s", "k", "", out, sizeof out, file.c_str());
    EXPECT_STREQ(out, "2");
    std::filesystem::remove(file);
    // The cached document must not outlive its file; 4 is the length of the default.
    EXPECT_EQ(GetPrivateProfileString("s", "k", "gone", out, sizeof out, file.c_str()), 4u);
    // A write after the file vanished starts from the empty document.
    EXPECT_TRUE(WritePrivateProfileString("t", "x", "1", file.c_str()));
    // The old section [s] does not come back from the cache.
    EXPECT_EQ(TempDir::Read(file), "[t]\nx=1\n");
}

// Eight threads share three files, for example threads 0, 3 and 6 on f0.ini. Each write changes a
// whole document, so two writers that overlapped without a lock could drop each other's keys.
TEST(PrivateProfile, ThreadsOnSeveralFilesLoseNothing) {
    TempDir dir;
    constexpr int kThreads = 8, kKeys = 25;
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while the threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string file = dir.File("f" + std::to_string(t % 3) + ".ini");
            char out[32];
            for (int k = 0; k < kKeys; ++k) {
                // Keys are unique to their thread and serve as their own values, so a lost or
                // mixed-up entry shows.
                const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
                WritePrivateProfileString("s", key.c_str(), key.c_str(), file.c_str());
                GetPrivateProfileString("s", key.c_str(), "", out, sizeof out, file.c_str());
            }
        });
    for (auto& th : threads) th.join();
    // Checked only after all writers have ended, when every key of each thread must still be
    // there.
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k) {
            const std::string file = dir.File("f" + std::to_string(t % 3) + ".ini");
            const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
            char out[32];
            GetPrivateProfileString("s", key.c_str(), "", out, sizeof out, file.c_str());
            EXPECT_EQ(std::string(out), key);
        }
}

}  // namespace
