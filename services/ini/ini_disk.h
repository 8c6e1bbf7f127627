// The file side of the INI engine: reading a whole file under a size cap,
// replacing a file's content without a moment where a reader (or a crash)
// sees a partial document, and the advisory lock that serialises writers of
// one file across processes. A path that names no regular file (a FIFO, a
// directory, a device) is refused at once, never waited on.
//
// Threads: every function is safe to call from any thread; the lock is an
// flock on a descriptor of its own, so two holders in one process exclude
// each other too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/stat.h>

// The path a write should replace: a symbolic link is followed (up to 40
// links) to the file it names, so the link itself stays. The path as given
// when it is not a link or does not exist.
std::string IniWriteTarget(const char* path);

enum class IniReadResult { kOk, kMissing, kFailed };

// Reads the whole file into out. kMissing when it does not exist (or a
// directory of its path does not); kFailed when it cannot be opened or read,
// is not a regular file (refused without waiting for a FIFO's writer), or
// holds more than maxBytes.
IniReadResult ReadWholeFile(const char* path, std::uint64_t maxBytes, std::string& out);

// Replaces target's content by bytes: a temporary file beside it
// (".<name>.<pid>.<n>.tmp", made with O_EXCL) is given the target's mode
// and, where the process may, its owner (a new file: 0666 less the umask),
// written, fsync'ed and renamed over the target; then the directory is
// synced. False (errno set, the temporary removed, the target untouched)
// when any step fails, when the target is not a regular file, or when it
// is one that the process may not open for writing (a read-only file keeps
// its content, as an open for writing would fail on it; root may write any).
// written, when given, receives the status of the file as written, taken
// from its own descriptor (a later write of another process does not
// show in it).
//
// Where a rename would cut the file off or cannot be made, the file is
// written in place instead (same inode, mode, owner and names; truncated to
// the new length and fsync'ed before returning; a reader may see it half
// written): a file with more than one hard link, and an existing file whose
// directory takes no temporary file or refuses the rename (read-only,
// another user's, a mount point). A write in place that fails puts the old
// content back, when it is at most oldLimit bytes.
bool ReplaceFileContent(const std::string& target, std::string_view bytes, std::uint64_t oldLimit,
                        struct stat* written = nullptr);

// Exclusive advisory lock (flock) on the file target names, held until
// destruction; nothing is created beside the file. The file is opened for
// reading and writing, so a file the process may not write, or a path that
// names no regular file, is never locked (held() false, errno set). After
// the lock is taken the path must still name the locked file: a writer
// replaces the file by a rename, and a waiter that wakes on the replaced
// file tries again on the new one. A missing file is created empty, locked,
// and removed again at the end unless a write replaced or filled it; held()
// is false when it cannot be created (its directory is missing or takes no
// new file).
//
// Writers of an earlier release locked "<target>.lock" instead: where such
// a file exists, it is locked first too, so those writers are kept out; it
// is never created or removed here.
class IniWriteLock {
public:
    explicit IniWriteLock(const std::string& target);
    ~IniWriteLock();
    IniWriteLock(const IniWriteLock&) = delete;
    IniWriteLock& operator=(const IniWriteLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    std::string target_;
    int fd_ = -1;
    int earlierFd_ = -1;
    bool created_ = false;
};
