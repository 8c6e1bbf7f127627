/*
 * Checks the decoding of password texts that carry a marker followed by hex digits. Texts without
 * the marker pass unchanged, encoded ones must give back what the runtime's encoder was given, and
 * malformed digits must throw.
 */
#include "client/py_password.h"

#include <cctype>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "text/password_codec.h"

namespace {

TEST(BoundaryPassword, DecodesOnlyMarkedHexText) {
    struct Case {
        std::string text;
        std::string clear;
    };
    // The marker is case-sensitive and counts only when something follows it. A single byte
    // decodes to itself, while longer texts are transformed.
    const Case cases[] = {
        {"abc", "abc"},
        {"", ""},
        {"_ENCODE_", "_ENCODE_"},
        {"_encode_41", "_encode_41"},
        {"_ENCODE_41", "A"},
        {"_ENCODE_616263", "\x02\x60\x01"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::DecodePasswordHexEx(c.text), c.clear) << c.text;
    EXPECT_EQ(util::DecodePassword("abc"), "\x02\x60\x01");
    EXPECT_EQ(util::DecodePassword("a"), "a");
}

TEST(BoundaryPassword, ReversesTheRuntimeEncoderInEitherCase) {
    const std::string clearTexts[] = {"secret", "pa55 word", std::string("\x00\xFF\x10", 3), "xy"};
    for (const std::string& clear : clearTexts) {
        const std::string encoded = EncodePasswordHexEx(clear);
        EXPECT_EQ(util::DecodePasswordHexEx(encoded), clear);
        std::string lower = encoded;
        // Starts after the eight characters of the marker, which would no longer be recognised in
        // lower case.
        for (std::size_t i = 8; i < lower.size(); ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
        EXPECT_EQ(util::DecodePasswordHexEx(lower), clear);
    }
}

TEST(BoundaryPassword, MalformedHexThrowsWithoutQuotingTheText) {
    for (const char* text : {"_ENCODE_4", "_ENCODE_zz12", "_ENCODE_12 4", "_ENCODE_0x"}) {
        try {
            util::DecodePasswordHexEx(text);
            ADD_FAILURE() << "no error for " << text;
        } catch (const std::runtime_error& e) {
            // text + 8 is the part behind the marker, which must not appear in the message.
            EXPECT_EQ(std::string(e.what()).find(text + 8), std::string::npos) << e.what();
        }
    }
}

}  // namespace
