// The file side of the INI engine: reading a whole file under a size cap,
// replacing a file's content without a moment where a reader (or a crash)
// sees a partial document, and the advisory lock that serialises writers of
// one file across processes.
//
// Threads: every function is safe to call from any thread; the lock is an
// flock on a descriptor of its own, so two holders in one process exclude
// each other too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The path a write should replace: a symbolic link is followed (up to 40
// links) to the file it names, so the link itself stays. The path as given
// when it is not a link or does not exist.
std::string IniWriteTarget(const char* path);

enum class IniReadResult { kOk, kMissing, kFailed };

// Reads the whole file into out. kMissing when it does not exist (or a
// directory of its path does not); kFailed when it cannot be opened or read,
// is not a regular file, or holds more than maxBytes.
IniReadResult ReadWholeFile(const char* path, std::uint64_t maxBytes, std::string& out);

// Replaces target's content by bytes: a temporary file beside it
// (".<name>.<pid>.<n>.tmp", made with O_EXCL) is given the target's mode
// and, where the process may, its owner (a new file: 0666 less the umask),
// written, fsync'ed and renamed over the target; then the directory is
// synced. False (errno set, the temporary removed, the target untouched)
// when any step fails.
//
// Where a rename would cut the file off or cannot be made, the file is
// written in place instead (same inode, mode, owner and names; truncated to
// the new length and fsync'ed before returning; a reader may see it half
// written): a file with more than one hard link, and an existing file whose
// directory takes no temporary file or refuses the rename (read-only,
// another user's, a mount point). A write in place that fails puts the old
// content back, when it is at most oldLimit bytes.
bool ReplaceFileContent(const std::string& target, std::string_view bytes, std::uint64_t oldLimit);

// Exclusive advisory lock on "<target>.lock", held until destruction. The
// lock file is left in place (removing it would race with a waiting
// writer). In a directory that takes no new file an existing lock file is
// opened for reading, and without one the lock is taken on the target
// itself (writers that can create the lock file do not see that one).
// held() is false when neither can be opened (for instance when the
// directory is missing).
class IniWriteLock {
public:
    explicit IniWriteLock(const std::string& target);
    ~IniWriteLock();
    IniWriteLock(const IniWriteLock&) = delete;
    IniWriteLock& operator=(const IniWriteLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
