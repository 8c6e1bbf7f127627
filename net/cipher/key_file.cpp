/*
 * Moves bytes between memory and disk with raw POSIX calls: both functions loop over short
 * transfers, retry a call that a signal interrupted, and leave closing to a scoped descriptor.
 */
#include "net/cipher/key_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::size_t ReadKeyFile(const char* path, unsigned char* out, std::size_t least, std::size_t room) {
    if (!path || !out || room < least) return 0;
    const Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return 0;
    struct stat st {};
    // The test is made on the open descriptor, so it concerns the very file that is read, even if
    // the path changes meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    std::size_t held = 0;
    while (held < room) {
        const ssize_t n = ::read(fd.get(), out + held, room - held);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        held += static_cast<std::size_t>(n);
    }
    if (held < least) {
        explicit_bzero(out, held);
        return 0;
    }
    return held;
}

bool WriteKeyFile(const char* path, const void* bytes, std::size_t n) {
    if (!path || (!bytes && n > 0)) return false;
    const Descriptor fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so `done` carries the offset on; with n = 0 the
    // loop is skipped and an empty file remains.
    while (done < n) {
        const ssize_t w = ::write(fd.get(), p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ::unlink(path);
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}
