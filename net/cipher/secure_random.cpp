/*
 * Fills buffers from the kernel's getrandom, looping until every byte has arrived, since one call
 * may deliver fewer than asked.
 */
#include "net/cipher/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

void SecureRandom(void* out, std::size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        const ssize_t got = ::getrandom(p, n, 0);
        if (got < 0) {
            // A signal arrived before any byte was delivered; ask again.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
}

std::uint32_t SecureRandomWord() {
    std::uint32_t w = 0;
    SecureRandom(&w, sizeof w);
    return w;
}
