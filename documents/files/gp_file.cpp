/*
 * Moves bytes between memory and a descriptor and turns each system call's outcome into a result
 * code. Positional calls first pass through BlockOffset or Offset64, which refuse a position that
 * off_t cannot hold, and then use pread, pwrite or pwritev. Writes and the reads at the current
 * position go through Outcome, while positional reads fold failures into -1. The retry methods
 * wrap the plain ones and repeat only on kGpTransient. A successful open must come before any
 * transfer, since fd_ is otherwise -1 and the calls fail.
 */
#include "documents/files/gp_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/uio.h>
#include <unistd.h>

#include "runtime/runtime_log.h"
#include "runtime/vrqv2g.h"

namespace {

// Counts all attempts including the first, so a retry loop makes at most nine pauses, 900 ms
// together.
constexpr int kRetries = 10;
constexpr int kRetryPauseMs = 100;

// The block position in 64 bits; false when it is negative or beyond what a
// file offset holds (the caller answers as for a failing call).
bool BlockOffset(std::uint32_t block, int blockSize, std::int64_t extra, off_t* out) {
    // A 32-bit block times an int always fits in 64 bits, so only the later addition needs an
    // overflow check. Block 3 with size 512 and extra 16 gives 1552; with size 0 it gives 3 + 16 =
    // 19.
    const std::int64_t base = blockSize == 0 ? static_cast<std::int64_t>(block)
                                             : static_cast<std::int64_t>(block) * blockSize;
    std::int64_t at = 0;
    if (__builtin_add_overflow(base, extra, &at) || at < 0) {
        // No system call has failed here, so errno is set by hand for callers that return it.
        errno = EINVAL;
        return false;
    }
    *out = static_cast<off_t>(at);
    return true;
}

bool Offset64(std::uint64_t offset, off_t* out) {
    // The range is tested before the cast, because a larger value would turn into a negative
    // offset.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        errno = EINVAL;
        return false;
    }
    *out = static_cast<off_t>(offset);
    return true;
}

// A whole transfer in one call answers 0, a short one -1, a failure errno.
int Outcome(ssize_t done, std::size_t asked) {
    // errno is read straight after the transfer, before another call can change it. With 4096
    // bytes asked, 100 moved gives -1.
    if (done < 0) return errno;
    return static_cast<std::size_t>(done) == asked ? 0 : -1;
}

}  // namespace

gpFile::~gpFile() {
    if (fd_ != -1) ::close(fd_);
}

int gpFile::open(const char* name, int mode) {
    name_ = name ? name : "";
    // The old file is closed before the new one is tried, so a failed open leaves the object
    // closed, with name_ already changed.
    if (fd_ != -1) {
        ::close(fd_);
        fd_ = -1;
    }
    // Mode 0 opens for reading and writing and creates a missing file; mode 1 never creates.
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    int flags = O_CLOEXEC | ((mode & kReadOnly) ? O_RDONLY : (O_RDWR | O_CREAT));
    if (mode & kTruncate) flags |= O_TRUNC;
    const int fd = ::open(name_.c_str(), flags, 0700);
    if (fd == -1) return errno;
    fd_ = fd;
    return 0;
}

int gpFile::flush() {
    if (fd_ != -1) ::fsync(fd_);
    return 0;
}

int gpFile::close() {
    if (fd_ == -1) return 0;
    const int rc = ::close(fd_);
    // Forgotten even when close fails, so the destructor cannot close a number that may by then
    // belong to another file.
    fd_ = -1;
    return rc == 0 ? 0 : errno;
}

bool gpFile::isopen() { return fd_ != -1; }

int gpFile::rewrite(const void* buf, std::size_t n) {
    int rc = write(buf, n);
    // A short write (-1) or an ordinary errno ends the loop at once; only kGpTransient repeats.
    for (int tries = 1; rc == kGpTransient && tries < kRetries; ++tries) {
        vrqv2g::Sleep(kRetryPauseMs);
        rc = write(buf, n);
    }
    return rc;
}

int gpFile::write(std::uint32_t block, const void* buf, std::size_t n, int blockSize) {
    off_t at = 0;
    if (!BlockOffset(block, blockSize, 0, &at)) return errno;
    return Outcome(::pwrite(fd_, buf, n, at), n);
}

int gpFile::write64(std::uint64_t offset, const void* buf, std::size_t n) {
    off_t at = 0;
    if (!Offset64(offset, &at)) return errno;
    return Outcome(::pwrite(fd_, buf, n, at), n);
}

int gpFile::write64vec2(std::uint64_t offset, const void* a, std::size_t aLen, const void* b,
                        std::size_t bLen) {
    off_t at = 0;
    if (!Offset64(offset, &at)) return errno;
    // iovec has no const form, hence the casts; pwritev only reads from both buffers.
    iovec parts[2] = {{const_cast<void*>(a), aLen}, {const_cast<void*>(b), bLen}};
    // The sum is compared, so 16 + 4096 bytes must report 4112; stopping inside either part gives
    // -1.
    return Outcome(::pwritev(fd_, parts, 2, at), aLen + bLen);
}

int gpFile::rewrite(std::uint32_t block, const void* buf, std::size_t n, int blockSize) {
    // The class's own block write never answers the transient code, so only
    // a replacing write is ever retried.
    int rc = write(block, buf, n, blockSize);
    for (int tries = 1; rc == kGpTransient && tries < kRetries; ++tries) {
        vrqv2g::Sleep(kRetryPauseMs);
        rc = write(block, buf, n, blockSize);
    }
    return rc;
}

int gpFile::read(std::uint32_t block, void* buf, std::size_t n, int blockSize, int offset) {
    off_t at = 0;
    // Unlike the block write, each failure here is -1, and so is reaching the end of the file
    // early.
    if (!BlockOffset(block, blockSize, offset, &at)) return -1;
    const ssize_t got = ::pread(fd_, buf, n, at);
    return got >= 0 && static_cast<std::size_t>(got) == n ? 0 : -1;
}

int gpFile::reread(std::uint32_t block, void* buf, std::size_t n, int blockSize, int offset) {
    // As with rewrite: the class's own read answers 0 or -1, so it runs once.
    int rc = read(block, buf, n, blockSize, offset);
    for (int tries = 1; rc == kGpTransient && tries < kRetries; ++tries) {
        vrqv2g::Sleep(kRetryPauseMs);
        WriteToLog(fmtstring::format("reread error: %d", errno).c_str());
        rc = read(block, buf, n, blockSize, offset);
    }
    return rc;
}

int gpFile::read64(std::uint64_t offset, void* buf, std::size_t n) {
    off_t at = 0;
    if (!Offset64(offset, &at)) return -1;
    const ssize_t got = ::pread(fd_, buf, n, at);
    return got >= 0 && static_cast<std::size_t>(got) == n ? 0 : -1;
}

std::int64_t gpFile::readsome(std::uint64_t offset, void* buf, std::size_t n) {
    off_t at = 0;
    if (!Offset64(offset, &at)) return -1;
    const ssize_t got = ::pread(fd_, buf, n, at);
    // A short count is a normal answer here, and 0 means the offset is at or past the end.
    return got < 0 ? -1 : static_cast<std::int64_t>(got);
}

int gpFile::read(void* buf, std::size_t n) { return Outcome(::read(fd_, buf, n), n); }

int gpFile::write(const void* buf, std::size_t n) { return Outcome(::write(fd_, buf, n), n); }

int gpFile::error() const { return errno; }

void gpFile::errorText(int code, char* buf, std::size_t size) {
    if (!buf || size == 0) return;
    if (code == 0) {
        std::snprintf(buf, size, "%s", "No error");
    } else if (code == -1) {
        // Tested before the fallback, where -1 would print as a huge unsigned number. An errno of
        // 2 prints as unknown error 2.
        std::snprintf(buf, size, "%s", "Transfer less bytes than specified");
    } else {
        std::snprintf(buf, size, "unknown error %u", static_cast<unsigned>(code));
    }
}

std::int64_t gpFile::getSize() const {
    // All bits set when the name cannot be examined: -1.
    return static_cast<std::int64_t>(vrqv2g::GetFileSize(name_.c_str()));
}

int gpFile::setSize(std::uint64_t size) {
    off_t at = 0;
    if (!Offset64(size, &at)) return errno;
    if (::ftruncate(fd_, at) != 0) return errno;
    // The size has already changed by now, so an error from this step does not mean the old size
    // is still in place.
    return ::lseek(fd_, 0, SEEK_END) == -1 ? errno : 0;
}

int gpFile::setPos(std::uint64_t pos) {
    off_t at = 0;
    if (!Offset64(pos, &at)) return errno;
    return ::lseek(fd_, at, SEEK_SET) == -1 ? errno : 0;
}

int gpFile::setEnd() { return ::lseek(fd_, 0, SEEK_END) == -1 ? errno : 0; }
