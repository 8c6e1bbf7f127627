#include "services/ini/ini_disk.h"

#include "runtime/fd_write.h"
#include "runtime/open_regular.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace {

std::string IniDirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The directory takes no new entry: read-only, or not the writer's.
bool DirectoryRefuses(int err) { return err == EACCES || err == EPERM || err == EROFS; }

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    for (;;) {
        const int fd = ::open(path, flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

}  // namespace

std::string IniWriteTarget(const char* path) {
    std::string current = path;
    for (int links = 0; links < 40; ++links) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) return current;
        std::string link(buffer.data(), static_cast<std::size_t>(n));
        current = (!link.empty() && link[0] == '/') ? link : IniDirectoryOf(current) + "/" + link;
    }
    return current;
}

IniReadResult ReadWholeFile(const char* path, std::uint64_t maxBytes, std::string& out) {
    out.clear();
    struct stat st;
    const int fd = OpenRegularFile(path, O_RDONLY, 0, &st);
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? IniReadResult::kMissing : IniReadResult::kFailed;
    IniReadResult result = IniReadResult::kOk;
    try {
        if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
            result = IniReadResult::kFailed;
        } else {
            out.reserve(static_cast<std::size_t>(st.st_size));
            char chunk[65536];
            for (;;) {
                const ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    result = IniReadResult::kFailed;
                    break;
                }
                if (n == 0) break;
                // The file may grow while it is read: the cap still holds.
                if (out.size() + static_cast<std::uint64_t>(n) > maxBytes) {
                    result = IniReadResult::kFailed;
                    break;
                }
                out.append(chunk, static_cast<std::size_t>(n));
            }
        }
    } catch (const std::bad_alloc&) {
        result = IniReadResult::kFailed;
    }
    ::close(fd);
    if (result != IniReadResult::kOk) out.clear();
    return result;
}

namespace {

// Writes bytes over the file's own content, so its inode, every name it has,
// its mode and owner stay; synced before returning. A write that fails part
// of the way puts the old content (up to oldLimit bytes) back as far as it
// can.
bool WriteInPlace(const std::string& target, std::string_view bytes, std::uint64_t oldLimit, struct stat* written) {
    std::string old;
    const bool haveOld = ReadWholeFile(target.c_str(), oldLimit, old) == IniReadResult::kOk;
    const int fd = OpenRegularFile(target.c_str(), O_WRONLY);
    if (fd < 0) return false;
    auto writeAll = [fd](std::string_view text) {
        return ::lseek(fd, 0, SEEK_SET) == 0 && WriteAllToFd(fd, text) &&
               ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0;
    };
    bool ok = writeAll(bytes);
    int err = ok ? 0 : errno;
    if (!ok && haveOld) writeAll(old);
    if (ok && written && ::fstat(fd, written) != 0) {
        ok = false;
        err = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) errno = err;
    return ok;
}

// Whether the process may open the regular file for writing, as a write in
// place (or a classic rewrite) would.
bool MayWrite(const std::string& target) {
    const int fd = OpenRegularFile(target.c_str(), O_WRONLY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

bool ReplaceFileContent(const std::string& target, std::string_view bytes, std::uint64_t oldLimit,
                        struct stat* written) {
    static std::atomic<unsigned long> counter{0};
    const std::string dir = IniDirectoryOf(target);
    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        // Only a regular file the process may write is rewritten: the rename
        // would otherwise replace a FIFO or device, or a file whose mode
        // forbids the write.
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return false;
        }
        if (!MayWrite(target)) return false;
    }
    // A file with further names keeps them all: it is written where it is.
    if (exists && st.st_nlink > 1) return WriteInPlace(target, bytes, oldLimit, written);
    // A new file gets 0666 less the umask, as any created file; an existing
    // one keeps its mode.
    const mode_t createMode = exists ? 0600 : 0666;

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "/." + base + "." + std::to_string(::getpid()) + "." +
               std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
        fd = OpenRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, createMode);
        if (fd >= 0 || errno == EEXIST) continue;
        // A directory that takes no temporary file: a file there that may
        // be written is written where it is.
        if (exists && DirectoryRefuses(errno)) return WriteInPlace(target, bytes, oldLimit, written);
        return false;
    }
    if (fd < 0) return false;

    // The owner too, where the process may give it (root may; others keep
    // their own files anyway).
    if (exists && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    }
    bool ok = !exists || ::fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && WriteAllToFd(fd, bytes) && ::fsync(fd) == 0;
    int err = ok ? 0 : errno;
    bool renamed = false;
    if (ok) {
        renamed = ::rename(temp.c_str(), target.c_str()) == 0;
        if (!renamed) err = errno;
    }
    // The status as renamed (a rename may change the change time), from the
    // file's own descriptor: another writer may replace it at once.
    if (renamed && written && ::fstat(fd, written) != 0) std::memset(written, 0, sizeof *written);
    // After the fsync the content is on the disk: a close that fails
    // then loses nothing.
    ::close(fd);
    if (!renamed) {
        ::unlink(temp.c_str());
        // A rename the directory refuses (or over a mount point) leaves the
        // file to be written where it is.
        if (ok && exists && (DirectoryRefuses(err) || err == EBUSY))
            return WriteInPlace(target, bytes, oldLimit, written);
        errno = err;
        return false;
    }
    // The rename itself reaches the disk with the directory.
    const int dirFd = OpenRetrying(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

namespace {

// Takes an exclusive flock, going on after interruptions.
bool LockExclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Lets go of the lock before the close: a child forked meanwhile holds a
// copy of the descriptor, with which the lock would stay until the child
// closed it.
void UnlockAndClose(int& fd) {
    if (fd < 0) return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    fd = -1;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the file made for a lock while the path still names it and it is
// still empty: no write replaced or filled it.
void RemoveIfUnwritten(const std::string& target, int fd) {
    struct stat mine, now;
    if (::fstat(fd, &mine) == 0 && mine.st_size == 0 && ::stat(target.c_str(), &now) == 0 && SameFile(mine, now))
        ::unlink(target.c_str());
}

}  // namespace

IniWriteLock::IniWriteLock(const std::string& target) : target_(target) {
    // The lock file of an earlier release, where one was left: its writers
    // lock nothing else. Opened for reading where the directory or the file
    // takes no write (a lock needs none); one that is not a regular file
    // is passed over.
    const std::string earlier = target + ".lock";
    earlierFd_ = OpenRegularFile(earlier.c_str(), O_RDWR | O_NOFOLLOW);
    if (earlierFd_ < 0 && (errno == EACCES || errno == EROFS))
        earlierFd_ = OpenRegularFile(earlier.c_str(), O_RDONLY | O_NOFOLLOW);
    if (earlierFd_ >= 0 && !LockExclusive(earlierFd_)) {
        ::close(earlierFd_);
        earlierFd_ = -1;
    }

    for (;;) {
        struct stat locked;
        bool created = false;
        int fd = OpenRegularFile(target.c_str(), O_RDWR, 0, &locked);
        if (fd < 0 && errno == ENOENT) {
            fd = OpenRegularFile(target.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666, &locked);
            if (fd < 0 && errno == EEXIST) {
                // Made meanwhile by another writer: open it again. A link
                // that names nothing would say the same for ever.
                struct stat st;
                if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                    errno = ELOOP;
                    break;
                }
                continue;
            }
            created = fd >= 0;
        }
        if (fd < 0) break;
        if (!LockExclusive(fd)) {
            const int err = errno;
            if (created) RemoveIfUnwritten(target, fd);
            ::close(fd);
            errno = err;
            break;
        }
        // A writer that held the lock before may have replaced (or removed)
        // the file: the lock of the old file keeps nobody out.
        struct stat now;
        if (::stat(target.c_str(), &now) == 0 && SameFile(now, locked)) {
            fd_ = fd;
            created_ = created;
            return;
        }
        UnlockAndClose(fd);
    }
    const int err = errno;
    UnlockAndClose(earlierFd_);
    errno = err;
}

IniWriteLock::~IniWriteLock() {
    // The empty file made for the lock goes again unless a write replaced
    // it or filled it; while it is still locked, so a writer waiting on it
    // finds the path gone and starts over.
    if (fd_ >= 0 && created_) RemoveIfUnwritten(target_, fd_);
    UnlockAndClose(fd_);
    UnlockAndClose(earlierFd_);
}
