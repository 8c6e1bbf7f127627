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

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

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
        current = (!link.empty() && link[0] == '/') ? link : DirectoryOf(current) + "/" + link;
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

bool ReplaceFileContent(const std::string& target, std::string_view bytes) {
    static std::atomic<unsigned long> counter{0};
    const std::string dir = DirectoryOf(target);
    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    // A new file gets 0666 less the umask, as any created file; an existing
    // one keeps its mode.
    const mode_t createMode = exists ? 0600 : 0666;

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "/." + base + "." + std::to_string(::getpid()) + "." +
               std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
        fd = OpenRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, createMode);
        if (fd < 0 && errno != EEXIST) return false;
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
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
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
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

IniWriteLock::~IniWriteLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}
