// Code page 936: text between UTF-16 and the runtime's GBK, for the
// conversions that take a code page and for the texts the module reads.
//
// The C library's GBK has no characters at the pairs of GBK's user-defined
// areas (runtime/gbk_user_areas.h): its converter skips them, the row
// 0xFEA1..0xFEFE a byte at a time, which takes the text after such a pair
// along. Here those pairs read as the private-use characters U+E000..U+E765
// that GB18030 gives them, and those characters write back as the same two
// bytes; the text around them converts as it does without them.
//
// Everything else is the C library's: bytes it cannot read are skipped,
// characters GBK lacks are dropped, and U+30FB and U+2015 keep the bytes an
// older GB2312 converter gave them (0xA1A4 and 0xA1AA, where GBK reads
// U+00B7 and U+2014).
//
// Text the C library reads or writes whole, as nearly all text is, takes one
// run of its converter; the rest is cut into pieces around the pairs. The
// characters of single pairs come from a table built one lead byte at a
// time, on first use, and kept for the process, for readers that walk the
// bytes themselves.
// Pure functions; any thread. Each conversion opens converters of its own,
// but for a Reader's, which stay open from one text to the next.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "runtime/iconv_converter.h"

namespace code_page_936 {

// The n bytes at s (n at most INT_MAX) as UTF-16; empty when n is 0. A
// text cut inside its last character (a lead byte ends it) reads as the
// text before that byte.
std::u16string Read(const char* s, std::size_t n);

// Read with converters opened on first use and kept, for a caller that
// reads many texts in a row. Used by one thread at a time.
class Reader {
public:
    std::u16string Read(const char* s, std::size_t n);

private:
    vrqv2g::IconvConverter whole_;
    vrqv2g::IconvConverter lenient_;
};

// The n units at s (n at most INT_MAX) in code page 936; empty when n is 0.
// A lone surrogate becomes "?".
std::string Write(const char16_t* s, std::size_t n);

// ---- The characters of single pairs ---------------------------------------

inline constexpr unsigned kLeadFirst = 0x81, kLeadLast = 0xFE;
inline constexpr unsigned kTrailFirst = 0x40, kTrailLast = 0xFE;

namespace detail {
extern std::atomic<const char16_t*> g_pairRows[kLeadLast - kLeadFirst + 1];
const char16_t* BuildPairRow(unsigned lead);
}  // namespace detail

// The row of a lead byte (kLeadFirst..kLeadLast): for each trail byte t from
// kTrailFirst to kTrailLast, at t - kTrailFirst, the one character Read gives
// the pair (lead, t), or 0 where it gives anything else (a pair GBK lacks,
// 0x7F, which is no trail byte). A pair's character is its character inside
// any text, wherever a character starts there.
inline const char16_t* PairRow(unsigned lead) {
    if (const char16_t* row = detail::g_pairRows[lead - kLeadFirst].load(std::memory_order_acquire)) return row;
    return detail::BuildPairRow(lead);
}

// Whether Read takes every byte of s[0, n) into a character: each is ASCII,
// 0x80 (the euro sign) or a pair whose row holds a character, so none is
// skipped and no character is cut.
bool ReadsEveryByte(const char* s, std::size_t n);

}  // namespace code_page_936
