// The escape table of the runtime's string literals, shared by the
// source-text form and the exported escape functions.
//
// Control bytes, quotes and the backslash are escaped; every other byte is
// copied. A GBK character (lead byte 0x81..0xFE and a trail byte, see
// text/multibyte.h) is copied whole, so a trail byte 0x5C stays one
// backslash. A lead byte without a trail after it is written "\xNN": left
// raw, a reader would pair it with the backslash of the next escape or with
// the closing quote. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "text/multibyte.h"

namespace vrqesc {

// Appends the escaped form of n bytes (no quotes) to out, which takes
// `out += char` and `out += const char*`.
template <class Out>
void Append(const char* text, uint64_t n, Out& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (uint64_t i = 0; i < n; ++i) {
        const unsigned char b = p[i];
        switch (b) {
        case 0: out += "\\0"; continue;
        case 7: out += "\\a"; continue;
        case 8: out += "\\b"; continue;
        case 9: out += "\\t"; continue;
        case 10: out += "\\n"; continue;
        case 11: out += "\\v"; continue;
        case 12: out += "\\f"; continue;
        case 13: out += "\\r"; continue;
        case '"': out += "\\\""; continue;
        case '\'': out += "\\'"; continue;
        case '\\': out += "\\\\"; continue;
        default: break;
        }
        const bool lead = gbk::IsLead(b);
        if (b < 32 || (lead && (i + 1 >= n || !gbk::IsTrail(p[i + 1])))) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
            continue;
        }
        out += static_cast<char>(b);
        if (lead) out += static_cast<char>(p[++i]);
    }
}

}  // namespace vrqesc
