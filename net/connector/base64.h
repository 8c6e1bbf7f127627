// Base64 text of bytes, for the proxy's Basic authorisation.
#pragma once

#include <string>
#include <string_view>

namespace base64 {

// The standard alphabet with '=' padding and no line breaks; an empty text
// gives an empty text.
std::string to_base64(std::string_view bytes);

}  // namespace base64
