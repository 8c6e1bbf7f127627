/*
 * Writes integers as decimal, hexadecimal, binary and octal text and reads hexadecimal back. The
 * public functions are thin wrappers that choose a width and a character type for the templates
 * below. Signed writers reduce to the unsigned one, and the hexadecimal writers share one loop
 * that emits through a callback, so it can fill a raw buffer or grow a string.
 */
#include "text/int_text.h"

#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

template <typename Ch>
void WriteUnsigned(std::uint64_t value, Ch* buffer) {
    // The digits come out lowest first and are copied back in reverse. The largest 64-bit value
    // has 20 of them, and the do loop lets 0 still produce one.
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) *buffer++ = static_cast<Ch>(digits[--n]);
    *buffer = 0;
}

// A negative value writes "-" and its magnitude, taken in unsigned
// arithmetic so the lowest value of each width has one too.
template <typename Ch>
void WriteSigned(std::int64_t value, Ch* buffer) {
    if (value < 0) {
        *buffer++ = static_cast<Ch>('-');
        WriteUnsigned(0 - static_cast<std::uint64_t>(value), buffer);
    } else {
        WriteUnsigned(static_cast<std::uint64_t>(value), buffer);
    }
}

// The nibbles of an N-nibble value from the top, skipping leading zero
// nibbles beyond the `digits` lowest; more digits than N put zeros first.
template <typename Out>
void WriteHex(std::uint64_t value, int nibbles, int digits, bool padBeyond, Out&& put) {
    // Only the buffer writers ask for this padding; the string forms stop at the width of the
    // value.
    if (padBeyond)
        for (int i = nibbles; i < digits; ++i) put('0');
    bool started = false;
    for (int k = nibbles; k >= 1; --k) {
        const unsigned nibble = static_cast<unsigned>(value >> (4 * (k - 1)) & 0xF);
        // k is the nibble's place counted from the lowest, which is 1. For 0x2A with digits 4 the
        // zeros at places 4 and 3 are written, giving "002A"; with digits 0 they are skipped,
        // giving "2A". Once one digit is out, later zeros must follow.
        if (nibble != 0 || started || k <= digits) {
            put(kHexDigits[nibble]);
            started = true;
        }
    }
}

template <typename Ch>
void HexToBuffer(std::uint64_t value, int nibbles, Ch* buffer, int digits) {
    // The callback advances buffer itself by reference, so afterwards it points at the place for
    // the NUL.
    WriteHex(value, nibbles, digits, true, [&](char c) { *buffer++ = static_cast<Ch>(c); });
    *buffer = 0;
}

void WriteBase(std::uint64_t value, char* buffer, std::size_t positions, unsigned bits) {
    // Without this exit the decrement of at below would wrap round.
    if (positions == 0) {
        buffer[0] = '\0';
        return;
    }
    const unsigned mask = (1u << bits) - 1;
    // The digits fill the buffer from its end and then move to the front. Binary 5 in 8 positions
    // lands at indexes 5 to 7 and becomes "101". With too few positions the high digits are lost:
    // 5 in 2 positions is "01".
    std::size_t at = positions;
    do {
        buffer[--at] = static_cast<char>('0' + (value & mask));
        value >>= bits;
    } while (value && at > 0);
    const std::size_t len = positions - at;
    std::memmove(buffer, buffer + at, len);
    buffer[len] = '\0';
}

}  // namespace

// The 32-bit values widen to 64 bits with their sign kept, so one writer serves both widths.
void VR_IntToStr(std::int32_t value, char* buffer) { WriteSigned(value, buffer); }
void VR_Int64ToStr(std::int64_t value, char* buffer) { WriteSigned(value, buffer); }
void VR_UIntToStr(std::uint32_t value, char* buffer) { WriteUnsigned(value, buffer); }
void VR_UInt64ToStr(std::uint64_t value, char* buffer) { WriteUnsigned(value, buffer); }
void VR_IntToStrW(std::int32_t value, char16_t* buffer) { WriteSigned(value, buffer); }
void VR_Int64ToStrW(std::int64_t value, char16_t* buffer) { WriteSigned(value, buffer); }
void VR_UIntToStrW(std::uint32_t value, char16_t* buffer) { WriteUnsigned(value, buffer); }
void VR_UInt64ToStrW(std::uint64_t value, char16_t* buffer) { WriteUnsigned(value, buffer); }

void VR_IntToHex(std::uint32_t value, char* buffer, int digits) { HexToBuffer(value, 8, buffer, digits); }
void VR_Int64ToHex(std::uint64_t value, char* buffer, int digits) { HexToBuffer(value, 16, buffer, digits); }
void VR_IntToHexW(std::uint32_t value, char16_t* buffer, int digits) { HexToBuffer(value, 8, buffer, digits); }
void VR_Int64ToHexW(std::uint64_t value, char16_t* buffer, int digits) { HexToBuffer(value, 16, buffer, digits); }

bool VR_HexToInt(const char* text, int count, std::uint32_t* value) {
    std::uint32_t v = 0;
    bool ok = true;
    if (count >= 1) {
        // A null text fails only when at least one digit is asked for, and the value is then 0.
        if (!text) {
            ok = false;
        } else {
            for (int i = 0; i < count; ++i) {
                const char c = text[i];
                unsigned d;
                if (c >= '0' && c <= '9')
                    d = static_cast<unsigned>(c - '0');
                else if (c >= 'a' && c <= 'f')
                    d = static_cast<unsigned>(c - 'a' + 10);
                else if (c >= 'A' && c <= 'F')
                    d = static_cast<unsigned>(c - 'A' + 10);
                else {
                    ok = false;  // a NUL included
                    break;
                }
                // The arithmetic wraps at 32 bits, so of more than eight digits the last eight
                // make up the value.
                v = v * 16 + d;
            }
        }
    }
    if (value) *value = v;
    return ok;
}

void inttobin(std::uint64_t value, char* buffer, std::size_t positions) { WriteBase(value, buffer, positions, 1); }
void inttooct(std::uint64_t value, char* buffer, std::size_t positions) { WriteBase(value, buffer, positions, 3); }

std::string IntToHex(std::uint64_t value, int digits) {
    std::string out;
    WriteHex(value, 16, digits, false, [&](char c) { out += c; });
    return out;
}

std::u16string IntToHexW(std::uint64_t value, int digits) {
    std::u16string out;
    WriteHex(value, 16, digits, false, [&](char c) { out += static_cast<char16_t>(c); });
    return out;
}
