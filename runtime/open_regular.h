// Opening a path that must name a regular file, without waiting on one that
// does not: the open itself never blocks (a FIFO without a writer, a device
// that waits for a carrier), and a FIFO, directory, device or socket found
// there is refused before anything is read from or written to it.
//
// Threads: any.
#pragma once

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode), retried when
// interrupted; then the descriptor is given back to blocking mode. -1 with
// errno set when the open fails, or when the path names no regular file
// (EISDIR for a directory, EINVAL for anything else). st, when given,
// receives the file's status.
inline int OpenRegularFile(const char* path, int flags, mode_t mode = 0, struct stat* st = nullptr) {
    int fd;
    do {
        fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat own;
    struct stat& status = st ? *st : own;
    int err = 0;
    if (::fstat(fd, &status) != 0) {
        err = errno;
    } else if (!S_ISREG(status.st_mode)) {
        err = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    } else {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) err = errno;
    }
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}
