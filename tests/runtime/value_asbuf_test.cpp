// Binary records of values by a type string.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/guards.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_asbuf.h"
#include "tests/runtime/stream_test_support.h"
#include "value_state_fixture.h"

namespace {

class AsBufTest : public ValueStateTest {
protected:
    void TearDown() override {
        for (TObject* cell : cells_) VRQ_FreeObj(&L, cell);
        ValueStateTest::TearDown();
    }

    // The value a stream (hexadecimal) decodes to, alive for the test.
    TObject* Value(std::string_view hex) {
        const Bytes bytes = Hex(hex);
        TObject* cell = VRQ_NewObject();
        cells_.push_back(cell);
        EXPECT_EQ(VRQ_MemToObjS(&L, cell, bytes.data(), bytes.size()), 1) << hex;
        return cell;
    }

    // The record as bytes, or "<fail>".
    std::string Record(const TObject* value, const char* spec, uint8_t align, int* counts = nullptr,
                       int* rowBytes = nullptr) {
        TStream out;
        if (!VRQ_AsBufEx(&L, value, spec, align, out, counts, rowBytes)) return "<fail>";
        return std::string(reinterpret_cast<const char*>(out.data), out.size);
    }

    std::vector<TObject*> cells_;
};

template <class T>
std::string Raw(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
std::string Zeros(std::size_t n) { return std::string(n, '\0'); }

const char* const kOneTwoThree = "05 03000000 0000000000 0001000000 0001000000 0002000000 0002000000 0003000000";

TEST_F(AsBufTest, ScalarsAndTheirFiller) {
    const TObject* half = Value("01 000000000000F83F");  // 1.5
    struct Case {
        const char* spec;
        uint8_t align;
        std::string bytes;
    };
    const Case cases[] = {
        {"b", 1, "\x01"},
        {"b", 4, "\x01" + Zeros(3)},
        {"i", 0, Raw<int32_t>(1)},  // align 0 counts as 1
        {"i", 8, Raw<int32_t>(1) + Zeros(4)},
        {"f", 2, Raw<float>(1.5f)},
        {"F", 8, Raw<double>(1.5)},
        {"I", 1, Raw<int64_t>(1)},
        {"P", 8, Raw<int64_t>(1)},
    };
    for (const Case& c : cases) EXPECT_EQ(Record(half, c.spec, c.align), c.bytes) << c.spec << int{c.align};
}

TEST_F(AsBufTest, TextFieldsCarryTheAddressOfTheValuesText) {
    const TObject* text = Value("02 03000000 616263 00");
    const auto address = reinterpret_cast<uintptr_t>(VRQ_AsString(text));
    EXPECT_EQ(Record(text, "s", 1), Raw<uint64_t>(address));
    EXPECT_EQ(Record(text, "S", 4), Raw<int32_t>(3) + Raw<uint64_t>(address));
    EXPECT_EQ(Record(text, "S", 8), Raw<int32_t>(3) + Zeros(4) + Raw<uint64_t>(address));
    // A value without text gives length 0 and a null address.
    EXPECT_EQ(Record(Value("00 07000000"), "S", 1), Raw<int32_t>(0) + Raw<uint64_t>(0));
}

TEST_F(AsBufTest, ListRepeatsTheCharacterBeforeADot) {
    const TObject* list = Value(kOneTwoThree);
    int counts[2] = {-1, -1};
    EXPECT_EQ(Record(list, "1i.", 4, counts), Raw<int32_t>(1) + Raw<int32_t>(2) + Raw<int32_t>(3));
    EXPECT_EQ(counts[0], 3);
    const std::string wide = Record(list, "1i.", 8, counts);
    EXPECT_EQ(wide.size(), 24u);
    EXPECT_EQ(wide, Raw<int32_t>(1) + Zeros(4) + Raw<int32_t>(2) + Zeros(4) + Raw<int32_t>(3) + Zeros(4));
    // Item by item; the NUL of the type string ends the list early.
    EXPECT_EQ(Record(list, "1bF", 1, counts), "\x01" + Raw<double>(2.0));
    EXPECT_EQ(counts[0], 2);
    // The dot repeats a character that is not the first one too.
    EXPECT_EQ(Record(list, "1bi.", 1, counts), "\x01" + Raw<int32_t>(2) + Raw<int32_t>(3));
    EXPECT_EQ(counts[0], 3);
}

TEST_F(AsBufTest, BadTypeStringsAndAlignmentsFail) {
    const TObject* list = Value(kOneTwoThree);
    int counts[2] = {};
    struct Case {
        const char* spec;
        uint8_t align;
        bool withCounts;
    };
    const Case cases[] = {
        {"1.", 4, true},    // a dot with nothing before it
        {"1i", 3, true},    // align not 1, 2, 4 or 8
        {"i", 16, true},
        {"1i.", 4, false},  // a list needs counts
        {"2i.", 4, false},
        {"x", 1, true},     // unknown characters
        {"1iq", 1, true},
        {"11", 1, true},    // a list item cannot be a list
        {"", 1, true},
        {nullptr, 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Record(list, c.spec, c.align, c.withCounts ? counts : nullptr), "<fail>")
            << (c.spec ? c.spec : "null") << " align " << int{c.align};
    // Whatever came before the failing item stays in the stream.
    TStream out;
    EXPECT_FALSE(VRQ_AsBufEx(&L, list, "1iq", 1, out, counts, nullptr));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data), out.size), Raw<int32_t>(1));
}

TEST_F(AsBufTest, GridOfRowsTakesTheFieldsOfTheFirstRow) {
    // [{"a": 1, "b": 2.5}, {"a": 3, "b": 4.5}, 7]
    const TObject* rows = Value(
        "05 03000000"
        " 0000000000 05 02000000 06 01000000 6100 0001000000 06 01000000 6200 010000000000000440"
        " 0001000000 05 02000000 06 01000000 6100 0003000000 06 01000000 6200 010000000000001240"
        " 0002000000 0007000000");
    int counts[2] = {-1, -1};
    int rowBytes = -1;
    // A row that is not a table packs nil cells.
    EXPECT_EQ(Record(rows, "2iF", 1, counts, &rowBytes), Raw<int32_t>(1) + Raw<double>(2.5) + Raw<int32_t>(3) +
                                                             Raw<double>(4.5) + Raw<int32_t>(0) + Raw<double>(0));
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[1], 2);
    EXPECT_EQ(rowBytes, 12);
    // The repetition starts anew in every row.
    EXPECT_EQ(Record(rows, "2F.", 4, counts, &rowBytes).size(), 48u);
    EXPECT_EQ(rowBytes, 16);
}

TEST_F(AsBufTest, GridOfAMatrixSkipsItsHeaderRow) {
    // Columns x and y, rows (5, 6) and (7, 8).
    const TObject* matrix = Value(
        "11 02000000 02000000 02 01000000 7800 02 01000000 7900 0005000000 0006000000 0007000000 0008000000");
    int counts[2] = {};
    int rowBytes = 0;
    EXPECT_EQ(Record(matrix, "2i.", 2, counts, &rowBytes),
              Raw<int32_t>(5) + Raw<int32_t>(6) + Raw<int32_t>(7) + Raw<int32_t>(8));
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 2);
    EXPECT_EQ(rowBytes, 8);
    // Only the first column.
    EXPECT_EQ(Record(matrix, "2I", 1, counts, &rowBytes), Raw<int64_t>(5) + Raw<int64_t>(7));
    EXPECT_EQ(counts[1], 1);
}

TEST_F(AsBufTest, HeapFormHandsOverTheRecordOrNull) {
    const TObject* list = Value(kOneTwoThree);
    int counts[2] = {};
    void* block = VRQ_AsBuf(&L, list, "1I.", 8, counts, nullptr);
    ASSERT_NE(block, nullptr);
    int64_t got[3];
    std::memcpy(got, block, sizeof got);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[2], 3);
    VRQ_Free(block);
    EXPECT_EQ(VRQ_AsBuf(&L, list, "1.", 8, counts, nullptr), nullptr);
    // An empty table packs nothing, yet succeeds with a block.
    block = VRQ_AsBuf(&L, Value("05 00000000"), "1i.", 4, counts, nullptr);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(counts[0], 0);
    VRQ_Free(block);
}

}  // namespace
