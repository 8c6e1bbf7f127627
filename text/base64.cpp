/*
 * Turns bytes into Base64 text and back, with both lookup tables built from one alphabet string.
 * Encoding splits three bytes into two 12-bit halves that each pick two characters; decoding takes
 * clean groups of four at once and goes character by character around anything else. The tables
 * are built on first use and not changed afterwards. The exported functions wrap the string
 * versions and return null when those throw.
 */
#include "text/base64.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "runtime/alloc.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for each 12-bit value.
struct PairTable {
    std::array<std::uint16_t, 4096> pairs{};
    PairTable() {
        // For example v = 66 gives hi = 'B' (66 >> 6 is 1) and lo = 'C' (66 & 63 is 2).
        for (unsigned v = 0; v < 4096; ++v) {
            const auto hi = static_cast<unsigned char>(kAlphabet[v >> 6]);
            const auto lo = static_cast<unsigned char>(kAlphabet[v & 63]);
            // Stored in memory order: the first character first.
            pairs[v] = static_cast<std::uint16_t>(hi | lo << 8);
        }
    }
};

const PairTable& Pairs() {
    static const PairTable table;
    return table;
}

// Both marks lie above the values 0 to 63, so one comparison on four values joined by OR finds
// either of them.
constexpr unsigned char kSkip = 0xFF;
constexpr unsigned char kPad = 64;

struct DecodeTable {
    std::array<unsigned char, 256> value{};
    DecodeTable() {
        value.fill(kSkip);
        for (unsigned i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
        value['='] = kPad;
    }
};

const DecodeTable& Values() {
    static const DecodeTable table;
    return table;
}

}  // namespace

std::string VR_EncodeBase64(const unsigned char* data, unsigned long len) {
    if (!data || len == 0) return {};
    // Rounds up without adding to len first, which could overflow near the largest length.
    const std::size_t groups = len / 3 + (len % 3 != 0);
    if (groups > std::string().max_size() / 4) throw std::length_error("VR_EncodeBase64");
    std::string out(groups * 4, '\0');
    char* o = out.data();
    const auto& pairs = Pairs().pairs;
    std::size_t i = 0;
    for (; i + 3 <= len; i += 3, o += 4) {
        // "Man" is 0x4D616E: the halves 0x4D6 and 0x16E give "TW" and "Fu".
        const unsigned v = static_cast<unsigned>(data[i]) << 16 | static_cast<unsigned>(data[i + 1]) << 8 | data[i + 2];
        std::memcpy(o, &pairs[v >> 12], 2);
        std::memcpy(o + 2, &pairs[v & 0xFFF], 2);
    }
    // One or two bytes are left: "M" becomes "TQ==" and "Ma" becomes "TWE=".
    if (i < len) {
        const unsigned b0 = data[i];
        const unsigned b1 = i + 1 < len ? data[i + 1] : 0;
        o[0] = kAlphabet[b0 >> 2];
        o[1] = kAlphabet[(b0 & 3) << 4 | b1 >> 4];
        o[2] = i + 1 < len ? kAlphabet[(b1 & 15) << 2] : '=';
        o[3] = '=';
    }
    return out;
}

std::string VR_DecodeBase64(const unsigned char* text, unsigned long len) {
    std::string out;
    if (!text || len == 0) return out;
    // An upper bound, as four characters give at most three bytes; the end of the function trims
    // it.
    out.resize(len / 4 * 3 + 3);
    char* o = out.data();
    const auto& value = Values().value;
    unsigned char place[4];
    int filled = 0;
    std::size_t i = 0;
    while (i < len) {
        // A whole group of alphabet characters at once.
        if (filled == 0 && i + 4 <= len) {
            const unsigned a = value[text[i]];
            const unsigned b = value[text[i + 1]];
            const unsigned c = value[text[i + 2]];
            const unsigned d = value[text[i + 3]];
            // A skipped character or padding sends the group to the slow path, which must empty
            // place before this path may run again.
            if ((a | b | c | d) < 64) {
                const unsigned v = a << 18 | b << 12 | c << 6 | d;
                o[0] = static_cast<char>(v >> 16);
                o[1] = static_cast<char>(v >> 8);
                o[2] = static_cast<char>(v);
                o += 3;
                i += 4;
                continue;
            }
        }
        const unsigned char v = value[text[i++]];
        if (v == kSkip) continue;
        if (v == kPad && filled < 2) continue;  // padding counts only in the last two places
        place[filled++] = v;
        if (filled < 4) continue;
        filled = 0;
        *o++ = static_cast<char>(place[0] << 2 | place[1] >> 4);
        // Padding ends its group, not the text: "TQ==TQ==" decodes to "MM".
        if (place[2] == kPad) continue;
        *o++ = static_cast<char>(place[1] << 4 | place[2] >> 2);
        if (place[3] == kPad) continue;
        *o++ = static_cast<char>(place[2] << 6 | place[3]);
    }
    // A last group of fewer than four places is dropped, so "TWE" without its padding gives
    // nothing.
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

extern "C" {

char* VRQ_EncodeBase64(const unsigned char* data, unsigned long len) {
    try {
        return VRQ_Strdup(VR_EncodeBase64(data, len).c_str());
    } catch (...) {
        // No exception may cross the C boundary, be it a length error or a failed allocation.
        return nullptr;
    }
}

char* VRQ_DecodeBase64(const unsigned char* text, unsigned long len) {
    try {
        return VRQ_Strdup(VR_DecodeBase64(text, len).c_str());
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
