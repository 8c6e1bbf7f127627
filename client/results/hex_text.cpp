/*
 * Converts bytes to hexadecimal text and back, so FromHex restores what ToHexUpper wrote.
 */
#include "client/results/hex_text.h"

#include <stdexcept>

namespace util {

namespace {

// Gives 0 to 15, or -1 for a character that is no digit, which FromHex tests for before combining.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string ToHexUpper(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Where char is signed, a byte from 0x80 up would be negative and so would the index from
        // its shift.
        const auto b = static_cast<unsigned char>(bytes[i]);
        text[2 * i] = kDigits[b >> 4];
        text[2 * i + 1] = kDigits[b & 15];
    }
    return text;
}

std::string FromHex(std::string_view text) {
    // An even length keeps the index 2 * i + 1 inside the text.
    if (text.size() % 2 != 0) throw std::runtime_error("hexadecimal text of odd length");
    std::string bytes(text.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = DigitValue(text[2 * i]);
        const int lo = DigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) throw std::runtime_error("invalid hexadecimal digit");
        // "3F" gives 3 << 4 | 15, which is 63.
        bytes[i] = static_cast<char>(hi << 4 | lo);
    }
    return bytes;
}

}  // namespace util
