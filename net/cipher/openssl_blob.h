// Layout of an OpenSSL key blob: a signed 32-bit DER length, an unsigned
// 32-bit bit count, the PKCS#1 DER, all little-endian; 1024 bytes for keys
// up to 1024 bits, 2048 above, a user name 256 bytes before the end.
// Internal to the cipher layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace openssl_blob {

inline constexpr int kHeaderSize = 8;
inline constexpr int kNameFromEnd = 256;
inline constexpr int kNameLength = 31;
inline constexpr unsigned kMaxBits = 2048;

struct BlobHeader {
    int der_length;
    unsigned bits;
    const unsigned char* der;
};

inline std::uint32_t get_le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

inline BlobHeader read_header(const void* blob) {
    const auto* p = static_cast<const unsigned char*>(blob);
    return {static_cast<int>(get_le32(p)), get_le32(p + 4), p + kHeaderSize};
}

inline void write_header(unsigned char* p, int der_length, unsigned bits) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(der_length) >> (8 * i));
        p[4 + i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

// A multiple of 128 up to 2048 (0 included).
inline bool bits_allowed(unsigned bits) { return bits <= kMaxBits && bits % 128 == 0; }

// The DER must end before the user name: its length stays below this.
inline int der_limit(unsigned bits) { return bits <= 1024 ? 761 : 1785; }

inline int blob_size(unsigned bits) { return bits <= 1024 ? 1024 : 2048; }

inline bool valid(const BlobHeader& b) {
    return bits_allowed(b.bits) && b.der_length >= 1 && b.der_length < der_limit(b.bits);
}

// Whether `held` bytes of a blob hold its whole DER.
inline bool holds_der(const BlobHeader& b, std::size_t held) {
    return valid(b) && static_cast<std::size_t>(kHeaderSize + b.der_length) <= held;
}

}  // namespace openssl_blob
