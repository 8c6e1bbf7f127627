#include "text/hz_decode.h"

#include <cstring>
#include <string_view>

#include "runtime/alloc.h"

// The text is rebuilt left to right in one pass. `out` holds the decoded
// text before `p`; it contains no marker of its own, but its last byte may
// be a '~' that joins with the first unread byte into a new marker, since
// decoding a span takes away the bytes that stood between them. Converted
// bytes all have their high bit set and so never form a marker.
std::string UnHZCode(const char* text) {
    if (!text) return std::string();
    const std::string_view s(text, std::strlen(text));
    constexpr std::size_t npos = std::string_view::npos;
    std::string out;
    out.reserve(s.size());
    std::size_t p = 0;
    for (;;) {
        const bool joinedOpen = !out.empty() && out.back() == '~' && p < s.size() && s[p] == '{';
        const bool joinedClose = !out.empty() && out.back() == '~' && p < s.size() && s[p] == '}';
        // A "~}" ahead of every "~{" ends the work.
        if (joinedClose) break;
        const std::size_t open = joinedOpen ? p : s.find("~{", p);
        if (open == npos) break;
        const std::size_t spanFrom = joinedOpen ? p + 1 : open + 2;
        // After a "~{" the first "~}" lies at or beyond spanFrom.
        const std::size_t close = s.find("~}", p);
        if (close == npos || close < open) break;
        if (joinedOpen) {
            out.pop_back();
        } else {
            out.append(s.substr(p, open - p));
        }
        for (std::size_t i = spanFrom; i < close; ++i) {
            const auto b = static_cast<unsigned char>(s[i]);
            if (b < 0x80) out += static_cast<char>(b | 0x80);
        }
        p = close + 2;
    }
    out.append(s.substr(p));
    return out;
}

char* VR_UnHZCode(const char* text) {
    try {
        return VRQ_Strdup(UnHZCode(text).c_str());
    } catch (...) {
        return nullptr;
    }
}
