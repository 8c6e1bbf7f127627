// Writing a whole buffer to a file descriptor.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>

#include <unistd.h>

// Writes all size bytes, going on after interrupted and short writes. False
// on a write error, or on a write that takes nothing (the rest would never go).
inline bool WriteAllToFd(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool WriteAllToFd(int fd, std::string_view bytes) { return WriteAllToFd(fd, bytes.data(), bytes.size()); }
