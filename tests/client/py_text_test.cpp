/*
 * Checks the conversions between UTF-8 and GBK, from whole strings and Python str objects down to
 * the iconv calls on caller-supplied buffers, which return 0 on success and -1 on failure.
 */
#include "client/convert/py_text.h"

#include <string>

#include <gtest/gtest.h>

#include "python_fixture.h"

namespace {

const std::string kZhongGbk = "\xD6\xD0";
const std::string kZhongUtf8 = "\xE4\xB8\xAD";  // U+4E2D

TEST(BoundaryText, ConvertsBothWays) {
    EXPECT_EQ(util::UTF8ToGBK(kZhongUtf8), kZhongGbk);
    EXPECT_EQ(util::to_utf8(kZhongGbk), kZhongUtf8);
    EXPECT_EQ(util::sv_to_utf8(kZhongGbk), kZhongUtf8);
    EXPECT_EQ(util::UTF8ToGBK(""), "");
    EXPECT_EQ(util::to_utf8(""), "");
    // The length comes from the string, so a NUL inside it does not end the text.
    EXPECT_EQ(util::UTF8ToGBK(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(util::PyUnicodeToGBKString(py::str(kZhongUtf8 + "x").ptr()), kZhongGbk + "x");
}

TEST(BoundaryText, StrWithoutUtf8FormRaisesThePythonError) {
    // A lone surrogate is a valid Python str but cannot be encoded as UTF-8.
    py::object lone = Eval("'\\ud800'");
    EXPECT_THROW(util::PyUnicodeToGBKString(lone.ptr()), py::error_already_set);
}

TEST(BoundaryText, IconvCallsFillTheWholeOutput) {
    std::string in = kZhongUtf8;
    char out[8];
    // The filler shows that the six bytes after the two converted ones are really zeroed.
    std::memset(out, 'z', sizeof out);
    ASSERT_EQ(util::u2g(in.data(), static_cast<int>(in.size()), out, sizeof out), 0);
    EXPECT_EQ(std::string(out, sizeof out), kZhongGbk + std::string(6, '\0'));

    // An output of exactly the converted length has no room for a NUL.
    std::string gbk = kZhongGbk;
    // One byte more than the call is told about, to reveal a write past the end.
    char exact[4];
    std::memset(exact, 'z', sizeof exact);
    ASSERT_EQ(util::g2u(gbk.data(), gbk.size(), exact, 3), 0);
    EXPECT_EQ(std::string(exact, 4), kZhongUtf8 + "z");

    // Too little room, a null converter and negative lengths fail.
    EXPECT_EQ(util::g2u(gbk.data(), gbk.size(), exact, 2), -1);
    EXPECT_EQ(util::code_convert(nullptr, gbk.data(), gbk.size(), exact, 3), -1);
    EXPECT_EQ(util::u2g(in.data(), -1, out, sizeof out), -1);
}

}  // namespace
