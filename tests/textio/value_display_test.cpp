// The display text of values and the exported escape functions.
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "runtime/fixed_matrix.h"
#include "runtime/guards.h"
#include "runtime/lvalue_access.h"
#include "textio/value_text.h"
#include "tests/runtime/stream_test_support.h"
#include "tests/text/heap_text.h"
#include "tests/runtime/value_state_fixture.h"

namespace {

using heap_text::Take;

class DisplayTextTest : public ValueStateTest {
protected:
    // The display text of the value a stream (hexadecimal) decodes to.
    std::string DisplayOf(std::string_view hex, int precision = -1) {
        const Bytes bytes = Hex(hex);
        TObject* cell = VRQ_NewObject();
        GuardTObject guard(&L, cell, true);
        EXPECT_EQ(VRQ_MemToObjS(&L, cell, bytes.data(), bytes.size()), 1) << hex;
        return Take(VR_ConvertObjToStr(cell, precision));
    }
};

struct DisplayCase {
    const char* hex;
    int precision;
    const char* text;
};

TEST_F(DisplayTextTest, ValuesFromStreams) {
    const DisplayCase cases[] = {
        {"00 05000000", -1, "5"},
        {"00 FBFFFFFF", -1, "-5"},
        {"01 0000000000000840", -1, "3"},             // 3.0: no ".0" here
        {"01 9A9999999999B93F", -1, "0.1"},
        {"01 555555555555D53F", -1, "0.333333333333333"},
        {"01 555555555555D53F", 2, "0.33"},
        {"14 0500000000000000", -1, "5"},             // int64 without its L
        {"02 03000000 616263 00", -1, "abc"},
        {"02 02000000 955C 00", -1, "\x95\\"},        // a text is itself, unescaped
        {"18 02000000 41004200 0000", -1, "AB"},      // UTF-16 shown in GBK
        {"05 02000000 0000000000 000A000000 0001000000 0014000000", -1, "<ARRAY[2]>"},
        {"05 00000000", -1, "<ARRAY[0]>"},
        {"0A", -1, "<NIL>"},
        {"0B 02000000 6162", -1, "<BINARY>"},
        // Rows first, then columns.
        {"11 03000000 00000000 02 01000000 6100 02 01000000 6200 02 01000000 6300", -1, "<Matrix[0,3]>"},
        {"11 01000000 01000000 02 01000000 7800 0002000000", -1, "<Matrix[1,1]>"},
    };
    for (const DisplayCase& c : cases) EXPECT_EQ(DisplayOf(c.hex, c.precision), c.text) << c.hex;
}

TEST_F(DisplayTextTest, TypedArrayNamesItsElementTypeAndExtents) {
    struct Case {
        uint32_t type;
        const char* text;
    };
    for (const Case& c : {Case{FM_INT, "<fmarray[int,2,3]>"}, Case{FM_INT64, "<fmarray[int64,2,3]>"},
                          Case{FM_DOUBLE, "<fmarray[double,2,3]>"}}) {
        TObject cell;
        const uint64_t dims[] = {2, 3};
        ASSERT_NE(VRQ_CreateFixedMatrixObj(&L, &cell, 2, dims, c.type), nullptr);
        EXPECT_EQ(Take(VR_ConvertObjToStr(&cell, -1)), c.text);
        VRQ_FreeObjectContent(&L, &cell);
    }
}

// Tags with no text of their own are named by a placeholder; the cells are
// only looked at, so a bare tag is enough.
TEST_F(DisplayTextTest, PlaceholdersByTag) {
    struct Case {
        uint8_t tag;
        const char* text;
    };
    const Case cases[] = {
        {3, "N/A"},         {4, "N/A"},           {7, "<function>"},    {9, "<GRAPHGROUP>"},
        {12, "<EXP>"},      {13, "<STREXP>"},     {14, "<Unknown>"},    {15, "<Dispatch>"},
        {18, "N/A"},        {19, "N/A"},          {21, "N/A"},          {22, "N/A"},
        {23, "<self>"},     {25, "<cfunction>"},  {28, "N/A"},          {35, "N/A"},
        {36, "<weakptr>"},  {37, "<weakfunction>"}, {38, "<weakself>"}, {39, "N/A"},
        {200, "N/A"},
    };
    for (const Case& c : cases) {
        TObject cell;
        cell.tag = c.tag;
        cell.own = OWN_BORROWED;
        EXPECT_EQ(Take(VR_ConvertObjToStr(&cell, -1)), c.text) << int{c.tag};
        cell.tag = VT_NIL;
    }
}

// ---- Escapes ---------------------------------------------------------------------

struct EscapeCase {
    std::string in;
    std::string out;
};

TEST(EscapeText, EscapeTable) {
    const EscapeCase cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {std::string("\0\a\b\t\n\v\f\r", 8), "\\0\\a\\b\\t\\n\\v\\f\\r"},
        {"\"'\\", "\\\"\\'\\\\"},
        {"\x01\x1b\x1f", "\\x01\\x1b\\x1f"},
        {"\x7f\x80\xff", "\x7f\x80\xff"},
        // A GBK character is copied whole: its trail byte 0x5C is no escape.
        {"\x95\\n", "\x95\\n"},
        {"\xd6\xd0", "\xd6\xd0"},
        {"\x81" "0", "\x81" "0"},
        // A lead byte with no trail after it is spelled out, so a reader
        // cannot pair it with the next escape or the closing quote.
        {"a\x95", "a\\x95"},
        {"\x95\"", "\\x95\\\""},
        {"\x95\n", "\\x95\\n"},
        {"\xfe\x7f", "\\xfe\x7f"},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(Take(VRQ_EncodeESCEx(c.in.data(), static_cast<int>(c.in.size()))), c.out) << c.in;
        if (c.in.find('\0') == std::string::npos) {
            EXPECT_EQ(Take(VRQ_EncodeESC(c.in.c_str())), c.out) << c.in;
        }
    }
}

TEST(EscapeText, OddArgumentsGiveTheEmptyText) {
    // Empty heap strings, never null.
    for (char* text : {VRQ_EncodeESC(""), VRQ_EncodeESC(nullptr), VRQ_EncodeESCEx("abc", -1),
                       VRQ_EncodeESCW(nullptr), VRQ_EncodeESCWEx(u"abc", -2), VRQ_DecodeESC(nullptr)}) {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
        VRQ_Free(text);
    }
    // A count shorter than the text stops there.
    EXPECT_EQ(Take(VRQ_EncodeESCEx("a\nb", 2)), "a\\n");
}

TEST(EscapeText, WideTextIsEscapedInGbk) {
    EXPECT_EQ(Take(VRQ_EncodeESCW(u"A\"\u4e2d\t")), "A\\\"\xd6\xd0\\t");
    EXPECT_EQ(Take(VRQ_EncodeESCWEx(u"\u4e2dxyz", 2)), "\xd6\xd0x");
}

TEST(EscapeText, DecodeUndoesEveryEscapeItIsGiven) {
    const EscapeCase cases[] = {
        {"a\\tb\\q", "a\tbq"},
        {"\\a\\b\\v\\f", "\a\b\v\f"},
        {"\\x41\\x7e\\xFF", "A~\xff"},
        {"\\x4", "x4"},          // no two digits: the x stays
        {"\\xzz", "xzz"},
        {"end\\", "end"},
    };
    for (const EscapeCase& c : cases) EXPECT_EQ(Take(VRQ_DecodeESC(c.in.c_str())), c.out) << c.in;
    unsigned length = 99;
    char* decoded = VRQ_DecodeESCEx("a\\0b", &length);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::string(decoded, 4), std::string("a\0b\0", 4));
    VRQ_Free(decoded);
}

// Any bytes come back from their escaped form, GBK pairs, lone lead bytes
// and backslashes in every order included.
TEST(EscapeText, RandomBytesComeBackUnchanged) {
    std::mt19937 gen(1129);
    const unsigned char interesting[] = {0, 1, '\\', '"', '\'', 'x', '0', '9', 'a', 0x5C, 0x7F, 0x80, 0x81, 0x95,
                                         0xD6, 0xD0, 0xFE, 0xFF, '\n', 0x40};
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(gen() % 24, '\0');
        for (char& b : bytes)
            b = static_cast<char>(gen() % 2 ? interesting[gen() % sizeof interesting] : gen() % 256);
        char* escaped = VRQ_EncodeESCEx(bytes.data(), static_cast<int>(bytes.size()));
        ASSERT_NE(escaped, nullptr);
        for (const char* p = escaped; *p; ++p) ASSERT_GE(static_cast<unsigned char>(*p), 32) << escaped;
        unsigned length = 0;
        char* back = VRQ_DecodeESCEx(escaped, &length);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(back, length), bytes) << escaped;
        VRQ_Free(back);
        VRQ_Free(escaped);
    }
}

}  // namespace
