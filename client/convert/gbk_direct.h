// GBK text of Python strs without a converter run per text: a table of the
// GBK code of every BMP character, filled from the C library's converter one
// block of 256 characters at a time, on first use; the private-use
// characters of GBK's user-defined areas have their pairs
// (runtime/gbk_user_areas.h).
#pragma once

#include <cstddef>
#include <string>

namespace util {

// Appends to out the GBK bytes of n characters given as Python str data of
// the given kind (1, 2 or 4 bytes per character). False when a character
// has no GBK code of its own (outside the BMP, a surrogate, a character GBK
// lacks): the text then needs the full conversion, and out holds a partial
// result the caller discards. Safe from any thread.
bool AppendGbkDirect(const void* data, int kind, std::size_t n, std::string& out);

}  // namespace util
