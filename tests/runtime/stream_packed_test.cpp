// Packed tables (tag 133): exact layouts in both directions, missing-value
// markers, rows under any integer keys, and the bounds on declared rows.
#include <string>

#include <gtest/gtest.h>

#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"
#include "stream_test_support.h"
#include "value_state_fixture.h"

namespace {

// Rows are built below cell with Row, encoded in the packed form by passing 1 as Encode's third
// argument, and decoded into out. As members, both values are released even when an ASSERT leaves
// a test early.
class StreamPackedTest : public ValueStateTest {
protected:
    void TearDown() override {
        VRQ_FreeObjectContent(&L, &cell);
        VRQ_FreeObjectContent(&L, &out);
        ValueStateTest::TearDown();
    }

    // A new row table under key k of cell's table.
    Hash* Row(int64_t k) {
        // The 64-bit setter lets tests use row keys beyond int32, such as 3000000000. cell must
        // hold a table already, since its Hash is used without a check.
        TObject* c = VRQ_HashSetInt64(&L, cell.value.h, k);
        SetNewTable(&L, c);
        return c->value.h;
    }

    TObject cell, out;
};

TEST_F(StreamPackedTest, FirstRowWithoutStringKeysGivesNoRows) {
    SetNewTable(&L, &cell);
    EXPECT_EQ(HexOf(Encode(&L, &cell, 1)), "85 00 00 00 00");
    // The columns come from the string keys of the first row. This row has just the integer key 0,
    // so there is no column, and the output stops after a row count of 0 without even a descriptor
    // count.
    SetInt(VRQ_HashSetInt(&L, Row(0), 0), 1);
    EXPECT_EQ(HexOf(Encode(&L, &cell, 1)), "85 00 00 00 00");
    ASSERT_EQ(Decode(&L, &out, Hex("85 00000000")), 1);
    ASSERT_EQ(out.tag, VT_TABLE);
    EXPECT_EQ(out.value.h->count, 0u);
}

TEST_F(StreamPackedTest, ColumnTypesMarkersAndRowKeys) {
    SetNewTable(&L, &cell);
    // Column "a" holds the int32 1 here and the double 2.5 in the next row, so its type becomes
    // double and the 1 is written as 1.0.
    Hash* r1 = Row(1);
    SetInt(VRQ_HashSetSZString(&L, r1, "a"), 1);
    SetText(&L, VRQ_HashSetSZString(&L, r1, "b"), "x");
    VRQ_SetReal(&L, VRQ_HashSetSZString(&L, Row(2), "a"), 2.5);

    // Row count and column count, then a descriptor per column: type, name length, name with a
    // terminator. The rows follow without types or keys. Row 2 has no "b", which is written as the
    // text length -1.
    const Bytes expected = Hex(
        "85 02000000 02000000"
        "01 01000000 6100 02 01000000 6200"
        "000000000000F03F 01000000 7800"
        "0000000000000440 FFFFFFFF");
    EXPECT_EQ(HexOf(Encode(&L, &cell, 1)), HexOf(expected));

    ASSERT_EQ(Decode(&L, &out, expected), 1);
    ASSERT_EQ(out.tag, VT_TABLE);
    // The row keys 1 and 2 are not in the stream; rows are numbered from 0 when read.
    EXPECT_EQ(IterationOrder(out.value.h), "0 1");
    Hash* b0 = VRQ_HashGetInt(out.value.h, 0)->value.h;
    Hash* b1 = VRQ_HashGetInt(out.value.h, 1)->value.h;
    EXPECT_EQ(VRQ_HashGetSZString(&L, b0, "a")->tag, VT_DOUBLE);
    EXPECT_EQ(+VRQ_HashGetSZString(&L, b0, "a")->value.d, 1.0);
    EXPECT_EQ(As<std::string>(VRQ_HashGetSZString(&L, b0, "b")).value_or("?"), "x");
    EXPECT_EQ(+VRQ_HashGetSZString(&L, b1, "a")->value.d, 2.5);
    // A field with a marker is still entered in the row, with nil, so the rows agree on their keys
    // and their order.
    EXPECT_EQ(IterationOrder(b1), "a b");
    EXPECT_EQ(VRQ_HashGetSZString(&L, b1, "b")->tag, VT_NIL);
}

TEST_F(StreamPackedTest, FieldEncodingsByColumnType) {
    struct {
        const char* name;
        void (*build)(VRQ_State*, Hash* first, Hash* second);
        const char* rows;  // the two rows' bytes after the one descriptor
        uint8_t type;
        // False where the values don't survive: the binary column writes its type but no bytes, so
        // it reads back as nil and a second encoding would describe a column without values.
        bool sameAfterReading = true;
    } cases[] = {
        {"int64 column from int32 and int64 cells",
         [](VRQ_State* L, Hash* a, Hash* b) {
             // The wider type wins: -1 is sign-extended to eight bytes, and 2^40 puts its 01 in
             // the sixth byte.
             SetInt(VRQ_HashSetSZString(L, a, "f"), -1);
             VRQ_SetInt64(L, VRQ_HashSetSZString(L, b, "f"), int64_t{1} << 40);
         },
         "FFFFFFFFFFFFFFFF 0000000000010000", VT_INT64},
        {"int32 column with a missing value",
         [](VRQ_State* L, Hash* a, Hash* b) {
             // The second row's "g" gets no column because the first row lacks it, and the second
             // row's absent "f" is written as the four marker bytes.
             SetInt(VRQ_HashSetSZString(L, a, "f"), 9);
             SetInt(VRQ_HashSetSZString(L, b, "g"), 1);
         },
         "09000000 B9EC7457", VT_INT},
        {"UTF-16 column",
         [](VRQ_State* L, Hash* a, Hash* b) {
             // The length 2 counts UTF-16 units, and the terminator is two bytes. The number in
             // the second row doesn't fit a text column and becomes length -1.
             SetWide(L, VRQ_HashSetSZString(L, a, "f"), u"hi");
             SetInt(VRQ_HashSetSZString(L, b, "f"), 1);
         },
         "02000000 680069000000 FFFFFFFF", VT_WSTRING},
        {"interned column",
         [](VRQ_State* L, Hash* a, Hash* b) {
             // An empty text is length 0 with its terminator, which keeps it apart from the -1 of
             // a missing one.
             VRQ_SetStringIndex(L, VRQ_HashSetSZString(L, a, "f"), "q");
             VRQ_SetStringIndex(L, VRQ_HashSetSZString(L, b, "f"), "");
         },
         "01000000 7100 00000000 00", VT_LSTR},
        {"column of another kind carries nothing",
         [](VRQ_State* L, Hash* a, Hash* b) {
             SetBinary(L, VRQ_HashSetSZString(L, a, "f"), "zz");
             SetInt(VRQ_HashSetSZString(L, b, "f"), 1);
         },
         "", VT_BINARY, false},
        {"column without values",
         [](VRQ_State* L, Hash* a, Hash*) { VRQ_HashSetSZString(L, a, "f"); }, "", VT_NIL},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        VRQ_FreeObjectContent(&L, &cell);
        SetNewTable(&L, &cell);
        Hash* a = Row(0);
        tc.build(&L, a, Row(1));
        const Bytes b = Encode(&L, &cell, 1);
        // Two rows and one column "f"; the type byte is what differs between the cases.
        const Bytes head = Concat({Hex("85 02000000 01000000"), Bytes{tc.type}, Hex("01000000 6600")});
        EXPECT_EQ(HexOf(b), HexOf(Concat({head, Hex(tc.rows)})));
        ASSERT_EQ(Decode(&L, &out, b), 1);
        if (tc.sameAfterReading) {
            EXPECT_EQ(HexOf(Encode(&L, &out, 1)), HexOf(b)) << "what was read writes the same bytes";
        }
    }
}

TEST_F(StreamPackedTest, NumbersOfAnotherKindAreConvertedToTheColumnType) {
    // Only a caller's own field list can put such cells under these types.
    SetNewTable(&L, &cell);
    // Under an int32 field 2.9999999 is written as 3, not cut to 2, while -2.5 under an int64
    // field further down gives -2.
    VRQ_SetReal(&L, VRQ_HashSetSZString(&L, cell.value.h, "d"), 2.9999999);
    // Under int32 just the low 32 bits of 2^32 + 3 remain, so 3 is written; the same cell under a
    // double field keeps its full value.
    VRQ_SetInt64(&L, VRQ_HashSetSZString(&L, cell.value.h, "w"), (int64_t{1} << 32) + 3);
    VRQ_SetReal(&L, VRQ_HashSetSZString(&L, cell.value.h, "n"), -2.5);
    // A descriptor here is type, name and name length. The name "w" may appear twice when writing
    // with a list of one's own, whereas the reader refuses a stream with a repeated field.
    std::vector<TFieldDescr> fields = {{VT_INT, "d", 1}, {VT_INT, "w", 1}, {VT_INT64, "n", 1}, {VT_DOUBLE, "w", 1}};
    TStream s;
    // This writes one row's fields alone, without tag, counts or descriptors: 4 + 4 + 8 + 8 = 24
    // bytes.
    VRQ_Write1StrArrayToStream(&L, &cell, s, fields, -1);
    EXPECT_EQ(HexOf(Bytes(s.data, s.data + s.size)),
              HexOf(Hex("03000000 03000000 FEFFFFFFFFFFFFFF 000030000000F041")));
}

TEST_F(StreamPackedTest, MarkerValuesReadAsNil) {
    // One row with an int32, a double and an int64 column, holding the marker of its type in each.
    ASSERT_EQ(Decode(&L, &out,
                     Hex("85 01000000 03000000 00 01000000 6100 01 01000000 6200 14 01000000 6300"
                         "B9EC7457 0000402E3BDDD541 B91870FBEB901764")),
              1);
    Hash* row = VRQ_HashGetInt(out.value.h, 0)->value.h;
    EXPECT_EQ(IterationOrder(row), "a b c");
    for (const char* f : {"a", "b", "c"}) EXPECT_EQ(VRQ_HashGetSZString(&L, row, f)->tag, VT_NIL) << f;
}

TEST_F(StreamPackedTest, RowsUnderAnyIntegerKeysAreWrittenInKeyOrder) {
    SetNewTable(&L, &cell);
    // The keys are inserted out of order, and this one exceeds the int32 range, so order of
    // insertion or a cut to 32 bits would show in the result.
    SetInt(VRQ_HashSetSZString(&L, Row(int64_t{3000000000}), "v"), 3);
    SetInt(VRQ_HashSetSZString(&L, Row(-5), "v"), 1);
    SetInt(VRQ_HashSetSZString(&L, Row(1000000), "v"), 2);
    SetInt(VRQ_HashSetSZString(&L, Row(99), "v"), 4);
    // Neither a string-keyed entry nor a value that is no table is a row.
    VRQ_HashSetSZString(&L, cell.value.h, "label");
    // Key 7 lies between -5 and 99. If this number were taken for a row, the rows after it would
    // move by one.
    SetInt(VRQ_HashSetInt(&L, cell.value.h, 7), 7);
    const Bytes b = Encode(&L, &cell, 1);
    ASSERT_EQ(Decode(&L, &out, b), 1);
    EXPECT_EQ(IterationOrder(out.value.h), "0 1 2 3");
    // The values in ascending order of their row keys: -5, 99, 1000000, 3000000000.
    int expected[] = {1, 4, 2, 3};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(+VRQ_HashGetSZString(&L, VRQ_HashGetInt(out.value.h, i)->value.h, "v")->value.i, expected[i]);
}

TEST_F(StreamPackedTest, DeclaredRowsMustFitTheInput) {
    StreamLimitScope restore;
    // The setter takes no state, so the allowance reaches beyond this test's L. The scope object
    // is therefore declared before the call.
    VRQ_SetMaxStreamEmptyItems(1000);
    // Where rows have bytes, the declared count is held against the input: 2^31 - 1 rows of 4
    // bytes cannot come from the 4 bytes given. Where they have none, as with a nil column, the
    // allowance of 1000 decides, so a million are refused.
    const char* refused[] = {
        "85 FFFFFF7F 00000000",                        // 2^31 - 1 empty rows
        "85 40420F00 01000000 0A 01000000 6100",       // a million rows without bytes
        "85 FFFFFF7F 01000000 00 01000000 6100 00000000",  // rows of 4 bytes, one given
        "85 01000000 FFFFFF7F",                        // more descriptors than bytes
        "85 01000000 01000000 00 FFFFFFFF",            // negative name length
        "85 01000000 02000000 00 01000000 6100 00 01000000 6100 0000000000000000",  // repeated field
        "85 01000000 01000000 02 01000000 6100 05000000 616200",  // text cut short
    };
    for (const char* hex : refused) {
        SCOPED_TRACE(hex);
        EXPECT_EQ(Decode(&L, &out, Hex(hex)), 0);
        EXPECT_EQ(out.tag, VT_NIL);
        EXPECT_EQ(L.tables, nullptr);
    }
    // Rows without bytes are fine within the allowance.
    ASSERT_EQ(Decode(&L, &out, Hex("85 64000000 01000000 0A 01000000 6100")), 1);
    EXPECT_EQ(out.value.h->count, 100u);
}

TEST_F(StreamPackedTest, RowReadIntoACallersRowReplacesItsFields) {
    // The row holds a text under one field and a number under another; the
    // text is released, the field missing from the input becomes nil, and a
    // field the list does not name stays.
    SetNewTable(&L, &cell);
    SetText(&L, VRQ_HashSetSZString(&L, cell.value.h, "s"), "old text");
    SetInt(VRQ_HashSetSZString(&L, cell.value.h, "n"), 7);
    SetText(&L, VRQ_HashSetSZString(&L, cell.value.h, "kept"), "stays");
    const int64_t before = L.memBytes;
    std::vector<TFieldDescr> fields = {{VT_STRING, "s", 1}, {VT_INT, "n", 1}};
    const Bytes b = Hex("02000000 414200 B9EC7457");  // "AB", then the missing-integer marker
    TStream in;
    in.Write(b.data(), static_cast<unsigned long>(b.size()));
    // Reading starts at the current position, so the stream is set back to its beginning after the
    // bytes were put in.
    in.position = 0;
    VRQ_Read1StrArrayFromStream(&L, &cell, in, fields);
    EXPECT_EQ(As<std::string>(VRQ_HashGetSZString(&L, cell.value.h, "s")).value_or("?"), "AB");
    EXPECT_EQ(VRQ_HashGetSZString(&L, cell.value.h, "n")->tag, VT_NIL);
    EXPECT_EQ(As<std::string>(VRQ_HashGetSZString(&L, cell.value.h, "kept")).value_or("?"), "stays");
    // "old text" gave back 8 + 1 bytes and "AB" takes 2 + 1. The field "n" keeps its entry when it
    // becomes nil, so it adds nothing to the difference.
    EXPECT_EQ(L.memBytes, before - 9 + 3);
}

}  // namespace
