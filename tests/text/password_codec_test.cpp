/*
 * Checks that a scrambled password turns back into its own bytes at each layer: raw bytes,
 * upper-case hexadecimal, and hexadecimal behind the "_ENCODE_" mark. Fixed examples pin the
 * stored form, and random bytes check that encoding and decoding undo each other. Damaged
 * hexadecimal and unmarked texts have defined results instead of errors. The C functions at the
 * end return heap copies, which the caller hands back to VRQ_Free.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "runtime/alloc.h"
#include "text/password_codec.h"

namespace {

TEST(PasswordCodec, WorkedExample) {
    // The bytes fit a running XOR: 61, then 61^62 = 03, then 03^63 = 60, and last the first byte
    // XORed with the final one, 61^60 = 01.
    EXPECT_EQ(EncodePassword("abc"), std::string("\x01\x03\x60", 3));
    EXPECT_EQ(DecodePassword(std::string("\x01\x03\x60", 3)), "abc");
    EXPECT_EQ(EncodePasswordHex("abc"), "010360");
    EXPECT_EQ(DecodePasswordHex("010360"), "abc");
    EXPECT_EQ(EncodePasswordHexEx("abc"), "_ENCODE_010360");
}

TEST(PasswordCodec, ShortTextsAreNotScrambled) {
    EXPECT_EQ(EncodePasswordHex("x"), "78");
    EXPECT_EQ(EncodePasswordHex(""), "");
    EXPECT_EQ(DecodePasswordHex("78"), "x");
    EXPECT_EQ(DecodePasswordHex(""), "");
    EXPECT_EQ(EncodePassword("\xFF"), "\xFF");
}

TEST(PasswordCodec, RoundTripsAnyBytes) {
    // The fixed seed repeats the same bytes in every run. Zero bytes can occur, so the texts
    // travel as std::string and not as C strings.
    std::mt19937 gen(7);
    for (int n = 0; n < 40; ++n) {
        std::string s(static_cast<std::size_t>(n), '\0');
        for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
        EXPECT_EQ(DecodePassword(EncodePassword(s)), s);
        const std::string hex = EncodePasswordHex(s);
        ASSERT_EQ(hex.size(), s.size() * 2);
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(DecodePasswordHex(hex), s);
        EXPECT_EQ(DecodePasswordHexEx(EncodePasswordHexEx(s)), s);
    }
}

TEST(PasswordCodec, MalformedHex) {
    // An odd last digit is ignored.
    EXPECT_EQ(DecodePasswordHex("62036"), "ab");
    // Lower-case digits are read too.
    EXPECT_EQ(DecodePasswordHex("0a0b"), DecodePasswordHex("0A0B"));
    // A bad pair keeps the digits before its first bad character: "6z" is 6,
    // "zz" is 0. The two bytes 0x06 0x00 unscramble to 0x06 0x06.
    EXPECT_EQ(DecodePasswordHex("6zzz"), std::string("\x06\x06", 2));
    // The literal is split so that \0 does not swallow the following zeros as one octal escape,
    // and the length is given because the text holds a NUL.
    EXPECT_EQ(DecodePasswordHex(std::string("6\0" "00", 4)), std::string("\x06\x06", 2));
}

TEST(PasswordCodec, EncodedMark) {
    bool was = false;
    EXPECT_EQ(DecodePasswordHexEx2("_ENCODE_010360", &was), "abc");
    EXPECT_TRUE(was);
    // The mark alone is an encoded empty password, not a plain text.
    EXPECT_EQ(DecodePasswordHexEx2("_ENCODE_", &was), "");
    EXPECT_TRUE(was);
    // The mark counts only in upper case, complete and at the very start.
    const std::string plain[] = {"plain", "_encode_010360", "_ENCODE", "", "x_ENCODE_010360"};
    for (const auto& s : plain) {
        // Preset to the opposite, so the call has to clear the flag itself.
        was = true;
        EXPECT_EQ(DecodePasswordHexEx2(s, &was), s);
        EXPECT_FALSE(was) << s;
        EXPECT_EQ(DecodePasswordHexEx(s), s);
    }
    EXPECT_EQ(DecodePasswordHexEx2("_ENCODE_010360", nullptr), "abc");
}

struct HeapCase {
    char* (*fn)(const char*);
    const char* in;
    std::string out;
};

TEST(PasswordCodec, CApiHeapCopies) {
    const HeapCase cases[] = {
        {VRQ_EPH, "abc", "010360"},
        {VRQ_DPH, "010360", "abc"},
        {VRQ_EPHE, "abc", "_ENCODE_010360"},
        {VRQ_DPHE, "_ENCODE_010360", "abc"},
        {VRQ_DPHE, "kept", "kept"},
        {VRQ_EPH, nullptr, ""},
        {VRQ_DPHE, nullptr, ""},
        // The copy ends at the first NUL of the result: "0061" unscrambles
        // to 'a' and a NUL.
        {VRQ_DPH, "0061", "a"},
        {VRQ_EPH, "aa", "6100"},
    };
    for (const auto& c : cases) {
        char* r = c.fn(c.in);
        // Null input also yields an allocated empty text, never a null pointer.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::string(r), c.out) << (c.in ? c.in : "(null)");
        VRQ_Free(r);
    }
}

}  // namespace
