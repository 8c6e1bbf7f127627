// Walking GBK text 64 bytes at a time: the character rule of multibyte.h
// applied to a whole block at once with bit masks, for the functions that
// count characters or step over many of them.
//
// In a block, a byte can be a trail byte only where the byte before it is
// in the lead range and the byte itself is a valid trail; in a run of such
// positions the trail bytes are those at even offsets from the run's start
// (lead-range bytes pair up from the start of their run). The run state
// crosses blocks in two bits. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gbk {

// Trail bytes of s[0, n): n minus this is the number of characters (a lead
// whose trail lies at or past n counts as a character of its own).
std::size_t CountTrails(const char* s, std::size_t n);

// Offset of the start of character `chars` (from 0) of s[0, n), or n when
// the text holds no more than that many characters; *walked (when not
// null) receives the characters passed.
std::size_t CharStartAfter(const char* s, std::size_t n, std::size_t chars, std::size_t* walked);

}  // namespace gbk
