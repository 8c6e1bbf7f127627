// MD5 (RFC 1321) for the runtime's salted debug password. Not for anything
// that needs a secure hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace textmd5 {

using Digest = std::array<std::uint8_t, 16>;

Digest Md5(const void* data, std::size_t length);

// The digest as 32 upper-case hexadecimal digits, first byte first, and a
// NUL: out holds at least 33 bytes.
void Md5UpperHex(const void* data, std::size_t length, char* out);

}  // namespace textmd5
