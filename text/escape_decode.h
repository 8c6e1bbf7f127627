// Backslash escapes of the value text form and the language captions.
// Pure function; any thread.
#pragma once

#include <string>

// Undoes the escapes of the NUL-terminated s: '\' and the byte after it
// become one byte (n LF, r CR, t TAB, 0 a NUL kept in the result, any other
// byte itself); a '\' that ends the text is dropped. A GBK double-byte
// character is copied whole, so a trail byte '\' (as in 乗) is never taken
// for an escape. A null s gives "".
std::string DecodeESC(const char* s);
