// Hexadecimal digits and character-set tests of the URL and escape codecs.
// Pure functions; any thread.
#pragma once

#include "runtime/vrq_api.h"

// '0'..'9', 'A'..'F', 'a'..'f'.
VRQ_API bool IsHexChar(char c);
// The value of a hex digit: c - '0' for a digit, c - 87 for 'a'..'f', c - 55
// otherwise (right for 'A'..'F'; anything else gives what that makes).
VRQ_API int HexOrd(char c);
// The upper-case digit of v (0..15).
VRQ_API char OrdHex(int v);
// (HexOrd(hi) << 4) | HexOrd(lo), as a byte.
VRQ_API char DecodeHexPair(char hi, char lo);
// c is '+' and plus is set, '%' and percent is set, or c occurs in the
// NUL-terminated set (the NUL itself counting as occurring).
VRQ_API bool CharInSpecSet(char c, const char* set, bool plus, bool percent);
// 1 when c is one of the first count1 bytes of set1 or the first count2 of
// set2 (a null set or a count below 1 is empty), else 0.
VRQ_API int CharInSet(char c, const char* set1, int count1, const char* set2, int count2);
