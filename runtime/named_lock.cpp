#include "runtime/named_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kBase = "/tmp";

int64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Pause100us() {
    timespec want{0, 100000};
    timespec left{};
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

// Opens the lock file of name below /tmp, component by component, without
// following links; -1 when the name is refused or a step fails.
int OpenLockFile(const char* name) {
    if (!name || !*name) return -1;
    int dir = open(kBase, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    std::string rest(name);
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string part = rest.substr(0, slash);
        if (part.empty() || part == "..") break;
        if (slash == std::string::npos) {
            // A FIFO or device planted under the name must not block the open.
            int fd = openat(dir, part.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
            close(dir);
            if (fd < 0) return -1;
            struct stat st{};
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                close(fd);
                return -1;
            }
            int flags = fcntl(fd, F_GETFL);
            if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            if (fd == 0) {
                // Descriptor 0 means "no file" to the lock: move it up.
                int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
                close(fd);
                fd = moved;
            }
            return fd;
        }
        int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        if (next < 0) return -1;
        dir = next;
        rest.erase(0, slash + 1);
    }
    close(dir);
    return -1;
}

}  // namespace

vrmutexStore::vrmutexStore(const char* name, bool lockNow) {
    std::snprintf(path, sizeof path, "%s/%s", kBase, name ? name : "");
    // The name as kept in the path (cut to its length), so that every user
    // of a long name meets on the same file.
    fd = OpenLockFile(path + std::strlen(kBase) + 1);
    if (lockNow) WaitFor(0xFFFFFFFFu);
}

vrmutexStore::~vrmutexStore() {
    if (fd > 0) {
        if (holds != 0) flock(fd, LOCK_UN);
        close(fd);
    }
}

int vrmutexStore::WaitFor(unsigned int ms) {
    if (holds != 0) {
        ++holds;
        return kHeld;
    }
    if (fd <= 0) return kFailed;
    if (static_cast<int>(ms) < 0) {
        int rc;
        while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) return kFailed;
        ++holds;
        return kHeld;
    }
    const int64_t start = MonotonicMs();
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ++holds;
            return kHeld;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return kFailed;
        Pause100us();
        if (MonotonicMs() - start > static_cast<int64_t>(ms)) return kTimeout;
    }
}

int vrmutexStore::Release() {
    if (fd <= 0 || holds == 0) return 0;
    --holds;
    if (holds != 0) return 1;
    return flock(fd, LOCK_UN) == 0 ? 1 : 0;
}
