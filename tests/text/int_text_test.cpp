// Integers as text against Python's str() and format(), and the runtime's
// own examples of the hexadecimal forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/text/python_oracle.h"
#include "text/int_text.h"

namespace {

// The buffer must hold the longest text and its terminator: INT64_MIN takes 20 characters, so 32
// leaves room.
template <typename Write, typename T>
std::string Narrow(Write write, T v) {
    char buf[32];
    write(v, buf);
    return buf;
}

// Each UTF-16 unit is cut to one byte, which loses nothing for digits and a minus sign, so wide
// results compare with the same expected text as narrow ones.
template <typename Write, typename T>
std::string Wide(Write write, T v) {
    char16_t buf[32];
    write(v, buf);
    std::string out;
    for (const char16_t* p = buf; *p; ++p) out += static_cast<char>(*p);
    return out;
}

// Runs the narrow and the wide writer on the same input and compares them, so a case checked
// through here covers both.
std::string Hex32(std::uint32_t v, int digits) {
    char buf[64];
    VR_IntToHex(v, buf, digits);
    char16_t wide[64];
    VR_IntToHexW(v, wide, digits);
    std::string w;
    for (const char16_t* p = wide; *p; ++p) w += static_cast<char>(*p);
    EXPECT_EQ(w, buf);
    return buf;
}

std::string Hex64(std::uint64_t v, int digits) {
    char buf[64];
    VR_Int64ToHex(v, buf, digits);
    return buf;
}

// Each oracle line holds five texts: a value, then its decimal, hexadecimal, binary and octal
// forms.
TEST(IntText, EveryWidthAgreesWithPython) {
    int checked = 0;
    for (const std::string& line : OracleLines(RunOracle("number_texts.py", "integers 3000"))) {
        std::istringstream in(line);
        std::string value, dec, hex, bin, oct;
        in >> value >> dec >> hex >> bin >> oct;
        const std::int64_t v = std::strtoll(value.c_str(), nullptr, 10);
        // The cast keeps the bit pattern, so a negative value is compared in two's complement: -1
        // is sixteen F digits in hexadecimal.
        const auto u = static_cast<std::uint64_t>(v);
        EXPECT_EQ(Narrow(VR_Int64ToStr, v), dec);
        EXPECT_EQ(Wide(VR_Int64ToStrW, v), dec);
        // With 0 digits asked for, zero has no text at all, so Python's "0" becomes an empty text;
        // the next check asks for one digit and gets "0".
        EXPECT_EQ(Hex64(u, 0), hex == "0" ? "" : hex);
        EXPECT_EQ(IntToHex(u, 1), hex);
        // A negative value fills all 64 binary places, and the terminator takes the 65th byte.
        char buf[65];
        inttobin(u, buf, 64);
        EXPECT_EQ(std::string(buf), bin);
        inttooct(u, buf, 64);
        EXPECT_EQ(std::string(buf), oct);
        // Outside this range the cast to 32 bits would change the value.
        if (v >= INT32_MIN && v <= INT32_MAX) {
            EXPECT_EQ(Narrow(VR_IntToStr, static_cast<std::int32_t>(v)), dec);
            EXPECT_EQ(Wide(VR_IntToStrW, static_cast<std::int32_t>(v)), dec);
        }
        if (v >= 0) {
            EXPECT_EQ(Narrow(VR_UInt64ToStr, u), dec);
            EXPECT_EQ(Wide(VR_UInt64ToStrW, u), dec);
            if (v <= UINT32_MAX) {
                EXPECT_EQ(Narrow(VR_UIntToStr, static_cast<std::uint32_t>(v)), dec);
                EXPECT_EQ(Wide(VR_UIntToStrW, static_cast<std::uint32_t>(v)), dec);
            }
        }
        ++checked;
    }
    // Without this the test would pass on an oracle that printed nothing.
    EXPECT_GT(checked, 2000);
}

TEST(IntText, Extremes) {
    EXPECT_EQ(Narrow(VR_IntToStr, INT32_MIN), "-2147483648");
    EXPECT_EQ(Narrow(VR_IntToStr, 0), "0");
    EXPECT_EQ(Narrow(VR_Int64ToStr, INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(Narrow(VR_UInt64ToStr, UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(Wide(VR_UIntToStrW, UINT32_MAX), "4294967295");
}

TEST(IntText, HexadecimalDigits) {
    const struct {
        std::uint32_t v;
        // A minimum width: 255 in 4 places is 00FF, but 0x12345678 in 2 keeps its eight digits.
        int digits;
        const char* text;
    } cases[] = {
        {255, 4, "00FF"}, {255, 0, "FF"},       {0, 0, ""},          {0, 1, "0"},
        {0, -5, ""},      {0x12345678, 2, "12345678"}, {1, 10, "0000000001"}, {0xABCDEF, 8, "00ABCDEF"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex32(c.v, c.digits), c.text) << c.v << "/" << c.digits;
    EXPECT_EQ(Hex64(UINT64_MAX, 0), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(Hex64(1, 18), "000000000000000001");
    EXPECT_EQ(IntToHex(0x1F, 16), "000000000000001F");
    // IntToHex pads to 16 digits at most, while VR_Int64ToHex above goes on to 18.
    EXPECT_EQ(IntToHex(0x1F, 40), "000000000000001F");
    EXPECT_EQ(IntToHex(0, 0), "");
    EXPECT_EQ(IntToHexW(0xAB, 4), u"00AB");
}

TEST(IntText, BinaryAndOctalPlaces) {
    char buf[65];
    inttobin(5, buf, 64);
    EXPECT_STREQ(buf, "101");
    inttobin(0, buf, 64);
    EXPECT_STREQ(buf, "0");
    inttooct(8, buf, 64);
    EXPECT_STREQ(buf, "10");
    inttobin(UINT64_MAX, buf, 64);
    EXPECT_EQ(std::string(buf), std::string(64, '1'));
    // Fewer places than digits keep the lowest ones.
    inttobin(0xF0, buf, 4);
    EXPECT_STREQ(buf, "0000");
}

TEST(IntText, HexadecimalTextBack) {
    const struct {
        const char* text;
        int count;
        bool ok;
        std::uint32_t value;
    } cases[] = {
        {"ff", 2, true, 255},   {"FF7", 2, true, 255}, {"fg", 2, false, 15}, {"1", 2, false, 1},
        {"zz", 0, true, 0},     {"zz", -3, true, 0},   {"DEADBEEF", 8, true, 0xDEADBEEF},
        {"123456789", 9, true, 0x23456789},  // wraps in 32 bits
    };
    for (const auto& c : cases) {
        // The preset 77 shows that the result is written on failure too: "fg" fails at g but
        // leaves the 15 read from f.
        std::uint32_t v = 77;
        EXPECT_EQ(VR_HexToInt(c.text, c.count, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    std::uint32_t v = 77;
    EXPECT_FALSE(VR_HexToInt(nullptr, 2, &v));
    EXPECT_TRUE(VR_HexToInt("ab", 2, nullptr));
}

}  // namespace
