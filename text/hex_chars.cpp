/*
 * Converts hex digits to and from their values and tests characters against sets. The converters
 * take their input unchecked, so a decoder tests with IsHexChar before it calls DecodeHexPair.
 */
#include "text/hex_chars.h"

#include <cstring>

bool IsHexChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

int HexOrd(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 87;
    return c - 55;
}

char OrdHex(int v) {
    return static_cast<unsigned>(v) <= 9 ? static_cast<char>('0' + v) : static_cast<char>('A' + v - 10);
}

char DecodeHexPair(char hi, char lo) {
    return static_cast<char>(static_cast<unsigned>(HexOrd(hi) << 4 | HexOrd(lo)) & 0xFF);
}

bool CharInSpecSet(char c, const char* set, bool plus, bool percent) {
    if (c == '+' && plus) return true;
    if (c == '%' && percent) return true;
    return set && std::strchr(set, c) != nullptr;
}

int CharInSet(char c, const char* set1, int count1, const char* set2, int count2) {
    // The count is tested before the cast, since a negative one would become a huge length for
    // memchr.
    if (set1 && count1 > 0 && std::memchr(set1, c, static_cast<std::size_t>(count1))) return 1;
    if (set2 && count2 > 0 && std::memchr(set2, c, static_cast<std::size_t>(count2))) return 1;
    return 0;
}
