// The source-text form of values read from hand-written streams.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/fixed_matrix.h"
#include "runtime/guards.h"
#include "runtime/lvalue_access.h"
#include "textio/value_text.h"
#include "text/format_settings.h"
#include "tests/runtime/stream_test_support.h"
#include "tests/runtime/value_state_fixture.h"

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

// A host whose locale writes decimal commas must not change what a source
// text means: "2,5" in an argument list would be two numbers.
TEST_F(ValueTextTest, RealsTakeAPointWhateverTheLocaleSettings) {
    TFormatSettings& global = GlobalFormatSet;
    const char decimal = global.DecimalSeparator, thousands = global.ThousandSeparator;
    global.DecimalSeparator = ',';
    global.ThousandSeparator = '.';
    EXPECT_EQ(RealText(2.5), "2.5");
    EXPECT_EQ(RealText(1234567.25), "1234567.25");
    EXPECT_EQ(TextOf("05 02000000 0000000000 010000000000000440 0001000000 010000000000000C40"),
              "\r\narray(2.5,3.5)");
    global.DecimalSeparator = decimal;
    global.ThousandSeparator = thousands;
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

// Restores the text size limit when a test ends.
class TextLimitScope {
public:
    TextLimitScope() : size_(VRQ_GetMaxTextSize()) {}
    ~TextLimitScope() { VRQ_SetMaxTextSize(size_); }
    TextLimitScope(const TextLimitScope&) = delete;
    TextLimitScope& operator=(const TextLimitScope&) = delete;

private:
    u64 size_;
};

// Counts its calls and asks to stop at call number stopAt (0: never).
struct CountingPoll {
    int calls = 0;
    int stopAt = 0;
    VRQ_TextPoll poll{};

    explicit CountingPoll(uint64_t every, int stopAt = 0) : stopAt(stopAt) {
        poll = VRQ_TextPoll{every, &CountingPoll::Ask, this};
    }
    static bool Ask(void* ctx) {
        auto* self = static_cast<CountingPoll*>(ctx);
        return ++self->calls == self->stopAt;
    }
};

// A stream holding one typed array of the given element type and extents,
// followed by its element bytes.
Bytes TypedArrayStream(uint32_t type, const std::vector<uint64_t>& dims, const Bytes& elements = {}) {
    Bytes out{27};
    auto put = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    const auto ndims = static_cast<uint32_t>(dims.size());
    put(&type, 4);
    put(&ndims, 4);
    for (uint64_t d : dims) put(&d, 8);
    put(elements.data(), elements.size());
    return out;
}

class TypedArrayTextTest : public ValueTextTest {
protected:
    // The text of the typed array a stream decodes to, with the status of
    // the text form.
    std::string TextOfStream(const Bytes& bytes, const VRQ_TextPoll* poll = nullptr,
                             int32_t* status = nullptr) {
        TObject* cell = VRQ_NewObject();
        GuardTObject guard(&L, cell, true);
        EXPECT_EQ(VRQ_MemToObjS(&L, cell, bytes.data(), bytes.size()), 1);
        char* text = VRQ_ObjToStrPolled(&L, cell, true, -1, poll, status);
        std::string out = text ? text : "";
        VRQ_Free(text);
        return out;
    }
};

struct EmptyShape {
    const char* name;
    uint32_t type;
    std::vector<uint64_t> dims;
};

TEST_F(TypedArrayTextTest, AnArrayWithAZeroExtentIsEmptyWhateverItsOtherExtents) {
    const uint64_t huge = uint64_t{1} << 40;
    const EmptyShape shapes[] = {
        {"(0)", FM_INT, {0}},
        {"(2, 0)", FM_INT, {2, 0}},
        {"(2^40, 0) of doubles", FM_DOUBLE, {huge, 0}},
        {"(0, 2^40)", FM_INT64, {0, huge}},
        {"(2^20, 0, 2^20)", FM_DOUBLE, {uint64_t{1} << 20, 0, uint64_t{1} << 20}},
        {"(2^40, 1, 0)", FM_INT, {huge, 1, 0}},
    };
    for (const EmptyShape& s : shapes) {
        const Bytes stream = TypedArrayStream(s.type, s.dims);
        CountingPoll poll(1);
        int32_t status = -1;
        EXPECT_EQ(TextOfStream(stream, &poll.poll, &status), "fmarray[]") << s.name;
        EXPECT_EQ(status, VRQ_TEXT_OK) << s.name;
    }
    // The reply of the field: 25 bytes, shape (2^40, 0).
    const Bytes reply = Hex("1B 01000000 02000000 0000000000010000 0000000000000000");
    ASSERT_EQ(reply.size(), 25u);
    EXPECT_EQ(TextOfStream(reply), "fmarray[]");
}

TEST_F(TypedArrayTextTest, ManyRowsAndManyDimensionsAreWrittenInFull) {
    // 2^16 rows of one int each: every row appears, in order.
    const uint64_t rows = uint64_t{1} << 16;
    Bytes elements(rows * 4, 0);
    for (uint64_t i = 0; i < rows; ++i) elements[4 * i] = static_cast<uint8_t>(i % 10);
    const std::string text = TextOfStream(TypedArrayStream(FM_INT, {rows, 1}, elements));
    ASSERT_EQ(text.size(), std::string("fmarray").size() + 2 + 3 * rows + 3 * (rows - 1));
    EXPECT_EQ(text.substr(0, 22), "fmarray[[0],\r\n[1],\r\n[2");
    EXPECT_EQ(text.substr(text.size() - 8), "],\r\n[5]]");

    // 64 dimensions of extent 1 around two elements.
    std::vector<uint64_t> dims(64, 1);
    dims.back() = 2;
    const Bytes two = Hex("0100000000000000 0200000000000000");
    EXPECT_EQ(TextOfStream(TypedArrayStream(FM_INT64, dims, two)),
              "fmarray" + std::string(64, '[') + "1L,2L" + std::string(64, ']'));
}

TEST_F(ValueTextTest, TextLongerThanTheLimitIsRefused) {
    TextLimitScope restore;
    TObject cell;
    SetText(&L, &cell, "abcdef");  // "\"abcdef\"": 8 bytes
    int32_t status = -1;
    VRQ_SetMaxTextSize(8);
    EXPECT_EQ(Take(VRQ_ObjToStrPolled(&L, &cell, true, -1, nullptr, &status)), "\"abcdef\"");
    EXPECT_EQ(status, VRQ_TEXT_OK);

    VRQ_SetMaxTextSize(7);
    char* text = VRQ_ObjToStrPolled(&L, &cell, true, -1, nullptr, &status);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(status, VRQ_TEXT_TOO_LARGE);
    EXPECT_EQ(VRQ_ObjToStrEx(&L, &cell, true, -1), nullptr);

    // Escapes count as written: six tabs take fourteen bytes.
    SetText(&L, &cell, "\t\t\t\t\t\t");
    VRQ_SetMaxTextSize(13);
    EXPECT_EQ(VRQ_ObjToStrPolled(&L, &cell, true, -1, nullptr, &status), nullptr);
    EXPECT_EQ(status, VRQ_TEXT_TOO_LARGE);
    VRQ_FreeObjectContent(&L, &cell);
}

TEST_F(TypedArrayTextTest, PollIsAskedAsTheTextGrowsAndCanStopIt) {
    const uint64_t n = 10000;
    const Bytes stream = TypedArrayStream(FM_INT, {n}, Bytes(4 * n, 0));  // "fmarray[0,0,...]"
    const std::size_t length = std::string("fmarray[]").size() + 2 * n - 1;

    CountingPoll every100(100);
    int32_t status = -1;
    EXPECT_EQ(TextOfStream(stream, &every100.poll, &status).size(), length);
    EXPECT_EQ(status, VRQ_TEXT_OK);
    EXPECT_EQ(every100.calls, static_cast<int>((length - 1) / 100));

    // A text shorter than the interval is never polled.
    CountingPoll rarely(length);
    TextOfStream(stream, &rarely.poll, &status);
    EXPECT_EQ(rarely.calls, 0);

    CountingPoll stopping(100, 3);
    EXPECT_EQ(TextOfStream(stream, &stopping.poll, &status), "");
    EXPECT_EQ(status, VRQ_TEXT_STOPPED);
    EXPECT_EQ(stopping.calls, 3);
}

TEST_F(ValueTextTest, NestingDeeperThanTheLimitIsRefused) {
    // depth tables around an int: the int lies at depth + 1.
    auto nested = [&](int depth, TObject* top) {
        TObject* cell = top;
        for (int i = 0; i < depth; ++i) {
            SetNewTable(&L, cell);
            cell = VRQ_HashSetInt(&L, cell->value.h, 0);
        }
        SetInt(cell, 1);
    };
    TObject cell;
    nested(VRQ_MAX_TEXT_DEPTH - 1, &cell);
    const std::string text = Take(VRQ_ObjToStrEx(&L, &cell, true, -1));
    EXPECT_EQ(text.size(), std::string("\r\narray(").size() + 3 * (VRQ_MAX_TEXT_DEPTH - 2) + 1 +
                               (VRQ_MAX_TEXT_DEPTH - 1));
    VRQ_FreeObjectContent(&L, &cell);

    nested(VRQ_MAX_TEXT_DEPTH, &cell);
    int32_t status = -1;
    EXPECT_EQ(VRQ_ObjToStrPolled(&L, &cell, true, -1, nullptr, &status), nullptr);
    EXPECT_EQ(status, VRQ_TEXT_TOO_DEEP);
    VRQ_FreeObjectContent(&L, &cell);

    // A table that holds itself.
    SetNewTable(&L, &cell);
    TObject* self = VRQ_HashSetInt(&L, cell.value.h, 0);
    self->tag = VT_TABLE;
    self->value.h = cell.value.h;
    self->own = OWN_BORROWED;
    EXPECT_EQ(VRQ_ObjToStrPolled(&L, &cell, true, -1, nullptr, &status), nullptr);
    EXPECT_EQ(status, VRQ_TEXT_TOO_DEEP);
    self->tag = VT_NIL;
    VRQ_FreeObjectContent(&L, &cell);
}

}  // namespace
