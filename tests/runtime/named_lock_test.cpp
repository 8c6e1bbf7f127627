// The lock processes share by name: exclusion between objects and processes,
// the hold count, and names that would leave /tmp or follow a planted link.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/named_lock.h"

namespace {

// A fresh directory under /tmp, removed with what the test left in it.
class LockDir {
public:
    LockDir() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vrqlockXXXXXX";
        char* made = mkdtemp(tmpl);
        if (made) path_ = made;
    }
    ~LockDir() {
        // With an empty path, as after a failed mkdtemp, there is nothing to remove and no command
        // is run.
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }
    // The name of an entry of this directory as a lock name (relative to /tmp).
    std::string name(const std::string& entry) const { return path_.substr(5) + "/" + entry; }

private:
    // Stays empty when the directory could not be made.
    std::string path_;
};

std::string ReadLockFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Whether another open file description could take the lock now.
bool TakenElsewhere(const std::string& path) {
    // flock ties a lock to the open file description, so this fresh open conflicts with a holder
    // even within the same process.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    // A file that cannot be opened counts as not taken, so a false result alone does not prove
    // that the file exists.
    if (fd < 0) return false;
    bool taken = flock(fd, LOCK_EX | LOCK_NB) != 0;
    // Also drops the lock if the probe got it, so asking does not change the state.
    close(fd);
    return taken;
}

TEST(NamedLock, ExcludesAnotherProcessUntilReleased) {
    LockDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string name = dir.name("shared");
    vrmutexStore mine(name.c_str(), false);
    // Taken before the fork, so the child's first try is certain to meet a held lock.
    ASSERT_EQ(mine.WaitFor(0), 0);

    // One pipe carries the child's results to the parent, the other the parent's signal to go on.
    int results[2], go[2];
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each side closes the ends it does not use. If the other process dies, the read then ends
        // instead of waiting for ever.
        close(results[0]);
        close(go[1]);
        // The child needs an object of its own: a flock lock is shared with descriptors inherited
        // over fork, so the inherited copy of mine would not stand for another holder.
        vrmutexStore theirs(name.c_str(), false);
        const auto start = std::chrono::steady_clock::now();
        long long first = theirs.WaitFor(50);
        long long waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        char byte;
        (void)!write(results[1], &first, sizeof first);
        (void)!write(results[1], &waited, sizeof waited);
        // Wait for the parent's release before the second try.
        (void)!read(go[0], &byte, 1);
        long long second = theirs.WaitFor(50);
        (void)!write(results[1], &second, sizeof second);
        // Leaves without running destructors. A normal return would let the child delete the lock
        // directory and go on with the test run as a second copy.
        _exit(0);
    }
    close(results[1]);
    close(go[0]);
    // The value -2 is none of the results expected here, so a variable that was not filled in
    // stands out.
    long long first = -2, waited = -2, second = -2;
    ASSERT_EQ(read(results[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
    ASSERT_EQ(read(results[0], &waited, sizeof waited), static_cast<ssize_t>(sizeof waited));
    // 258 is the result of a wait that ran out of time, 0 that of a lock taken.
    EXPECT_EQ(first, 258);
    EXPECT_GE(waited, 50) << "a timed wait gives up only after its time";
    // The release comes before the signal, so the child's second try finds the lock free.
    EXPECT_EQ(mine.Release(), 1);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    ASSERT_EQ(read(results[0], &second, sizeof second), static_cast<ssize_t>(sizeof second));
    EXPECT_EQ(second, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(results[0]);
    close(go[1]);
}

TEST(NamedLock, HoldsCountAndObjectsOfOneProcessExcludeEachOther) {
    LockDir dir;
    const std::string name = dir.name("count");
    const std::string file = dir.path() + "/count";
    {
        vrmutexStore a(name.c_str(), false);
        // Two objects with the same name in one process exclude each other just as two processes
        // do.
        vrmutexStore b(name.c_str(), false);
        EXPECT_EQ(a.Release(), 0) << "nothing held yet";
        EXPECT_EQ(a.WaitFor(0), 0);
        EXPECT_EQ(a.WaitFor(0), 0) << "a second take only counts";
        EXPECT_EQ(a.holds, 2u);
        EXPECT_EQ(b.WaitFor(0), 258);
        EXPECT_EQ(b.holds, 0u);
        // Release returns 1 whenever it gave back a hold, even if the file stays locked because
        // another hold is left.
        EXPECT_EQ(a.Release(), 1);
        EXPECT_TRUE(TakenElsewhere(file)) << "one hold remains";
        EXPECT_EQ(a.Release(), 1);
        EXPECT_FALSE(TakenElsewhere(file));
        EXPECT_EQ(a.Release(), 0);
        // b takes the lock and keeps it to the end of the block, so the check after it tests the
        // destructor and not Release.
        EXPECT_EQ(b.WaitFor(10), 0);
    }
    EXPECT_FALSE(TakenElsewhere(file)) << "destruction drops the lock";
    {
        // With true the constructor takes the lock itself, so there is one hold without a call to
        // WaitFor.
        vrmutexStore now(name.c_str(), true);
        EXPECT_EQ(now.holds, 1u);
        EXPECT_TRUE(TakenElsewhere(file));
        EXPECT_EQ(now.Release(), 1);
        EXPECT_FALSE(TakenElsewhere(file));
    }
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0) << "the lock file stays for the next user";
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(NamedLock, RefusedNamesNeverOpenAFile) {
    LockDir dir;
    const std::string base = dir.path().substr(5);
    // A planted link to a file, a planted link to a directory, a FIFO and a
    // directory where the lock file would be.
    const std::string target = dir.path() + "/target";
    { std::ofstream(target) << "keep me"; }
    // Sets the mode explicitly, whatever the umask, so that a change made through the link would
    // show in the check below.
    chmod(target.c_str(), 0640);
    ASSERT_EQ(symlink(target.c_str(), (dir.path() + "/link").c_str()), 0);
    ASSERT_EQ(mkdir((dir.path() + "/real").c_str(), 0700), 0);
    ASSERT_EQ(symlink((dir.path() + "/real").c_str(), (dir.path() + "/dirlink").c_str()), 0);
    ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);

    // The first six names are refused for their form: empty, leaving the directory, or with a
    // doubled, leading or trailing slash. The other five are well formed and fail on what the path
    // leads to.
    const std::string refused[] = {
        "",
        "../x",
        base + "/../x",
        base + "//x",
        "/" + base + "/x",
        base + "/",
        base + "/link",
        base + "/dirlink/x",
        base + "/fifo",
        base + "/real",
        base + "/missing/x",
    };
    for (const std::string& name : refused) {
        vrmutexStore lock(name.c_str(), false);
        // The constructor gives no sign of a refused name; it shows here as -1, which differs from
        // the 258 of a lock held elsewhere. The call must also return for the FIFO instead of
        // waiting for a peer.
        EXPECT_EQ(lock.WaitFor(0), -1) << '"' << name << '"';
        EXPECT_EQ(lock.Release(), 0) << '"' << name << '"';
    }
    EXPECT_EQ(ReadLockFile(target), "keep me") << "the link's target is untouched";
    struct stat st{};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(access((dir.path() + "/real/x").c_str(), F_OK), -1) << "nothing was created through the link";

    // Uses the directory that dirlink points to, now by its real path, so it is the link and not
    // the depth that was refused. It has to come after the access check, since it creates x there.
    vrmutexStore nested((base + "/real/x").c_str(), false);
    EXPECT_EQ(nested.WaitFor(0), 0) << "a real subdirectory is fine";
}

}  // namespace
