// Backslash escapes of the value text form and the language captions.
// Pure function; any thread.
#pragma once

#include <string>

// Undoes the escapes of the NUL-terminated s: '\' and the byte after it
// become one byte: n LF, r CR, t TAB, a BEL, b BS, v VT, f FF, 0 a NUL (kept
// in the result), x and two hexadecimal digits the byte they spell, any
// other byte itself. A '\' that ends the text is dropped. These are the
// escapes the runtime writes its string literals with (textio/value_escape.h),
// so escaped text comes back unchanged. A GBK double-byte character is copied
// whole, so a trail byte '\' (as in 乗) is never taken for an escape. A null
// s gives "".
std::string DecodeESC(const char* s);
