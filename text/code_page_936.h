// Code page 936: text between UTF-16 and the runtime's GBK, for the
// conversions that take a code page.
//
// The C library's GBK has no characters at the pairs of GBK's user-defined
// areas (0xAAA1..0xAFFE and 0xF8A1..0xFEFE, trail bytes 0xA1..0xFE, and
// 0xA140..0xA7A0, trail bytes 0x40..0xA0 without 0x7F): its converter skips
// them, the row 0xFEA1..0xFEFE a byte at a time, which takes the text after
// such a pair along. Here those pairs read as the private-use characters
// U+E000..U+E765 that GB18030 gives them, in that order, and those
// characters write back as the same two bytes; the text around them
// converts as it does without them.
//
// Everything else is the C library's: bytes it cannot read are skipped,
// characters GBK lacks are dropped, and U+30FB and U+2015 keep the bytes an
// older GB2312 converter gave them (0xA1A4 and 0xA1AA, where GBK reads
// U+00B7 and U+2014).
//
// Text the C library reads or writes whole, as nearly all text is, takes one
// run of its converter; the rest is cut into pieces around the pairs.
// Pure functions; any thread. Each call opens converters of its own.
#pragma once

#include <cstddef>
#include <string>

namespace code_page_936 {

// The n bytes at s (n at most INT_MAX) as UTF-16; empty when n is 0. A
// text cut inside its last character (a lead byte ends it) reads as the
// text before that byte.
std::u16string Read(const char* s, std::size_t n);

// The n units at s (n at most INT_MAX) in code page 936; empty when n is 0.
// A lone surrogate becomes "?".
std::string Write(const char16_t* s, std::size_t n);

}  // namespace code_page_936
