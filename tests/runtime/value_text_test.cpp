// The source-text form of values read from hand-written streams.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "runtime/fixed_matrix.h"
#include "runtime/guards.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_text.h"
#include "tests/runtime/stream_test_support.h"
#include "value_state_fixture.h"

namespace {

class ValueTextTest : public ValueStateTest {
protected:
    // The text of the value a stream (hexadecimal) decodes to.
    std::string TextOf(std::string_view hex, bool withArray = true, int precision = -1) {
        const Bytes bytes = Hex(hex);
        TObject* cell = VRQ_NewObject();
        GuardTObject guard(&L, cell, true);
        EXPECT_EQ(VRQ_MemToObjS(&L, cell, bytes.data(), bytes.size()), 1) << hex;
        return Take(VRQ_ObjToStrEx(&L, cell, withArray, precision));
    }

    std::string RealText(double x, int precision = -1) {
        TObject cell;
        VRQ_SetReal(&L, &cell, x);
        return Take(VRQ_ObjToStrEx(&L, &cell, true, precision));
    }

    static std::string Take(char* text) {
        EXPECT_NE(text, nullptr);
        std::string out = text ? text : "";
        VRQ_Free(text);
        return out;
    }
};

struct RealCase {
    double value;
    int precision;
    const char* text;
};

TEST_F(ValueTextTest, RealsAreGeneralWithFifteenDigitsAndKeepAFraction) {
    const double inf = std::numeric_limits<double>::infinity();
    const RealCase cases[] = {
        {3.0, -1, "3.0"},
        {0.1, -1, "0.1"},
        {0.1 + 0.2, -1, "0.3"},
        {2.0 / 3.0, -1, "0.666666666666667"},
        {-2.5, -1, "-2.5"},
        {123456.7, -1, "123456.7"},
        {999999999999999.0, -1, "999999999999999.0"},
        {1e15, -1, "1E15"},
        {1e20, -1, "1E20"},
        {123456789012345678.0, -1, "1.23456789012346E17"},
        {0.0001, -1, "0.0001"},
        {0.00001, -1, "1E-5"},
        {1.23456e-8, -1, "1.23456E-8"},
        {0.0, -1, "0.0"},
        {std::nan(""), -1, "NAN"},
        {inf, -1, "INF"},
        {-inf, -1, "-INF"},
        {1.0 / 3.0, 2, "0.33"},
        {2.675, 0, "3.0"},
        {3.0, 2, "3.0"},
        {0.123456789, 400, "0.123456789"},
        {0.123456789, -7, "0.123456789"},
    };
    for (const RealCase& c : cases) EXPECT_EQ(RealText(c.value, c.precision), c.text) << c.value;
}

TEST_F(ValueTextTest, ScalarsAndTextsInLiteralSyntax) {
    EXPECT_EQ(TextOf("00 05000000"), "5");
    EXPECT_EQ(TextOf("14 0500000000000000"), "5L");
    EXPECT_EQ(TextOf("0A"), "NIL");
    EXPECT_EQ(TextOf("0B 02000000 6162"), "binary(\"ab\")");
    // A tab, a double quote and 0x01: ten bytes with the quotes.
    EXPECT_EQ(TextOf("02 03000000 092201 00"), "\"\\t\\\"\\x01\"");
    // A GBK character whose second byte is 0x5C stays as it is.
    EXPECT_EQ(TextOf("02 02000000 955C 00"), "\"\x95\\\"");
    // UTF-16 "AB" is written as GBK behind an L.
    EXPECT_EQ(TextOf("18 02000000 41004200 0000"), "L\"AB\"");
}

TEST_F(ValueTextTest, TablesAreListsOnlyForTheKeysZeroToN) {
    // {0: 10, 1: 20}
    EXPECT_EQ(TextOf("05 02000000 0000000000 000A000000 0001000000 0014000000"), "\r\narray(10,20)");
    // {1: 10, 2: 20}
    EXPECT_EQ(TextOf("05 02000000 0001000000 000A000000 0002000000 0014000000"), "\r\narray(1:10,2:20)");
    // [1, [2, 3]]: the nested table without the word array.
    EXPECT_EQ(TextOf("05 02000000 0000000000 0001000000 0001000000"
                     "05 02000000 0000000000 0002000000 0001000000 0003000000"),
              "\r\narray(1,\r\n(2,3))");
    // {"a": 1}, and without the word array at the top.
    EXPECT_EQ(TextOf("05 01000000 06 01000000 61 00 0001000000", false), "\r\n(\"a\":1)");
    EXPECT_EQ(TextOf("05 00000000"), "\r\narray()");
}

TEST_F(ValueTextTest, MatrixWithoutRowsHasOnlyItsHeader) {
    // Three columns a, b, c and no data rows.
    EXPECT_EQ(TextOf("11 03000000 00000000 02 01000000 6100 02 01000000 6200 02 01000000 6300"),
              "CreateMatrix(3,0,array(\"a\",\"b\",\"c\"))");
    // One column "x", one row holding 2. Column names travel as plain strings.
    EXPECT_EQ(TextOf("11 01000000 01000000 02 01000000 7800 0002000000"), "CreateMatrix(1,1,array(\"x\"),\r\n2)");
}

TEST_F(ValueTextTest, TypedArrayRowByRow) {
    TObject cell;
    const uint64_t dims[] = {2, 3};
    TFixedMatrix* fm = VRQ_CreateFixedMatrixObj(&L, &cell, 2, dims, FM_INT);
    ASSERT_NE(fm, nullptr);
    auto* p = reinterpret_cast<int32_t*>(VRQ_FMGetBuffer(fm));
    for (int i = 0; i < 6; ++i) p[i] = i + 1;
    EXPECT_EQ(Take(VRQ_ObjToStrEx(&L, &cell, true, -1)), "fmarray[[1,2,3],\r\n[4,5,6]]");
    VRQ_FreeObjectContent(&L, &cell);
}

}  // namespace
