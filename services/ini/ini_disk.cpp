#include "services/ini/ini_disk.h"
#include "runtime/fd_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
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
    const int fd = OpenRetrying(path, O_RDONLY);
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? IniReadResult::kMissing : IniReadResult::kFailed;
    IniReadResult result = IniReadResult::kOk;
    try {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            result = IniReadResult::kFailed;
        } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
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
bool WriteInPlace(const std::string& target, std::string_view bytes, std::uint64_t oldLimit) {
    std::string old;
    const bool haveOld = ReadWholeFile(target.c_str(), oldLimit, old) == IniReadResult::kOk;
    const int fd = OpenRetrying(target.c_str(), O_WRONLY);
    if (fd < 0) return false;
    auto writeAll = [fd](std::string_view text) {
        return ::lseek(fd, 0, SEEK_SET) == 0 && WriteAllToFd(fd, text) &&
               ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0;
    };
    bool ok = writeAll(bytes);
    int err = ok ? 0 : errno;
    if (!ok && haveOld) writeAll(old);
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) errno = err;
    return ok;
}

}  // namespace

bool ReplaceFileContent(const std::string& target, std::string_view bytes, std::uint64_t oldLimit) {
    static std::atomic<unsigned long> counter{0};
    const std::string dir = IniDirectoryOf(target);
    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    // A file with further names keeps them all: it is written where it is.
    if (exists && S_ISREG(st.st_mode) && st.st_nlink > 1) return WriteInPlace(target, bytes, oldLimit);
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
        if (exists && S_ISREG(st.st_mode) && DirectoryRefuses(errno)) return WriteInPlace(target, bytes, oldLimit);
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
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    bool renamed = false;
    if (ok) {
        renamed = ::rename(temp.c_str(), target.c_str()) == 0;
        if (!renamed) err = errno;
    }
    if (!renamed) {
        ::unlink(temp.c_str());
        // A rename the directory refuses (or over a mount point) leaves the
        // file to be written where it is.
        if (ok && exists && S_ISREG(st.st_mode) && (DirectoryRefuses(err) || err == EBUSY))
            return WriteInPlace(target, bytes, oldLimit);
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

IniWriteLock::IniWriteLock(const std::string& target) {
    const std::string name = target + ".lock";
    fd_ = OpenRetrying(name.c_str(), O_RDWR | O_CREAT, 0666);
    // A directory that takes no new file: a lock file left there before
    // still serves (a lock needs no write access), else the file itself.
    if (fd_ < 0 && DirectoryRefuses(errno)) {
        fd_ = OpenRetrying(name.c_str(), O_RDONLY);
        if (fd_ < 0 && errno == ENOENT) fd_ = OpenRetrying(target.c_str(), O_RDONLY);
    }
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

IniWriteLock::~IniWriteLock() {
    if (fd_ < 0) return;
    // Let go of before the close: a child forked meanwhile holds a copy of
    // the descriptor, with which the lock would stay until the child closed it.
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}
