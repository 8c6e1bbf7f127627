/*
 * Tests opening, locking, copying, dating and describing files, and resolving paths, against real
 * files in a TempDir. Locks are examined from a forked second process, because a process does not
 * conflict with its own POSIX record locks. One helper holds a lock until it is destroyed and
 * another reports the lock it sees, so the tests can cover both sides. Several tests also check
 * that a refused call leaves the existing file contents or the directory as they were.
 */
#include "textio/file_functions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/text/temp_dir.h"

namespace {

// The fixed seed gives the same bytes in each run; each draw contributes its low eight bits.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Copies one byte to one unit, so it is right for ASCII paths only.
std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A second process that holds a whole-file write lock on the path until
// the test lets it go.
class LockingChild {
public:
    // Two pipes order the steps: the child reports over ready whether it got the lock, and the
    // parent waits for that byte, so locked() is settled when the constructor returns. The child
    // then blocks on release until the destructor closes the other end.
    explicit LockingChild(const std::string& path) {
        int ready[2], release[2];
        // On this path pid_ stays -1 and locked_ false, so the destructor does nothing and the
        // test sees that no lock is held.
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // The child has to open and lock the file itself, since record locks belong to a
            // process and are not inherited through fork.
            const int fd = ::open(path.c_str(), O_RDWR);
            // Zeroed l_start and l_len with SEEK_SET cover the whole file. F_SETLK fails at once
            // instead of waiting for another holder.
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0) ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            // No byte ever comes: the read returns when the parent closes its end. That works only
            // because the child closed its own copy of the write end above. Ending the process
            // then drops the lock, and _exit skips the test program's exit handlers.
            char c;
            (void)!::read(release[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char ok = 'n';
        // If the child dies before reporting, the read gives 0 because the parent has closed its
        // own write end, and locked_ stays false.
        if (::read(ready[0], &ok, 1) == 1) locked_ = ok == 'y';
        ::close(ready[0]);
    }
    ~LockingChild() {
        // Below, the pipe is closed before the wait; the other way round, parent and child would
        // wait for each other forever. Once waitpid returns the lock is gone.
        if (pid_ <= 0) return;
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

// The lock type another process sees on the file with F_GETLK (F_UNLCK when
// none).
int LockSeenByChild(const std::string& path) {
    // The question needs another process, as F_GETLK never reports locks of the caller itself.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct flock lock {};
        // Asking for a read lock reveals only locks that conflict with one, so a shared lock held
        // by someone else would show as F_UNLCK.
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        // 100 is kept apart from the lock types, which also travel back as the exit status; a
        // child that did not exit normally gives -1.
        if (fd < 0 || ::fcntl(fd, F_GETLK, &lock) != 0) ::_exit(100);
        ::_exit(lock.l_type);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileOpen, ModesAndRefusals) {
    TempDir dir;
    const std::string f = dir.Write("f", "hello");
    struct Case {
        const char* what;
        std::string path;
        std::uint32_t mode;
        bool opens;
    } cases[] = {
        {"read", f, 0x00, true},
        {"read-write exclusive", f, 0x12, true},
        {"access 3", f, 0x03, false},
        {"sharing above 0x30", f, 0x40, false},
        {"missing", dir.File("missing"), 0x00, false},
        {"null", "", 0x00, false},
    };
    for (const auto& c : cases) {
        // An empty path in the table stands for a null pointer.
        const int fd = VRQ_FileOpen(c.path.empty() ? nullptr : c.path.c_str(), c.mode);
        EXPECT_EQ(fd >= 0, c.opens) << c.what;
        if (fd >= 0) VRQ_FileClose(fd);
    }
}

TEST(FileOpen, ExclusiveOpenHoldsALockOthersSee) {
    TempDir dir;
    const std::string f = dir.Write("f", "hello");
    // 0x12 joins access 2, read and write, with 0x10, exclusive sharing.
    const int fd = VRQ_FileOpen(f.c_str(), 0x12);
    ASSERT_GE(fd, 0);
    // Looking from a child also protects the lock: if this process opened and closed the file once
    // more, POSIX would drop its locks on it.
    EXPECT_EQ(LockSeenByChild(f), F_WRLCK);
    char buf[8];
    EXPECT_EQ(VRQ_FileRead(fd, buf, 5), 5);
    EXPECT_EQ(VRQ_FileWrite(fd, "!", 1), 1);
    VRQ_FileClose(fd);
    EXPECT_EQ(LockSeenByChild(f), F_UNLCK);
    // A file another process holds locked cannot be opened exclusively.
    LockingChild child(f);
    ASSERT_TRUE(child.locked());
    EXPECT_EQ(VRQ_FileOpen(f.c_str(), 0x12), -1);
    // Without the sharing bits the open succeeds in spite of the other lock, because such locks
    // are advisory.
    const int shared = VRQ_FileOpen(f.c_str(), 0x02);
    EXPECT_GE(shared, 0);
    VRQ_FileClose(shared);
}

TEST(FileCreate, TruncatesOnlyOnceLocked) {
    TempDir dir;
    const std::string f = dir.Write("f", "keep me");
    {
        // The inner scope ends the child, and with it the lock, before the create is tried again
        // below.
        LockingChild child(f);
        ASSERT_TRUE(child.locked());
        EXPECT_EQ(VRQ_FileCreate(f.c_str()), -1);
        // A create that truncated while opening would have emptied the file before the lock was
        // refused.
        EXPECT_EQ(TempDir::Read(f), "keep me");
    }
    const int fd = VRQ_FileCreate(f.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(LockSeenByChild(f), F_WRLCK);
    EXPECT_EQ(VRQ_GetFileSize(f.c_str()), 0);
    VRQ_FileClose(fd);
}

TEST(FileCreate, NewOnlyAndRights) {
    TempDir dir;
    const std::string f = dir.Write("f", "old");
    // 0x04 asks for a new file only, so an existing one is refused and keeps its contents.
    EXPECT_EQ(VRQ_FileCreateEx2(f.c_str(), 0x14, 0666), -1);
    EXPECT_EQ(TempDir::Read(f), "old");
    EXPECT_EQ(VRQ_FileCreateEx2(f.c_str(), 0x40, 0666), -1);
    const std::string g = dir.File("g");
    // The umask belongs to the whole process, so it is fixed just for this call and then restored.
    // 022 takes nothing from 0640, so the rights arrive unchanged.
    const mode_t old = ::umask(022);
    const int fd = VRQ_FileCreateEx2(g.c_str(), 0x04, 0640);
    ::umask(old);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::stat(g.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(VRQ_FileSeek(fd, 0, SEEK_END), 0);
    VRQ_FileClose(fd);
}

TEST(FileReadWrite, NegativeCountsAreRefused) {
    TempDir dir;
    const int fd = VRQ_FileCreate(dir.File("f").c_str());
    ASSERT_GE(fd, 0);
    char buf[4] = {};
    EXPECT_EQ(VRQ_FileWrite(fd, buf, -1), -1);
    EXPECT_EQ(VRQ_FileRead(fd, buf, -5), -1);
    VRQ_FileClose(fd);
}

TEST(FileTimes, DayNumbersSecondsAndSizes) {
    TempDir dir;
    const std::string f = dir.Write("f", "12345");
    // Sets access and modification time to half a second after the Unix epoch. As a day number
    // that is 25569 plus 0.5 / 86400, which shows that fractions of a second are kept.
    const struct timespec times[2] = {{0, 500'000'000}, {0, 500'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    std::int64_t size = 0;
    EXPECT_DOUBLE_EQ(VRQ_GetFileTimeSize(f.c_str(), size), 25569.0 + 0.5 / 86400.0);
    EXPECT_EQ(size, 5);
    EXPECT_DOUBLE_EQ(VRQ_GetFileTimeW(U16(f).c_str()), 25569.0 + 0.5 / 86400.0);
    // A failure also sets size to -1, replacing the 5 from the earlier call.
    EXPECT_DOUBLE_EQ(VRQ_GetFileTimeSize(dir.File("missing").c_str(), size), -1.0);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(VRQ_GetFileSize(dir.File("missing").c_str()), -1);
    EXPECT_EQ(VRQ_FileSetDate(f.c_str(), 1'000'000'000), 0);
    EXPECT_EQ(VRQ_FileAge(f.c_str()), 1'000'000'000);
    const int fd = VRQ_FileOpen(f.c_str(), 0);
    EXPECT_EQ(FileGetDate(fd), 1'000'000'000);
    VRQ_FileClose(fd);
    // The result is an error number, with 0 for success, rather than a true or false value.
    EXPECT_EQ(VRQ_FileSetDate(dir.File("missing").c_str(), 1), ENOENT);
    double t = 0;
    EXPECT_TRUE(VRQ_FileAge2(f.c_str(), t, true));
    EXPECT_FALSE(VRQ_FileAge2(dir.File("missing").c_str(), t, true));
}

TEST(FileTests, ExistenceOfEachKind) {
    TempDir dir;
    const std::string file = dir.Write("file", "x");
    const std::string sub = dir.File("sub");
    ASSERT_TRUE(VRQ_CreateDir(sub.c_str()));
    const std::string dangling = dir.File("dangling"), toDir = dir.File("todir"), toFile = dir.File("tofile");
    // The link's own path comes first and its target second; the target need not exist.
    ASSERT_TRUE(VRQ_CreateLink(dangling.c_str(), dir.File("nowhere").c_str(), false));
    ASSERT_TRUE(VRQ_CreateLink(toDir.c_str(), sub.c_str(), false));
    ASSERT_TRUE(VRQ_CreateLink(toFile.c_str(), file.c_str(), false));
    struct Case {
        std::string path;
        bool fileNoFollow, fileFollow, dirNoFollow, dirFollow;
    } cases[] = {
        {file, true, true, false, false},
        {sub, false, false, true, true},
        {dangling, true, false, true, false},
        {toDir, true, false, true, true},
        {toFile, true, true, false, false},
        {"/dev/null", true, true, true, true},
        {dir.File("missing"), false, false, false, false},
    };
    // Without following, a link to a directory or to nothing counts as both file and directory,
    // while a link to a file is only a file. With following, the target decides, so the dangling
    // link is neither. The device passes all four tests.
    for (const auto& c : cases) {
        EXPECT_EQ(VRQ_FileExists(c.path.c_str(), false), c.fileNoFollow) << c.path;
        EXPECT_EQ(VRQ_FileExists(c.path.c_str(), true), c.fileFollow) << c.path;
        EXPECT_EQ(VRQ_DirectoryExists(c.path.c_str(), false), c.dirNoFollow) << c.path;
        EXPECT_EQ(VRQ_DirectoryExists(c.path.c_str(), true), c.dirFollow) << c.path;
        EXPECT_EQ(VRQ_FileExistsW(U16(c.path).c_str(), true), c.fileFollow) << c.path;
    }
    EXPECT_FALSE(VRQ_RemoveDir(file.c_str()));
    // Deleting a link removes the link itself; its target must remain.
    EXPECT_TRUE(VRQ_DeleteFile(toFile.c_str()));
    EXPECT_TRUE(VRQ_FileExists(file.c_str(), true));
    EXPECT_TRUE(VRQ_RemoveDirW(U16(sub).c_str()));
}

TEST(FileAttributes, ModesAndAttributes) {
    // The permission bits run upwards from 0x20000 in the order of the mode, owner read first and
    // others' execute, 0x2000000, last. All nine together make 0x3FE0000.
    const std::uint32_t rw = 0x20000 | 0x40000;
    EXPECT_EQ(VRQ_AttrToMode(0x80 | rw), 0100600u);
    EXPECT_EQ(VRQ_AttrToMode(0x1 | 0x20000), std::uint32_t(S_IFIFO | 0400));
    EXPECT_EQ(VRQ_AttrToMode(0x10 | 0x2000000), std::uint32_t(S_IFDIR | 0001));
    // 0644 gives owner read and write plus 0x100000 for group read and 0x800000 for others' read.
    // With no name given, the name and access bits stay out.
    EXPECT_EQ(VRQ_ModeToAttr(S_IFREG | 0644, nullptr), 0x80u | rw | 0x100000 | 0x800000);
    EXPECT_EQ(VRQ_ModeToAttr(S_IFDIR | S_ISVTX | S_ISUID | S_ISGID | 0777, nullptr),
              0x10u | 0x8000 | 0x40000000 | 0x80000000 | 0x3FE0000);
    EXPECT_EQ(VRQ_ModeToAttr(S_IFSOCK, nullptr), 0x10000000u);
    EXPECT_EQ(VRQ_ModeToAttr(S_IFCHR, nullptr), 0x20000000u);
    EXPECT_EQ(VRQ_ModeToAttr(S_IFIFO, nullptr), 0x30000000u);

    TempDir dir;
    const std::string hidden = dir.Write(".profile", "x");
    ::chmod(hidden.c_str(), 0644);
    // 0x1 depends on whether the current user may write the file, so the expected value is worked
    // out at run time.
    const std::uint32_t readOnly = ::euidaccess(hidden.c_str(), W_OK) != 0 ? 0x1 : 0;
    EXPECT_EQ(VRQ_ModeToAttr(S_IFREG | 0644, hidden.c_str()),
              0x80u | 0x2 | rw | 0x100000 | 0x800000 | readOnly);
    EXPECT_EQ(static_cast<std::uint32_t>(VRQ_FileGetAttr(hidden.c_str(), true)),
              0x80u | 0x2 | rw | 0x100000 | 0x800000 | readOnly);
    // The leading dot that sets 0x2 for .profile does not count for the name "..".
    EXPECT_EQ(VRQ_ModeToAttr(S_IFDIR | 0755, "/tmp/..") & 0x2, 0u);
    EXPECT_EQ(VRQ_FileGetMode(hidden.c_str(), true), S_IFREG | 0644);
    EXPECT_EQ(VRQ_FileGetAttr(dir.File("missing").c_str(), true), -1);

    const std::string link = dir.File("link");
    ASSERT_TRUE(VRQ_CreateLink(link.c_str(), dir.Dir().c_str(), false));
    // An unfollowed link to a directory carries both the link bit 0x400 and the directory bit
    // 0x10.
    EXPECT_EQ(VRQ_FileGetAttr(link.c_str(), false) & 0x410, 0x410);

    EXPECT_TRUE(VRQ_FileSetMode(hidden.c_str(), 0600));
    EXPECT_EQ(VRQ_FileGetMode(hidden.c_str(), true) & 0777, 0600);
    EXPECT_TRUE(FileSetReadOnly(hidden.c_str(), true));
    EXPECT_EQ(VRQ_FileGetMode(hidden.c_str(), true) & 0777, 0400);
    // Root may write whatever the mode says, so the answer is checked for other users only.
    if (::geteuid() != 0) {
        EXPECT_TRUE(FileIsReadOnly(hidden.c_str()));
    }
    EXPECT_TRUE(FileSetReadOnly(hidden.c_str(), false));
    // Clearing read-only grants write to everyone: 0400 | 0222 = 0622, not the earlier 0600.
    EXPECT_EQ(VRQ_FileGetMode(hidden.c_str(), true) & 0777, 0622);
    EXPECT_FALSE(FileIsReadOnly(hidden.c_str()));
    EXPECT_TRUE(VRQ_FileSetAttr(hidden.c_str(), 0x80 | rw));
    EXPECT_EQ(VRQ_FileGetMode(hidden.c_str(), true) & 0777, 0600);
    EXPECT_FALSE(FileSetReadOnly(dir.File("missing").c_str(), true));
}

TEST(FileCopy, CopiesEveryByte) {
    TempDir dir;
    // The odd 17 bytes leave a short last piece for a copy that works in even blocks.
    const std::string content = RandomBytes(3 * 1024 * 1024 + 17, 1);
    const std::string src = dir.Write("src", content);
    const std::string dst = dir.Write("dst", "previous, longer than nothing");
    EXPECT_TRUE(VRQ_CopyFile(src.c_str(), dst.c_str(), false));
    EXPECT_EQ(TempDir::Read(dst), content);
    // Refusing existing files does no harm here, since the destination is new.
    EXPECT_TRUE(VRQ_CopyFileW(U16(src).c_str(), U16(dir.File("empty-copy")).c_str(), true));
    EXPECT_EQ(TempDir::Read(dir.File("empty-copy")), content);
    const std::string empty = dir.Write("empty", "");
    // Copying an empty file must also remove the 3 MiB already in the destination.
    EXPECT_TRUE(VRQ_CopyFile(empty.c_str(), dst.c_str(), false));
    EXPECT_EQ(TempDir::Read(dst), "");
}

TEST(FileCopy, FailuresLeaveTheDestinationAlone) {
    TempDir dir;
    const std::string src = dir.Write("src", "source");
    const std::string dst = dir.Write("dst", "destination");
    const std::string dangling = dir.File("dangling");
    ASSERT_TRUE(VRQ_CreateLink(dangling.c_str(), dir.File("target").c_str(), false));
    struct Case {
        const char* what;
        std::string from, to;
        bool failIfExists;
    } cases[] = {
        {"missing source", dir.File("missing"), dst, false},
        {"directory source", dir.Dir(), dst, false},
        {"existing destination", src, dst, true},
        {"copy onto itself", dst, dst, false},
        {"copy onto itself through a link", dst, dir.File("self-link"), false},
        {"dangling link as destination", src, dangling, true},
    };
    // The table above holds only paths, so the link can be made after it, but it must exist before
    // the loop runs.
    ASSERT_TRUE(VRQ_CreateLink(dir.File("self-link").c_str(), dst.c_str(), false));
    for (const auto& c : cases) {
        EXPECT_FALSE(VRQ_CopyFile(c.from.c_str(), c.to.c_str(), c.failIfExists)) << c.what;
        // For the copies onto itself this shows that the source was not truncated by opening it as
        // the destination.
        EXPECT_EQ(TempDir::Read(dst), "destination") << c.what;
    }
    // Copying through the dangling link must not create the file it points to.
    EXPECT_FALSE(VRQ_FileExists(dir.File("target").c_str(), false));
    EXPECT_FALSE(VRQ_CopyFile(nullptr, dst.c_str(), false));
}

TEST(FilePaths, UnpairedSurrogatesTouchNothing) {
    TempDir dir;
    const std::u16string base = U16(dir.Dir());
    const std::u16string lone = base + u"x\xD800y";
    const std::u16string lowFirst = base + u"x\xDC00";
    for (const auto& bad : {lone, lowFirst}) {
        EXPECT_EQ(VRQ_FileCreateW(bad.c_str()), -1);
        EXPECT_FALSE(VRQ_CreateDirW(bad.c_str()));
        EXPECT_EQ(VRQ_GetFileSizeW(bad.c_str()), -1);
        // A name that cannot be converted is reported as EINVAL rather than as a missing file.
        EXPECT_EQ(VRQ_FileSetDateW(bad.c_str(), 1), EINVAL);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Dir()));
    // A valid name with a character outside the basic plane.
    const std::u16string good = base + u"表\U0001F600";
    const int fd = VRQ_FileCreateW(good.c_str());
    ASSERT_GE(fd, 0);
    VRQ_FileClose(fd);
    // Finding the file under its byte name shows that the surrogate pair became one UTF-8
    // character.
    EXPECT_TRUE(VRQ_FileExists((dir.Dir() + "表\U0001F600").c_str(), true));
    EXPECT_EQ(VRQ_FileCreateW(nullptr), -1);
}

TEST(FilePaths, RealPaths) {
    TempDir dir;
    const std::string f = dir.Write("f", "x");
    char resolved[4096];
    // There is no sub directory here, so resolving the first path may fail; the plain path then
    // has to work.
    ASSERT_TRUE(VRQ_GetRealPath((dir.Dir() + "./sub/../f").c_str(), resolved) ||
                VRQ_GetRealPath((dir.Dir() + "f").c_str(), resolved));
    // The temporary directory may itself be reached through a link, so the expected path is
    // resolved too.
    const std::string expected = std::filesystem::canonical(f).string();
    EXPECT_EQ(std::string(resolved), expected);
    EXPECT_FALSE(VRQ_GetRealPath(dir.File("missing").c_str(), resolved));
    EXPECT_EQ(resolved[0], '\0');

    // 512 units for the result and one more as a marker; the '#' fill makes a write past the limit
    // visible at wide[512].
    char16_t wide[513];
    std::fill(std::begin(wide), std::end(wide), u'#');
    ASSERT_TRUE(VRQ_GetRealPathW(U16(f).c_str(), wide));
    EXPECT_EQ(std::u16string(wide), U16(expected));
    // A real path whose UTF-16 form does not fit 512 units with its NUL.
    std::string deep = std::filesystem::canonical(dir.Dir()).string();
    // Each level adds 201 characters, a slash and a name of 200, which stays below the usual limit
    // of 255 bytes per name.
    while (deep.size() < 600) {
        deep += "/" + std::string(200, 'd');
        ASSERT_TRUE(VRQ_CreateDir(deep.c_str()));
    }
    std::fill(std::begin(wide), std::end(wide), u'#');
    EXPECT_FALSE(VRQ_GetRealPathW(U16(deep).c_str(), wide));
    // On failure the buffer holds an empty string, not a cut-off path.
    EXPECT_EQ(wide[0], u'\0');
    EXPECT_EQ(wide[512], u'#');
}

TEST(FilePaths, DeviceFree) {
    std::uint64_t avail = 0, total = 0, free = 0;
    // The figures belong to the live system, so only their order can be tested: space open to
    // ordinary users, all free space, then the total.
    ASSERT_TRUE(VRQ_GetDeviceFree("/", avail, total, free));
    EXPECT_GT(total, 0u);
    EXPECT_LE(avail, free);
    EXPECT_LE(free, total);
    EXPECT_FALSE(VRQ_GetDeviceFree("/no/such/dir", avail, total, free));
}

}  // namespace
