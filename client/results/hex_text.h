// Bytes as hexadecimal text: two digits per byte, high nibble first.
#pragma once

#include <string>
#include <string_view>

namespace util {

// Upper-case digits, no separators; empty bytes give an empty text.
std::string ToHexUpper(std::string_view bytes);
// The bytes of hexadecimal text (digits of either case). An odd length or a
// character that is no hexadecimal digit throws std::runtime_error.
std::string FromHex(std::string_view text);

}  // namespace util
