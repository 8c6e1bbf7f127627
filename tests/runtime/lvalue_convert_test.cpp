// Conversions of value cells to numbers, strings and lengths.
#include <cerrno>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "runtime/fixed_matrix.h"
#include "runtime/lvalue_access.h"
#include "value_state_fixture.h"

namespace {

// Fixture with one shared cell that TearDown releases. Its helpers write number cells field by
// field, so the tests control the exact tag and payload.
class LValueConvertTest : public ValueStateTest {
protected:
    void TearDown() override {
        VRQ_FreeObjectContent(&L, &cell);
        ValueStateTest::TearDown();
    }

    // Frees the old content first; overwriting the tag of a cell that owns a string would leave
    // its buffer without an owner.
    void Double(double d) {
        VRQ_FreeObjectContent(&L, &cell);
        cell.tag = VT_DOUBLE;
        cell.value.d = d;
    }

    // Frees first for the same reason as Double.
    void Int64(int64_t v) {
        VRQ_FreeObjectContent(&L, &cell);
        cell.tag = VT_INT64;
        cell.value.i64 = v;
    }

    TObject cell;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST_F(LValueConvertTest, DoublesBecomeIntegersWithNudgeAndNeverUndefined) {
    // The nudge goes away from zero: 2.9999999 becomes 3.0000009 and gives 3, -2.9999999 gives -3,
    // and -2.5 is still cut to -2. What does not fit gives the smallest value of the target type,
    // so 2147483648.0 is INT32_MIN as an int but exact as an int64.
    struct Case {
        double d;
        int asInt;
        int64_t asInt64;
    } cases[] = {
        {2.9999999, 3, 3},  // the nudge of 1e-6 crosses the integer
        {-2.5, -2, -2},
        {-2.9999999, -3, -3},
        {0.0, 0, 0},
        {2147483647.0, INT32_MAX, 2147483647},
        {2147483648.0, INT32_MIN, 2147483648},
        {-2147483648.0, INT32_MIN, -2147483648},
        {1e300, INT32_MIN, INT64_MIN},
        {-1e300, INT32_MIN, INT64_MIN},
        {kNaN, INT32_MIN, INT64_MIN},
        {kInf, INT32_MIN, INT64_MIN},
        {-kInf, INT32_MIN, INT64_MIN},
    };
    for (const Case& c : cases) {
        Double(c.d);
        EXPECT_EQ(VRQ_AsInt(&cell), c.asInt) << c.d;
        EXPECT_EQ(VRQ_AsInt64(&cell), c.asInt64) << c.d;
        // The pointer-sized conversion follows the int64 column, including its result for NaN and
        // infinity.
        EXPECT_EQ(VRQ_AsIntPtr(&cell), c.asInt64) << c.d;
    }
}

TEST_F(LValueConvertTest, NumbersConvertBetweenWidths) {
    SetInt(&cell, -7);
    EXPECT_EQ(VRQ_AsInt(&cell), -7);
    EXPECT_EQ(VRQ_AsInt64(&cell), -7);
    EXPECT_EQ(VRQ_AsDouble(&cell), -7.0);

    // 2^40 + 5 is too big for an int, but unlike a double it is cut to its low bits and gives 5,
    // not INT32_MIN.
    Int64((int64_t{1} << 40) + 5);
    EXPECT_EQ(VRQ_AsInt(&cell), 5) << "int64 gives its low 32 bits";
    EXPECT_EQ(VRQ_AsInt64(&cell), (int64_t{1} << 40) + 5);
    EXPECT_EQ(VRQ_AsDouble(&cell), 1099511627781.0);

    Double(12.75);
    EXPECT_EQ(VRQ_AsDouble(&cell), 12.75);
}

TEST_F(LValueConvertTest, TextsAreParsedOnlyForStringAndWideString) {
    // Parsing takes leading blanks, a sign and as many digits as fit, then ignores the rest. Text
    // without a leading number gives 0, which these unchecked calls do not tell apart from a real
    // 0.
    struct Case {
        std::string text;
        int asInt;
        double asDouble;
    } cases[] = {
        {"42abc", 42, 42.0},
        {"  -17", -17, -17.0},
        {"12.5", 12, 12.5},
        {"", 0, 0.0},
        {"abc", 0, 0.0},
        {"0x10", 0, 16.0},  // strtol base 10 stops at x; strtod reads hex
    };
    for (const Case& c : cases) {
        SetText(&L, &cell, c.text);
        EXPECT_EQ(VRQ_AsInt(&cell), c.asInt) << c.text;
        EXPECT_EQ(VRQ_AsDouble(&cell), c.asDouble) << c.text;
    }
    SetWide(&L, &cell, u"123x");
    EXPECT_EQ(VRQ_AsInt(&cell), 123);
    EXPECT_EQ(VRQ_AsInt64(&cell), 123);
    EXPECT_EQ(VRQ_AsDouble(&cell), 123.0);

    // Interned strings and binaries do not convert, whatever their text.
    VRQ_SetStringIndex(&L, &cell, "42");
    EXPECT_EQ(VRQ_AsInt(&cell), 0);
    EXPECT_EQ(VRQ_AsDouble(&cell), 0.0);
    SetBinary(&L, &cell, "42");
    EXPECT_EQ(VRQ_AsInt64(&cell), 0);
    // A freed cell and a null pointer both convert to 0, so callers need no test of their own.
    VRQ_FreeObjectContent(&L, &cell);
    EXPECT_EQ(VRQ_AsInt(&cell), 0);
    EXPECT_EQ(VRQ_AsInt(nullptr), 0);
    EXPECT_EQ(VRQ_AsDouble(nullptr), 0.0);
}

TEST_F(LValueConvertTest, ParsingStopsAtTheRecordedLength) {
    // A constant string that is a prefix of a longer buffer: only its own
    // bytes are read, even though no terminator follows them.
    static const char buffer[] = "12345";
    // Length 2 of "12345" must give 12; a parser that ran on to the terminator would give 12345.
    VRQ_SetConstStringEx(&L, &cell, buffer, 2);
    EXPECT_EQ(VRQ_AsInt(&cell), 12);
    EXPECT_EQ(VRQ_AsDouble(&cell), 12.0);
    // The wide length counts characters, not bytes: three of the four give 987.
    VRQ_SetConstWStringEx(&L, &cell, u"9876", 3);
    EXPECT_EQ(VRQ_AsInt64(&cell), 987);
}

// The checked forms return whether the value converted and write the result through the pointer. A
// caller must look at the return value, because out is written on refusal too.
TEST_F(LValueConvertTest, CheckedConversionsReportWhatDoesNotFit) {
    double d = -1;
    // Too large for a double. The range error stays readable in errno after the call.
    SetText(&L, &cell, "1e999");
    EXPECT_FALSE(VRQ_AsDoubleCheck(&cell, &d));
    EXPECT_EQ(errno, ERANGE);
    SetText(&L, &cell, "12.5");
    EXPECT_TRUE(VRQ_AsDoubleCheck(&cell, &d));
    EXPECT_EQ(d, 12.5);

    int i = -1;
    int64_t i64 = -1;
    // Above 2147483647 but well within 64 bits, so only the int form refuses it. The twenty nines
    // further down exceed the int64 range as well.
    SetText(&L, &cell, "5000000000");
    EXPECT_FALSE(VRQ_AsIntCheck(&cell, &i)) << "a number beyond 32 bits is refused";
    EXPECT_TRUE(VRQ_AsInt64Check(&cell, &i64));
    EXPECT_EQ(i64, 5000000000);
    SetText(&L, &cell, "99999999999999999999");
    EXPECT_FALSE(VRQ_AsInt64Check(&cell, &i64));

    // The check is about cells that hold no usable number. NaN is still a number cell, so it
    // passes and gives INT32_MIN.
    Double(kNaN);
    EXPECT_TRUE(VRQ_AsIntCheck(&cell, &i)) << "numbers always convert";
    EXPECT_EQ(i, INT32_MIN);

    VRQ_FreeObjectContent(&L, &cell);
    // Preset to a value the call cannot produce here, so the 0.0 below proves that out was
    // written.
    d = 3;
    EXPECT_FALSE(VRQ_AsDoubleCheck(&cell, &d));
    EXPECT_EQ(d, 0.0) << "out receives the conversion even when it is refused";
    i64 = 9;
    EXPECT_FALSE(VRQ_AsIntPtrCheck(nullptr, &i64));
    EXPECT_EQ(i64, 9) << "a null cell leaves out alone";
}

TEST_F(LValueConvertTest, ElementReferencesReadTheirElement) {
    TObject array;
    // Two by three doubles make six elements; the last starts at byte 5 * 8 = 40 of a 48-byte
    // buffer.
    uint64_t dims[] = {2, 3};
    TFixedMatrix* fm = VRQ_CreateFixedMatrixObj(&L, &array, 2, dims, FM_DOUBLE);
    ASSERT_NE(fm, nullptr);
    double v = 2.5;
    std::memcpy(VRQ_FMGetBuffer(fm) + 5 * sizeof(double), &v, sizeof v);

    // Both of the two indices are resolved, so the reference names a single element, found by its
    // byte offset.
    VRQ_FMSetRef(&cell, fm, 2, 5 * sizeof(double));
    EXPECT_EQ(VRQ_AsInt(&cell), 2);
    EXPECT_EQ(VRQ_AsInt64(&cell), 2);
    EXPECT_EQ(VRQ_AsDouble(&cell), 2.5);
    int i = 0;
    EXPECT_TRUE(VRQ_AsIntCheck(&cell, &i));

    // With one index of two resolved, the reference stands for the whole second row, which starts
    // at byte 24, and has no single value.
    VRQ_FMSetRef(&cell, fm, 1, 3 * sizeof(double));
    EXPECT_EQ(VRQ_AsDouble(&cell), 0.0) << "a sub-array reference is no number";
    // Byte 48 is the first one past the buffer; the conversion must check the offset before it
    // reads.
    VRQ_FMSetRef(&cell, fm, 2, 6 * sizeof(double));
    EXPECT_EQ(VRQ_AsDouble(&cell), 0.0) << "an offset past the end reads nothing";
    // The cell still refers to the array, so it is reset before the array is freed and TearDown
    // has nothing left to follow.
    cell.tag = VT_NIL;
    VRQ_FreeObjectContent(&L, &array);
}

TEST_F(LValueConvertTest, StringPointersAndLengths) {
    SetText(&L, &cell, "abc");
    EXPECT_EQ(std::string(VRQ_AsString(&cell)), "abc");
    EXPECT_EQ(VRQ_StringLen(&cell), 3);
    // The wide length of a byte string counts whole 2-byte units: 3 / 2 = 1.
    EXPECT_EQ(VRQ_WStringLen(&cell), 1);
    cell.aux.len = 0;  // length not recorded: measured
    EXPECT_EQ(VRQ_StringLen(&cell), 3);
    // Restores the recorded length, which includes the terminator: 3 + 1.
    cell.aux.len = 4;

    // A NUL inside the data does not end it, as the length comes from the cell: 4 bytes, or 2 wide
    // units.
    SetBinary(&L, &cell, std::string("x\0yz", 4));
    EXPECT_EQ(VRQ_StringLen(&cell), 4);
    EXPECT_EQ(VRQ_WStringLen(&cell), 2);

    SetWide(&L, &cell, u"hi!");
    // StringLen counts bytes even for wide text: 3 characters of 2 bytes each.
    EXPECT_EQ(VRQ_StringLen(&cell), 6);
    EXPECT_EQ(VRQ_WStringLen(&cell), 3);
    EXPECT_EQ(VRQ_AsWString(&cell), Copied(cell.value.ws));
    cell.aux.len = 0;
    EXPECT_EQ(VRQ_WStringLen(&cell), 3);
    EXPECT_EQ(VRQ_StringLen(&cell), 6);
    cell.aux.len = 4;

    VRQ_SetStringIndexEx(&L, &cell, "a\0b", 3);
    EXPECT_EQ(VRQ_StringLen(&cell), 3);
    // The length is passed along, because a string built from the pointer alone would stop at the
    // NUL.
    EXPECT_EQ(std::string(VRQ_AsString(&cell), 3), std::string("a\0b", 3));

    // Numbers are not formatted on demand: there is no text to point to, so the result is null and
    // the length 0.
    SetInt(&cell, 5);
    EXPECT_EQ(VRQ_AsString(&cell), nullptr);
    EXPECT_EQ(VRQ_StringLen(&cell), 0);
    EXPECT_EQ(VRQ_StringLen(nullptr), 0);
    EXPECT_EQ(VRQ_WStringLen(nullptr), 0);
    EXPECT_EQ(VRQ_AsString(nullptr), nullptr);
}

// The templates return an empty optional when the cell is of the wrong kind. This is stricter than
// VRQ_AsInt, which would parse "42", but number kinds still convert among themselves.
TEST_F(LValueConvertTest, AsTemplatesFollowTheChecks) {
    SetText(&L, &cell, "42");
    EXPECT_EQ(As<int>(&cell), std::nullopt) << "a string is no number";
    EXPECT_EQ(As<std::string>(&cell), "42");
    Double(-2.5);
    EXPECT_EQ(As<int>(&cell), -2);
    EXPECT_EQ(As<std::string>(&cell), std::nullopt);
    SetBinary(&L, &cell, std::string("a\0b", 3));
    EXPECT_EQ(As<std::string>(&cell), std::string("a\0b", 3));
}

TEST(LValueSearch, BinarySafeSearches) {
    const char hay[] = "abcabc";
    EXPECT_EQ(VRQ_strstrex(hay, 6, "ca", 2), hay + 2);
    EXPECT_EQ(VRQ_strstrex(hay, 6, "abcabcx", 7), nullptr);
    // A needle of length 0 matches at the start, whatever its pointer holds.
    EXPECT_EQ(VRQ_strstrex(hay, 6, "x", 0), hay);
    EXPECT_EQ(VRQ_strstrex(hay, 4, "bc", 2), hay + 1);
    EXPECT_EQ(VRQ_strstrex(hay, 3, "ca", 2), nullptr) << "only the first hayLen bytes count";
    const char withNul[] = {'a', '\0', 'b', 'c'};
    // NUL is an ordinary byte here, both in the needle and in the text searched.
    EXPECT_EQ(VRQ_strstrex(withNul, 4, "\0b", 2), withNul + 1);
    EXPECT_EQ(VRQ_strchex(withNul, 4, 'c'), withNul + 3);
    // The c sits at index 3, just outside a length of 3.
    EXPECT_EQ(VRQ_strchex(withNul, 3, 'c'), nullptr);
    EXPECT_EQ(VRQ_strchex(withNul, 0, 'a'), nullptr);

    const char16_t wide[] = u"xyzxyz";
    EXPECT_EQ(VRQ_wstrstrex(wide, 6, u"zx", 2), wide + 2);
    // The needle is longer than the text searched, so there is no place where it could match.
    EXPECT_EQ(VRQ_wstrstrex(wide, 1, u"zx", 2), nullptr);
    EXPECT_EQ(VRQ_wstrchex(wide, 6, u'z'), wide + 2);
    // A negative length counts as empty and is not turned into a huge unsigned one.
    EXPECT_EQ(VRQ_wstrchex(wide, -1, u'x'), nullptr);
}

}  // namespace
