// Whole reads and writes on a blocking socket, for the benchmark peers.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

// Reads exactly n bytes; false when the connection ends first.
inline bool read_exact(int fd, char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Whole reads from a blocking socket through a read-ahead buffer: packets
// that arrive together (a forget packet and the next request, say) come in
// with one recv, as a server reading into its own buffer takes them.
class BufferedReader {
public:
    explicit BufferedReader(int fd) : fd_(fd), buffer_(kSize, '\0') {}

    // Reads exactly n bytes; false when the connection ends first.
    bool read_exact(char* p, std::size_t n) {
        while (n > 0) {
            if (begin_ == end_) {
                // A large read goes straight to its destination.
                if (n >= kSize) return ::read_exact(fd_, p, n);
                const ssize_t got = ::recv(fd_, buffer_.data(), kSize, 0);
                if (got <= 0) return false;
                begin_ = 0;
                end_ = static_cast<std::size_t>(got);
            }
            const std::size_t take = std::min(n, end_ - begin_);
            std::memcpy(p, buffer_.data() + begin_, take);
            begin_ += take;
            p += take;
            n -= take;
        }
        return true;
    }

private:
    static constexpr std::size_t kSize = 65536;
    int fd_;
    std::string buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

inline bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
