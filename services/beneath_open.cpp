/*
 * Opens and replaces files beneath a directory while making sure the object reached really lies
 * there. Root anchors the directory as a descriptor, WalkBeneath resolves names from it, and
 * DirectoryBeneath adds missing directories on the way. Reading first holds the target without
 * opening its contents, checks its type, then reopens it through its descriptor path. Writing goes
 * in order: Create makes a temporary file beside the target, the caller fills it through Path, and
 * Commit renames it; destruction without a successful Commit removes it.
 */
#include "services/beneath_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr const char* kFdPrefix = "/proc/self/fd/";

// The two flags guard no other data, so relaxed access is enough: a stale value costs at most one
// more attempt at the system call.
std::atomic<bool> g_useOpenat2{true};
// Set once the kernel answered that it has no openat2.
std::atomic<bool> g_noOpenat2{false};

// A descriptor closed on every path.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            // close may overwrite errno, and callers read the errno of the step that failed after
            // these destructors have run.
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_;
};

void CloseKeepingErrno(int fd) {
    if (fd < 0) return;
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// Where the kernel says a descriptor is: an absolute path, or nothing.
std::optional<std::string> WhereIs(int fd) {
    const std::string link = DescriptorPath(fd);
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        // readlink neither terminates the text nor reports truncation, so a completely filled
        // buffer may hold a cut path. Only a shorter result is accepted; otherwise the buffer
        // doubles from 256 up to 65536 bytes before giving up.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        if (target.size() >= (1u << 16)) return std::nullopt;
        target.resize(target.size() * 2);
    }
    // Descriptors without a place in the file tree, such as pipes, have link texts that do not
    // start with a slash.
    if (target.empty() || target[0] != '/') return std::nullopt;
    return target;
}

bool LiesBeneath(const std::string& root, const std::string& path) {
    // The root "/" already ends in the separator that the test below looks for after the prefix,
    // so it needs its own case.
    if (root == "/") return true;
    // The separator must follow the prefix. Otherwise "/srv/data2" would count as lying beneath
    // "/srv/data".
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

std::string WithoutLeadingSlashes(const std::string& rel) {
    // An absolute name would make openat ignore the directory descriptor. "/a/b" becomes "a/b",
    // and a name made of slashes alone becomes empty.
    const std::size_t first = rel.find_first_not_of('/');
    return first == std::string::npos ? std::string() : rel.substr(first);
}

// The directory everything is opened beneath, and where the kernel puts it.
struct Root {
    Fd fd;
    std::string where;
    bool Open(const std::string& dir) {
        if (dir.empty()) {
            errno = ENOENT;
            return false;
        }
        // O_PATH gives an anchor for later walks without needing read permission on the directory.
        fd.Reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) return false;
        const auto at = WhereIs(fd.get());
        if (!at) {
            errno = EACCES;
            return false;
        }
        where = *at;
        return true;
    }
};

int Openat2(int dirfd, const char* rel, int flags) {
    // The structure starts zeroed because openat2 rejects a nonzero mode when no file is being
    // created.
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dirfd, rel, &how, sizeof how);
        if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
    }
}

// Opens rel beneath the root with flags (no O_CREAT). -1 with errno: EXDEV
// when the walk leaves the root.
int WalkBeneath(const Root& root, const std::string& rawRel, int flags) {
    std::string rel = WithoutLeadingSlashes(rawRel);
    // An empty name means the root itself. Create depends on this for a target that lies directly
    // in dir.
    if (rel.empty()) rel = ".";
    if (g_useOpenat2.load(std::memory_order_relaxed) && !g_noOpenat2.load(std::memory_order_relaxed)) {
        const int fd = Openat2(root.fd.get(), rel.c_str(), flags);
        if (fd >= 0) return fd;
        if (errno == ENOSYS) g_noOpenat2.store(true, std::memory_order_relaxed);
        // EXDEV: an absolute link, or a walk out; ELOOP: a magic link. Both
        // are judged by where the followed walk ends. EPERM: a filter that
        // forbids the call.
        if (errno != ENOSYS && errno != EXDEV && errno != ELOOP && errno != EPERM) return -1;
    }
    // This walk may pass outside the root before it is judged. The callers here pass O_PATH, so
    // arriving at a FIFO or device neither blocks nor triggers it, and a rejected descriptor is
    // closed on return.
    Fd fd(::openat(root.fd.get(), rel.c_str(), flags | O_CLOEXEC));
    if (fd.get() < 0) return -1;
    const auto at = WhereIs(fd.get());
    if (!at || !LiesBeneath(root.where, *at)) {
        errno = EXDEV;
        return -1;
    }
    return fd.release();
}

// The directory rel beneath the root, creating the missing ones.
int DirectoryBeneath(const Root& root, const std::string& rel) {
    int fd = WalkBeneath(root, rel, O_PATH | O_DIRECTORY);
    // Only a missing component leads to creation. Success and every other error go straight back.
    if (fd >= 0 || errno != ENOENT) return fd;
    // current is replaced at each level and closes what it held, so it starts from a duplicate and
    // the root's own descriptor stays open.
    Fd current(::fcntl(root.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) return -1;
    std::string prefix;
    std::size_t at = 0;
    while (at <= rel.size()) {
        std::size_t end = rel.find('/', at);
        if (end == std::string::npos) end = rel.size();
        const std::string part = rel.substr(at, end - at);
        at = end + 1;
        // Doubled or trailing slashes give empty parts: "a//b" is handled as "a" and then "a/b".
        if (part.empty()) continue;
        prefix += part;
        // The whole prefix is walked from the root each time, so links and ".." in it are judged
        // against the root and not against the directory reached so far.
        int next = WalkBeneath(root, prefix, O_PATH | O_DIRECTORY);
        if (next < 0 && errno == ENOENT) {
            // EEXIST is accepted because another process may have made the entry since the walk.
            // The second walk then decides whether it is a directory beneath the root.
            if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
            next = WalkBeneath(root, prefix, O_PATH | O_DIRECTORY);
        }
        if (next < 0) return -1;
        current.Reset(next);
        prefix += '/';
    }
    return current.release();
}

std::string FreshName() {
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without randomness the exclusive create still keeps names apart.
        const auto t = static_cast<unsigned long long>(::getpid()) ^ reinterpret_cast<std::uintptr_t>(&bytes);
        std::memcpy(bytes, &t, sizeof bytes);
    }
    char name[32];
    // Eight bytes become 16 hex digits after a 7-character prefix, 24 bytes with the terminator.
    std::snprintf(name, sizeof name, ".pyvrq-%02x%02x%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
    return name;
}

}  // namespace

std::string DescriptorPath(int fd) { return kFdPrefix + std::to_string(fd); }

bool IsDescriptorPath(const char* path) {
    if (path == nullptr) return false;
    const std::size_t n = std::strlen(kFdPrefix);
    // At least one digit must follow the prefix and nothing else may: "/proc/self/fd/12" passes,
    // while the bare prefix and "/proc/self/fd/12/x" do not.
    if (std::strncmp(path, kFdPrefix, n) != 0 || path[n] == '\0') return false;
    for (const char* p = path + n; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

bool UseOpenat2ForBeneath(bool use) { return g_useOpenat2.exchange(use); }

BeneathReadFile::~BeneathReadFile() { CloseKeepingErrno(fd_); }

bool BeneathReadFile::Open(const std::string& dir, const std::string& rel) {
    // An object can be opened again. The earlier file is closed first, so a failed Open leaves
    // none behind.
    CloseKeepingErrno(fd_);
    fd_ = -1;
    Root root;
    if (!root.Open(dir)) return false;
    // Holding the target with O_PATH lets its type be checked before any real open, which could
    // block on a FIFO or act on a device.
    Fd held(WalkBeneath(root, rel, O_PATH));
    if (held.get() < 0) return false;
    struct stat st {};
    if (::fstat(held.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // The same file, now open for reading: no walk, no link followed.
    fd_ = ::open(DescriptorPath(held.get()).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    return fd_ >= 0;
}

BeneathWriteFile::~BeneathWriteFile() {
    // The unlink needs parent_, so it comes before the closes. After a commit the temporary name
    // is gone and there is nothing to remove.
    if (fd_ >= 0 && !committed_) ::unlinkat(parent_, temp_.c_str(), 0);
    CloseKeepingErrno(fd_);
    CloseKeepingErrno(parent_);
}

bool BeneathWriteFile::Create(const std::string& dir, const std::string& rawRel) {
    // An object serves for one file: after a successful Create, a second one fails with EBUSY,
    // even after Commit.
    if (parent_ >= 0 || fd_ >= 0) {
        errno = EBUSY;
        return false;
    }
    const std::string rel = WithoutLeadingSlashes(rawRel);
    const std::size_t slash = rel.rfind('/');
    const std::string parentRel = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    // "a/b/c.txt" splits into "a/b" and "c.txt". A name ending in a slash leaves an empty leaf and
    // is refused below.
    std::string leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        errno = EISDIR;
        return false;
    }
    Root root;
    if (!root.Open(dir)) return false;
    Fd parent(DirectoryBeneath(root, parentRel));
    if (parent.get() < 0) return false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temp = FreshName();
        const int fd =
            ::openat(parent.get(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // The members are set only once the file exists, so after a failed Create the object
            // is still unused and may try again.
            fd_ = fd;
            parent_ = parent.release();
            temp_ = std::move(temp);
            leaf_ = std::move(leaf);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool BeneathWriteFile::Commit() {
    if (fd_ < 0 || committed_) {
        errno = EBADF;
        return false;
    }
    // Someone who may write the directory could have put another file
    // under the fresh name: rename only the one written here.
    struct stat mine {}, named {};
    // The name is examined without following links, so a link put in its place is compared as
    // itself. Device and inode together identify the file.
    if (::fstat(fd_, &mine) != 0 || ::fstatat(parent_, temp_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
        errno = ESTALE;
        return false;
    }
    // Both names are relative to the same held directory, so the rename still acts there if that
    // directory has been moved meanwhile.
    if (::renameat(parent_, temp_.c_str(), parent_, leaf_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}
