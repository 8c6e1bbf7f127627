/*
 * Compares MD5 digests, written as upper-case hexadecimal text, with known values, at lengths
 * where the padding changes and for a refused length.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/md5.h"

namespace {

// The 33 bytes hold 32 digits and the terminator.
std::string Hex(const std::string& s) {
    char out[33];
    VRQ_Md5(s.data(), static_cast<int>(s.size()), out);
    return out;
}

TEST(VrqMd5, Rfc1321Suite) {
    struct Case {
        std::string in;
        const char* digest;
    };
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(c.in), c.digest) << c.in;
}

TEST(VrqMd5, PaddingBoundaries) {
    // Lengths around 56 and 64 bytes take one or two padding blocks.
    EXPECT_EQ(Hex(std::string(55, 'a')), "EF1772B6DFF9A122358552954AD0DF65");
    // Padding adds at least nine bytes, a marker and an eight-byte length: 55 bytes still fit one
    // 64-byte block, 56 need a second.
    EXPECT_EQ(Hex(std::string(56, 'a')), "3B0C8AC703F828B04C6C197006D17218");
    EXPECT_EQ(Hex(std::string(64, 'a')), "014842D480B571495A4A0363793F7367");
    EXPECT_EQ(Hex(std::string(1000000, 'a')), "7707D6AE4E027C70EEA2A935C2296F21");
}

TEST(VrqMd5, RefusesNegativeLength) {
    // The preset "x" shows that a refused call clears the output instead of leaving it alone.
    char out[33] = "x";
    VRQ_Md5("abc", -1, out);
    EXPECT_STREQ(out, "");
}

}  // namespace
