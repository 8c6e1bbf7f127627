/*
 * Wraps POSIX file calls in C functions that report failure by return value. The UTF-16 functions
 * convert the path with FilePathFromU16, mostly through WithPath, and then call their narrow
 * counterparts, so behaviour is decided in the narrow ones. Opening and creating share
 * LockIfExclusive, queries by path mostly go through StatPath, and ModeToAttrFor maps mode bits to
 * attribute bits. Descriptors handed out belong to the caller, who releases them with
 * VRQ_FileClose.
 */
#include "textio/file_functions.h"
#include "runtime/fd_write.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "runtime/alloc.h"
#include "text/date_clock.h"
#include "text/path_names.h"

namespace {

// The sharing sits in bits 4 to 7 of a mode, apart from the access in bits 0 and 1: 0x12 asks for
// access 2 with exclusive sharing.
constexpr std::uint32_t kShareExclusive = 0x10;
constexpr std::uint32_t kShareMax = 0x30;

// Takes the whole-file write lock when the sharing asks for it. False (the
// descriptor closed) when the lock is refused for any reason other than
// locks not being supported.
bool LockIfExclusive(int fd, std::uint32_t mode) {
    if ((mode & 0xF0) != kShareExclusive) return true;
    // Zeroed l_start and l_len cover the file from its first byte to its end, however far it
    // grows.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_SETLK fails at once instead of waiting. Such a lock belongs to the process: it does not
    // stop a second open in the same process, and closing any descriptor of the file there drops
    // it.
    if (::fcntl(fd, F_SETLK, &lock) == 0) return true;
    if (errno == EINVAL || errno == EOPNOTSUPP) return true;
    // close may overwrite errno, and the caller should see why the lock was refused.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
}

// Runs fn on the UTF-8 form of a UTF-16 path, or gives failure.
template <class Fn, class R>
R WithPath(const char16_t* path, R failure, Fn&& fn) {
    // Lives until fn returns, so fn must not keep the pointer it is given.
    std::string narrow;
    if (!FilePathFromU16(path, narrow)) {
        errno = EINVAL;
        return failure;
    }
    return fn(narrow.c_str());
}

// Without followLinks a symbolic link is described itself, not its target.
bool StatPath(const char* path, bool followLinks, struct stat& st) {
    if (!path) return false;
    return (followLinks ? ::stat(path, &st) : ::lstat(path, &st)) == 0;
}

// The hidden test on the name part of a path.
bool IsHiddenName(const char* path) {
    char* name = VR_ExtractFileName(path);
    bool hidden = false;
    if (name) {
        // ".profile" is hidden, while the directory names "." and ".." are not.
        hidden = name[0] == '.' && name[1] != '\0' && std::strcmp(name, "..") != 0;
        VRQ_Free(name);
    }
    return hidden;
}

std::uint32_t TypeAttr(mode_t mode) {
    // The type is a number within the S_IFMT field, not a set of flags: S_IFBLK contains the bit
    // of S_IFDIR, so only comparing the whole field tells them apart.
    switch (mode & S_IFMT) {
    case S_IFDIR: return kFileAttrDirectory;
    case S_IFBLK: return kFileAttrBlockDevice;
    case S_IFREG: return kFileAttrRegular;
    case S_IFLNK: return kFileAttrSymlink;
    case S_IFSOCK: return kFileAttrSocket;
    case S_IFCHR: return kFileAttrCharDevice;
    case S_IFIFO: return kFileAttrFifo;
    default: return 0;
    }
}

std::uint32_t ModeToAttrFor(std::uint32_t mode, const char* name) {
    std::uint32_t attr = TypeAttr(static_cast<mode_t>(mode));
    // Walks the permissions from owner read to others execute: mode bits go down while attribute
    // bits go up, which relies on nine adjacent attribute bits. 0644 sets k = 0, 1, 3 and 6.
    for (int k = 0; k < 9; ++k)
        if (mode & (0400u >> k)) attr |= kFileAttrOwnerRead << k;
    if (mode & S_ISUID) attr |= kFileAttrSetUid;
    if (mode & S_ISGID) attr |= kFileAttrSetGid;
    if (mode & S_ISVTX) attr |= kFileAttrSticky;
    if (name) {
        // Asks about the effective user, not the mode bits, so the same file can be read-only for
        // one user and not for another.
        if (::euidaccess(name, W_OK) != 0) attr |= kFileAttrReadOnly;
        if (IsHiddenName(name)) attr |= kFileAttrHidden;
        struct stat target {};
        // A link to a directory carries both the symlink and the directory attribute. This arises
        // only for a mode taken without following links.
        if ((mode & S_IFMT) == S_IFLNK && ::stat(name, &target) == 0 && S_ISDIR(target.st_mode))
            attr |= kFileAttrDirectory;
    }
    return attr;
}

// Days with the time as fraction, in UTC: a file changed 129600 seconds after the Unix epoch gives
// 1.5 + 25569 = 25570.5.
double DayNumber(const struct stat& st) {
    return static_cast<double>(st.st_mtim.tv_sec) / 86400.0 + 25569.0 +
           static_cast<double>(st.st_mtim.tv_nsec) / 86'400'000'000'000.0;
}

// Copies the rest of in to out: in-kernel when the file systems allow it,
// else through a buffer.
bool CopyContent(int in, int out) {
    bool kernel = true;
    for (;;) {
        // Null offsets make the kernel use and advance both descriptors' own positions, so the
        // buffered loop below carries on exactly where a partial copy stopped.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // These errors mean the call does not suit this pair of files; others, such as a full
        // disk, would hit the buffered copy too and end the work.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) {
            kernel = false;
            break;
        }
        return false;
    }
    if (!kernel) {
        constexpr std::size_t kBlock = std::size_t{1} << 20;
        // nothrow turns a failed allocation into false, as the callers are extern "C" functions.
        std::unique_ptr<char[]> buf(new (std::nothrow) char[kBlock]);
        if (!buf) return false;
        for (;;) {
            const ssize_t n = ::read(in, buf.get(), kBlock);
            if (n == 0) return true;
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (!WriteAllToFd(out, buf.get(), static_cast<std::size_t>(n))) return false;
        }
    }
    return true;
}

}  // namespace

// Strict conversion: an unpaired surrogate refuses the whole path, since replacing it would name a
// different file. An empty path succeeds with out empty.
bool FilePathFromU16(const char16_t* path, std::string& out) {
    out.clear();
    if (!path) return false;
    for (const char16_t* p = path; *p; ++p) {
        char32_t cp = *p;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Reading p[1] stays inside the text because *p is not the NUL; if p[1] is the NUL,
            // the range test refuses it.
            const char32_t low = p[1];
            if (low < 0xDC00 || low > 0xDFFF) {
                out.clear();
                return false;
            }
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98
            // 80.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++p;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            out.clear();
            return false;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // Four, six and six bits: U+4E2D becomes E4 B8 AD.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return true;
}

int VRQ_FileOpenRaw(const char* path, std::uint32_t mode) {
    struct stat st {};
    // A missing file, or a link without a target, fails here; opening never creates anything.
    if (!StatPath(path, true, st)) return -1;
    // Access value 3 names none of read, write or both, and sharing above 0x30 is refused.
    if ((mode & 3) == 3 || (mode & 0xF0) > kShareMax) return -1;
    const int fd = ::open(path, static_cast<int>(mode & 3) | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    // On refusal LockIfExclusive has already closed fd, so closing it again here could hit a
    // descriptor reused by another thread.
    return LockIfExclusive(fd, mode) ? fd : -1;
}

int VRQ_FileCreateRaw(const char* path, std::uint32_t mode, std::uint32_t rights) {
    if (!path || (mode & 0xF0) > kShareMax) return -1;
    // The descriptor is open for reading and writing whatever the access bits say. Bit 4 (value 4)
    // of the mode is the one that makes an existing file an error.
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | ((mode & 4) ? O_EXCL : 0);
    const int fd = ::open(path, flags, static_cast<mode_t>(rights));
    if (fd < 0) return -1;
    if (!LockIfExclusive(fd, mode)) return -1;
    // Truncated only now: a file that another process holds locked keeps
    // its content when the lock is refused.
    if (::ftruncate(fd, 0) != 0) {
        struct stat st {};
        // Devices and FIFOs cannot be truncated and need not be.
        if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// The 32-bit results widen to non-negative values, so -1 is unmistakably failure. When st is not
// null it receives the full status as well.
std::int64_t InternalPosixFileGetAttrModeRaw(const char* path, bool followLinks, struct stat* st,
                                             bool wantAttributes) {
    struct stat local {};
    struct stat& s = st ? *st : local;
    if (!StatPath(path, followLinks, s)) return -1;
    if (!wantAttributes) return s.st_mode;
    return ModeToAttrFor(s.st_mode, path);
}

extern "C" {

int VRQ_FileOpen(const char* path, std::uint32_t mode) { return VRQ_FileOpenRaw(path, mode); }
int VRQ_FileOpenW(const char16_t* path, std::uint32_t mode) {
    return WithPath(path, -1, [&](const char* p) { return VRQ_FileOpenRaw(p, mode); });
}

// Shorter forms add defaults on the way to VRQ_FileCreateRaw: rights 0666 here, exclusive sharing
// in the Ex pair. The umask still applies, so 022 leaves 0644.
int VRQ_FileCreate(const char* path) { return VRQ_FileCreateEx(path, 0666); }
int VRQ_FileCreateW(const char16_t* path) { return VRQ_FileCreateExW(path, 0666); }
int VRQ_FileCreateEx(const char* path, std::uint32_t rights) { return VRQ_FileCreateEx2(path, kShareExclusive, rights); }
int VRQ_FileCreateExW(const char16_t* path, std::uint32_t rights) {
    return VRQ_FileCreateEx2W(path, kShareExclusive, rights);
}
int VRQ_FileCreateEx2(const char* path, std::uint32_t mode, std::uint32_t rights) {
    return VRQ_FileCreateRaw(path, mode, rights);
}
int VRQ_FileCreateEx2W(const char16_t* path, std::uint32_t mode, std::uint32_t rights) {
    return WithPath(path, -1, [&](const char* p) { return VRQ_FileCreateRaw(p, mode, rights); });
}

std::int64_t VRQ_FileSeek(int fd, std::int64_t offset, std::int32_t whence) { return ::lseek(fd, offset, whence); }

// One read, repeated only when a signal interrupts it. The result may be less than count, 0 means
// the end of the file, and it always fits int because count does.
int VRQ_FileRead(int fd, void* buffer, std::int32_t count) {
    if (count < 0 || (count > 0 && !buffer)) return -1;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(count));
        if (n < 0 && errno == EINTR) continue;
        return static_cast<int>(n);
    }
}

// May write fewer bytes than asked; the caller has to continue with the rest.
int VRQ_FileWrite(int fd, const void* buffer, std::int32_t count) {
    if (count < 0 || (count > 0 && !buffer)) return -1;
    for (;;) {
        const ssize_t n = ::write(fd, buffer, static_cast<std::size_t>(count));
        if (n < 0 && errno == EINTR) continue;
        return static_cast<int>(n);
    }
}

// Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
// one newly opened by another thread.
int VRQ_FileClose(int fd) { return ::close(fd); }

double VRQ_GetFileTimeSize(const char* path, std::int64_t& size) {
    struct stat st {};
    if (!StatPath(path, true, st)) {
        size = -1;
        return -1.0;
    }
    size = st.st_size;
    return DayNumber(st);
}
double VRQ_GetFileTimeSizeW(const char16_t* path, std::int64_t& size) {
    // Set beforehand because a path that does not convert never reaches the narrow function.
    size = -1;
    return WithPath(path, -1.0, [&](const char* p) { return VRQ_GetFileTimeSize(p, size); });
}
double VRQ_GetFileTime(const char* path) {
    std::int64_t size = 0;
    return VRQ_GetFileTimeSize(path, size);
}
double VRQ_GetFileTimeW(const char16_t* path) {
    return WithPath(path, -1.0, [&](const char* p) { return VRQ_GetFileTime(p); });
}
std::int64_t VRQ_GetFileSize(const char* path) {
    struct stat st {};
    return StatPath(path, true, st) ? st.st_size : -1;
}
std::int64_t VRQ_GetFileSizeW(const char16_t* path) {
    // WithPath takes its result type from this argument; a plain -1 would make it int and cut
    // large sizes.
    return WithPath(path, std::int64_t{-1}, [&](const char* p) { return VRQ_GetFileSize(p); });
}

std::int32_t VRQ_FileAge(const char* path) {
    struct stat st {};
    if (!StatPath(path, true, st)) return -1;
    // Keeps the low 32 bits of the seconds: 2147483648 comes out as -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(st.st_mtim.tv_sec));
}
std::int32_t VRQ_FileAgeW(const char16_t* path) {
    return WithPath(path, std::int32_t{-1}, [&](const char* p) { return VRQ_FileAge(p); });
}
bool VRQ_FileAge2(const char* path, double& time, bool followLinks) {
    struct stat st {};
    // On failure time keeps the value the caller had in it.
    if (!StatPath(path, followLinks, st)) return false;
    time = VR_FileDateToDateTime(st.st_mtim.tv_sec);
    return true;
}
bool VRQ_FileAge2W(const char16_t* path, double& time, bool followLinks) {
    return WithPath(path, false, [&](const char* p) { return VRQ_FileAge2(p, time, followLinks); });
}
std::int64_t FileGetDate(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : -1;
}
// Returns 0 or an errno value, not a bool, and sets the access time along with the modification
// time.
int VRQ_FileSetDate(const char* path, std::int64_t seconds) {
    if (!path) return EINVAL;
    struct utimbuf times {};
    times.actime = static_cast<time_t>(seconds);
    times.modtime = static_cast<time_t>(seconds);
    return ::utime(path, &times) == 0 ? 0 : errno;
}
int VRQ_FileSetDateW(const char16_t* path, std::int64_t seconds) {
    std::string narrow;
    if (!FilePathFromU16(path, narrow)) return EINVAL;
    return VRQ_FileSetDate(narrow.c_str(), seconds);
}

// Starts from the entry itself, not its target. Anything but a directory counts, devices and
// sockets included; a link counts by itself, even when dangling, unless followLinks asks for an
// existing target that is no directory.
bool VRQ_FileExists(const char* path, bool followLinks) {
    struct stat st {};
    if (!StatPath(path, false, st)) return false;
    if (!S_ISLNK(st.st_mode)) return !S_ISDIR(st.st_mode);
    if (!followLinks) return true;
    struct stat target {};
    return ::stat(path, &target) == 0 && !S_ISDIR(target.st_mode);
}
bool VRQ_FileExistsW(const char16_t* path, bool followLinks) {
    return WithPath(path, false, [&](const char* p) { return VRQ_FileExists(p, followLinks); });
}
bool VRQ_DirectoryExists(const char* path, bool followLinks) {
    if (!path) return false;
    struct stat st {};
    // stat follows links here whatever followLinks says, so a link to a directory gives true
    // either way and a link to a regular file gives false.
    if (::stat(path, &st) == 0) {
        // Device nodes give true here and in VRQ_FileExists as well, so the two answers do not
        // exclude each other.
        if (S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return true;
        return false;
    }
    // stat failed: a dangling link counts only when links are not followed.
    if (::lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    return !followLinks;
}
bool VRQ_DirectoryExistsW(const char16_t* path, bool followLinks) {
    return WithPath(path, false, [&](const char* p) { return VRQ_DirectoryExists(p, followLinks); });
}

// Makes the last component only: a missing parent or an existing entry gives false.
bool VRQ_CreateDir(const char* path) { return path && ::mkdir(path, 0777) == 0; }
bool VRQ_CreateDirW(const char16_t* path) {
    return WithPath(path, false, [&](const char* p) { return VRQ_CreateDir(p); });
}
bool VRQ_RemoveDir(const char* path) { return path && ::rmdir(path) == 0; }
bool VRQ_RemoveDirW(const char16_t* path) {
    return WithPath(path, false, [&](const char* p) { return VRQ_RemoveDir(p); });
}
// remove also deletes an empty directory, and takes a symbolic link away without touching its
// target.
bool VRQ_DeleteFile(const char* path) { return path && std::remove(path) == 0; }
bool VRQ_DeleteFileW(const char16_t* path) {
    return WithPath(path, false, [&](const char* p) { return VRQ_DeleteFile(p); });
}

bool VRQ_CopyFile(const char* source, const char* destination, bool failIfExists) {
    if (!source || !destination) return false;
    const int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat src {};
    if (::fstat(in, &src) != 0 || S_ISDIR(src.st_mode)) {
        ::close(in);
        return false;
    }
    // O_TRUNC is left out on purpose of order: source and destination may be one file, and
    // truncating on open would empty it before the identity test below.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
    const int out = ::open(destination, flags, 0666);
    if (out < 0) {
        ::close(in);
        return false;
    }
    struct stat dst {};
    // Equal device and inode numbers mean the same file, also when reached through another name or
    // a link.
    bool ok = ::fstat(out, &dst) == 0 && !(dst.st_dev == src.st_dev && dst.st_ino == src.st_ino);
    if (ok && S_ISREG(dst.st_mode)) ok = ::ftruncate(out, 0) == 0;
    if (ok) ok = CopyContent(in, out);
    ::close(in);
    // Some file systems report a failed write only at close, so its result counts. A failed copy
    // leaves the destination as far as it got.
    if (::close(out) != 0) ok = false;
    return ok;
}
bool VRQ_CopyFileW(const char16_t* source, const char16_t* destination, bool failIfExists) {
    std::string from, to;
    if (!FilePathFromU16(source, from) || !FilePathFromU16(destination, to)) return false;
    return VRQ_CopyFile(from.c_str(), to.c_str(), failIfExists);
}

bool VRQ_CreateLink(const char* linkPath, const char* target, bool hard) {
    if (!linkPath || !target) return false;
    // Both calls take the target first, the reverse of this function's order. A hard link needs an
    // existing target, while a symbolic link just stores the text given.
    return (hard ? ::link(target, linkPath) : ::symlink(target, linkPath)) == 0;
}
bool VRQ_CreateLinkW(const char16_t* linkPath, const char16_t* target, bool hard) {
    std::string link, to;
    if (!FilePathFromU16(linkPath, link) || !FilePathFromU16(target, to)) return false;
    return VRQ_CreateLink(link.c_str(), to.c_str(), hard);
}

bool VRQ_GetRealPath(const char* path, char* resolved) {
    if (!resolved) return false;
    resolved[0] = '\0';
    if (!path) return false;
    // realpath may leave a partial path in its buffer on failure, so it works on a local one and
    // resolved stays "". On success resolved needs room for up to PATH_MAX bytes.
    char buf[PATH_MAX];
    if (!::realpath(path, buf)) return false;
    std::memcpy(resolved, buf, std::strlen(buf) + 1);
    return true;
}
bool VRQ_GetRealPathW(const char16_t* path, char16_t* resolved) {
    // The caller's buffer must hold 512 units; the longest result is 511 and the NUL.
    constexpr std::size_t kUnits = 512;
    if (!resolved) return false;
    resolved[0] = u'\0';
    std::string narrow;
    if (!FilePathFromU16(path, narrow)) return false;
    char buf[PATH_MAX];
    if (!::realpath(narrow.c_str(), buf)) return false;
    // UTF-8 to UTF-16; a result that does not fit with its NUL is refused
    // rather than cut.
    std::u16string wide;
    const auto* s = reinterpret_cast<const unsigned char*>(buf);
    const std::size_t n = std::strlen(buf);
    for (std::size_t i = 0; i < n;) {
        char32_t cp;
        std::size_t len;
        const unsigned char b = s[i];
        // The lead byte gives the sequence length and the top bits of the code point; each
        // continuation byte then adds six bits.
        if (b < 0x80) cp = b, len = 1;
        else if ((b & 0xE0) == 0xC0) cp = b & 0x1F, len = 2;
        else if ((b & 0xF0) == 0xE0) cp = b & 0x0F, len = 3;
        else if ((b & 0xF8) == 0xF0) cp = b & 0x07, len = 4;
        else return false;
        // Checked before the continuation bytes are read, so a cut sequence does not run past the
        // text.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        i += len;
        if (cp >= 0x10000) {
            // Splits the 20 bits left after the subtraction: 0x1F600 gives 0xF600, hence D83D and
            // DE00.
            cp -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (cp >> 10));
            wide += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            wide += static_cast<char16_t>(cp);
        }
    }
    if (wide.size() + 1 > kUnits) return false;
    std::memcpy(resolved, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return true;
}

bool VRQ_GetDeviceFree(const char* path, std::uint64_t& freeAvailable, std::uint64_t& total, std::uint64_t& free) {
    struct statfs fs {};
    if (!path || ::statfs(path, &fs) != 0) return false;
    // Widened before multiplying so the byte counts are formed in 64 bits: 1000 blocks of 4096
    // bytes give 4096000.
    const auto bsize = static_cast<std::uint64_t>(fs.f_bsize);
    // f_bavail counts what unprivileged users may take; f_bfree below also includes blocks
    // reserved for the superuser.
    freeAvailable = static_cast<std::uint64_t>(fs.f_bavail) * bsize;
    total = static_cast<std::uint64_t>(fs.f_blocks) * bsize;
    free = static_cast<std::uint64_t>(fs.f_bfree) * bsize;
    return true;
}

std::int32_t VRQ_FileGetAttr(const char* path, bool followLinks) {
    return static_cast<std::int32_t>(InternalPosixFileGetAttrModeRaw(path, followLinks, nullptr, true));
}
std::int32_t VRQ_FileGetAttrW(const char16_t* path, bool followLinks) {
    return WithPath(path, std::int32_t{-1}, [&](const char* p) { return VRQ_FileGetAttr(p, followLinks); });
}
std::int32_t VRQ_FileGetMode(const char* path, bool followLinks) {
    // The file type bits are included: a regular file with rights 0644 gives 0100644.
    return static_cast<std::int32_t>(InternalPosixFileGetAttrModeRaw(path, followLinks, nullptr, false));
}
std::int32_t VRQ_FileGetModeW(const char16_t* path, bool followLinks) {
    return WithPath(path, std::int32_t{-1}, [&](const char* p) { return VRQ_FileGetMode(p, followLinks); });
}
bool VRQ_FileSetAttr(const char* path, std::uint32_t attributes) {
    return path && ::chmod(path, static_cast<mode_t>(VRQ_AttrToMode(attributes))) == 0;
}
bool VRQ_FileSetAttrW(const char16_t* path, std::uint32_t attributes) {
    return WithPath(path, false, [&](const char* p) { return VRQ_FileSetAttr(p, attributes); });
}
bool VRQ_FileSetMode(const char* path, std::uint32_t mode) {
    return path && ::chmod(path, static_cast<mode_t>(mode)) == 0;
}
bool VRQ_FileSetModeW(const char16_t* path, std::uint32_t mode) {
    return WithPath(path, false, [&](const char* p) { return VRQ_FileSetMode(p, mode); });
}
bool FileIsReadOnly(const char* path) {
    // The file must also be readable, so a missing or unreadable one gives false rather than true.
    return path && ::euidaccess(path, R_OK) == 0 && ::euidaccess(path, W_OK) != 0;
}
bool FileIsReadOnlyW(const char16_t* path) {
    return WithPath(path, false, [&](const char* p) { return FileIsReadOnly(p); });
}
bool FileSetReadOnly(const char* path, bool readOnly) {
    struct stat st {};
    if (!StatPath(path, true, st)) return false;
    // Changes write permission for owner, group and others together: 0644 becomes 0444, and making
    // that writable again gives 0666.
    const mode_t mode = readOnly ? (st.st_mode & ~mode_t{0222}) : (st.st_mode | 0222);
    // st_mode carries the file type too; the mask passes on just permissions, set-id and sticky
    // bits.
    return ::chmod(path, mode & 07777) == 0;
}
bool FileSetReadOnlyW(const char16_t* path, bool readOnly) {
    return WithPath(path, false, [&](const char* p) { return FileSetReadOnly(p, readOnly); });
}

std::uint32_t VRQ_AttrToMode(std::uint32_t attributes) {
    std::uint32_t mode;
    if (attributes & kFileAttrReadOnly) mode = S_IFIFO;
    else if (attributes & kFileAttrSymlink) mode = S_IFLNK;
    else if (attributes & kFileAttrDirectory) mode = S_IFDIR;
    else if (attributes & kFileAttrBlockDevice) mode = S_IFBLK;
    else mode = S_IFREG;
    // Mirrors the loop in ModeToAttrFor: the attribute k places above owner read sets 0400 >> k.
    for (int k = 0; k < 9; ++k)
        if (attributes & (kFileAttrOwnerRead << k)) mode |= 0400u >> k;
    return mode;
}

// With a null name the result rests on the mode alone; read-only, hidden and the directory mark of
// a link need the file itself.
std::uint32_t VRQ_ModeToAttr(std::uint32_t mode, const char* name) { return ModeToAttrFor(mode, name); }

}  // extern "C"
