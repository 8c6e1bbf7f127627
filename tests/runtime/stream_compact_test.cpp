// Compact arrays (tag 144): which tables qualify, exact layouts of both forms
// in both directions, and the reader's bounds on counts and string-area
// references.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"
#include "stream_test_support.h"
#include "value_state_fixture.h"

namespace {

// cell holds the table that gets encoded, out the table that was decoded. Keeping them as members
// rather than locals means TearDown still releases them when a failed ASSERT ends a test early.
class StreamCompactTest : public ValueStateTest {
protected:
    void TearDown() override {
        // Both values hold memory counted in L, so they are released while the base fixture still
        // has its state; the base TearDown has to come last.
        VRQ_FreeObjectContent(&L, &cell);
        VRQ_FreeObjectContent(&L, &out);
        ValueStateTest::TearDown();
    }

    TObject cell, out;
};

using Build = std::function<void(VRQ_State*, Hash*)>;

// The new table is owned by the slot c, which usually lies in an outer table, so freeing the outer
// cell frees the row too. The returned pointer is for filling it in, not for releasing it.
Hash* NewRow(VRQ_State* L, TObject* c) {
    SetNewTable(L, c);
    return c->value.h;
}

TEST_F(StreamCompactTest, QualifyingTablesHaveExactLayouts) {
    // After the tag 0x90 come seven little-endian 32-bit fields, 28 bytes in all: element count,
    // columns of a second dimension (0 if none), number of element names, then the element type
    // or, with two dimensions, the number of column names, the number of shared types, the total
    // length and the start of the string area. Both of these last are counted from the byte after
    // the tag.
    struct {
        const char* name;
        Build build;
        const char* hex;
    } cases[] = {
        {"uniform int32 list",
         [](VRQ_State* L, Hash* t) {
             // One shared type, so the cells are bare numbers: 28 header bytes plus 3 x 4 make 40
             // (0x28). There is no text, so the string area starts where the body ends.
             for (int i = 0; i < 3; ++i) SetInt(VRQ_HashSetInt(L, t, i), i + 1);
         },
         "90 03000000 00000000 00000000 00000000 01000000 28000000 28000000 01000000 02000000 03000000"},
        {"mixed list: each cell with its type, text in the string area",
         [](VRQ_State* L, Hash* t) {
             // No shared type (field 0), so a type byte leads each cell. A text is an offset and a
             // length: 28 + 5 + 9 = 42 (0x2A) is where the string area starts, and its one byte
             // makes the total 43.
             SetInt(VRQ_HashSetInt(L, t, 0), 1);
             SetText(L, VRQ_HashSetInt(L, t, 1), "a");
         },
         "90 02000000 00000000 00000000 00000000 00000000 2B000000 2A000000"
         "00 01000000 02 00000000 01000000 61"},
        {"string keys named in the string area",
         [](VRQ_State* L, Hash* t) {
             // Two names as offset and length pairs come before the cells: 28 + 16 + 5 + 9 = 58
             // (0x3A), then "ab" holds both names.
             SetInt(VRQ_HashSetSZString(L, t, "a"), 1);
             VRQ_SetReal(L, VRQ_HashSetSZString(L, t, "b"), 2.5);
         },
         "90 02000000 00000000 02000000 00000000 00000000 3C000000 3A000000"
         "00000000 01000000 01000000 01000000 00 01000000 01 0000000000000440 6162"},
        {"records with one string key: two dimensions, shared column type",
         [](VRQ_State* L, Hash* t) {
             // The column name and its type are written once for both rows: 28 + 8 + 1 + 2 x 4 =
             // 45 (0x2D), then the byte of "x".
             SetInt(VRQ_HashSetSZString(L, NewRow(L, VRQ_HashSetInt(L, t, 0)), "x"), 1);
             SetInt(VRQ_HashSetSZString(L, NewRow(L, VRQ_HashSetInt(L, t, 1)), "x"), 2);
         },
         "90 02000000 01000000 00000000 01000000 01000000 2E000000 2D000000"
         "00000000 01000000 00 01000000 02000000 78"},
        {"rows of a list: two dimensions with integer columns",
         [](VRQ_State* L, Hash* t) {
             // Two columns give two type bytes, 00 and 02, and the rows follow without types: 28 +
             // 2 + 2 x (4 + 8) = 54 (0x36).
             Hash* r0 = NewRow(L, VRQ_HashSetInt(L, t, 0));
             SetInt(VRQ_HashSetInt(L, r0, 0), 1);
             SetText(L, VRQ_HashSetInt(L, r0, 1), "a");
             Hash* r1 = NewRow(L, VRQ_HashSetInt(L, t, 1));
             SetInt(VRQ_HashSetInt(L, r1, 0), 2);
             SetText(L, VRQ_HashSetInt(L, r1, 1), "b");
         },
         "90 02000000 02000000 00000000 00000000 02000000 38000000 36000000"
         "00 02 01000000 00000000 01000000 02000000 01000000 01000000 6162"},
        {"rows with different keys: one dimension of nested values, themselves compact",
         [](VRQ_State* L, Hash* t) {
             // The rows disagree on their key, so they share no columns. The elements share type 5
             // and refer to blocks of 42 bytes (0x2A) in the string area, at offsets 0 and 42; a
             // block is its tag and a body of 41.
             SetInt(VRQ_HashSetSZString(L, NewRow(L, VRQ_HashSetInt(L, t, 0)), "a"), 1);
             SetInt(VRQ_HashSetSZString(L, NewRow(L, VRQ_HashSetInt(L, t, 1)), "b"), 2);
         },
         "90 02000000 00000000 00000000 05000000 01000000 80000000 2C000000"
         "00000000 2A000000 2A000000 2A000000"
         "90 01000000 00000000 01000000 00000000 01000000 29000000 28000000 00000000 01000000 01000000 61"
         "90 01000000 00000000 01000000 00000000 01000000 29000000 28000000 00000000 01000000 02000000 62"},
        {"a nested value that does not qualify is a plain table",
         [](VRQ_State* L, Hash* t) {
             // The inner table's key is 1, not 0, so it goes into the string area under tag 5: 15
             // bytes (0x0F) from offset 0.
             Hash* r = NewRow(L, VRQ_HashSetInt(L, t, 0));
             SetInt(VRQ_HashSetInt(L, r, 1), 1);
             SetInt(VRQ_HashSetInt(L, t, 1), 2);
         },
         "90 02000000 00000000 00000000 00000000 00000000 39000000 2A000000"
         "05 00000000 0F000000 00 02000000"
         "05 01000000 00 01000000 00 01000000"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The cell is reused from case to case, so the table of the previous case is released
        // before a new one is put in its place.
        VRQ_FreeObjectContent(&L, &cell);
        SetNewTable(&L, &cell);
        tc.build(&L, cell.value.h);
        const Bytes expected = Hex(tc.hex);
        // The last three arguments are the packed form (off), the precision (-1 for none) and the
        // compact form (on).
        EXPECT_EQ(HexOf(Encode(&L, &cell, 0, -1, 1)), HexOf(expected));
        EXPECT_EQ(Encode(&L, &cell)[0], VT_TABLE) << "without the flag a plain table";

        ASSERT_EQ(Decode(&L, &out, expected), 1);
        ASSERT_EQ(out.tag, VT_TABLE);
        // Comparing plain encodings checks keys, values and their order at once, without walking
        // both tables.
        EXPECT_EQ(HexOf(Encode(&L, &out)), HexOf(Encode(&L, &cell))) << "reads back as the same table";
        EXPECT_EQ(HexOf(Encode(&L, &out, 0, -1, 1)), HexOf(expected));
    }
}

TEST_F(StreamCompactTest, OtherTablesStayPlain) {
    struct {
        const char* name;
        Build build;
    } cases[] = {
        {"string and integer keys",
         [](VRQ_State* L, Hash* t) {
             SetInt(VRQ_HashSetInt(L, t, 0), 1);
             SetInt(VRQ_HashSetSZString(L, t, "a"), 2);
         }},
        {"integer keys not from 0",
         [](VRQ_State* L, Hash* t) {
             // Integer keys are not stored in the compact form, an element's position is its key.
             // Written that way, keys 1 and 2 would come back as 0 and 1.
             SetInt(VRQ_HashSetInt(L, t, 1), 1);
             SetInt(VRQ_HashSetInt(L, t, 2), 2);
         }},
        {"an interned string element", [](VRQ_State* L, Hash* t) { VRQ_SetStringIndex(L, VRQ_HashSetInt(L, t, 0), "s"); }},
        {"empty table", [](VRQ_State*, Hash*) {}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        VRQ_FreeObjectContent(&L, &cell);
        SetNewTable(&L, &cell);
        tc.build(&L, cell.value.h);
        EXPECT_EQ(HexOf(Encode(&L, &cell, 0, -1, 1)), HexOf(Encode(&L, &cell)));
    }
}

TEST_F(StreamCompactTest, ReaderAcceptsPeerForms) {
    // Names alone: every element an empty table.
    ASSERT_EQ(Decode(&L, &out, Hex("90 03000000 00000000 00000000 00000000 00000000 1C000000 1C000000")), 1);
    // No shared type and a string area right behind the header leave no room for cells, and the
    // reader takes this as three empty tables under 0 to 2.
    EXPECT_EQ(IterationOrder(out.value.h), "0 1 2");
    EXPECT_EQ(VRQ_HashGetInt(out.value.h, 2)->tag, VT_TABLE);

    // A repeated name takes the entry over (the first value is released).
    ASSERT_EQ(Decode(&L, &out,
                     Hex("90 02000000 00000000 02000000 00000000 00000000 3D000000 3A000000"
                         "00000000 01000000 01000000 01000000 00 01000000 02 02000000 01000000 616178")),
              1);
    // The string area is "aax": both names read "a", at offsets 0 and 1, and the second cell's
    // text is the "x" at offset 2.
    EXPECT_EQ(IterationOrder(out.value.h), "a");
    EXPECT_EQ(As<std::string>(VRQ_HashGetSZString(&L, out.value.h, "a")).value_or("?"), "x");

    // A shared nil type: nil elements, within the allowance.
    ASSERT_EQ(Decode(&L, &out, Hex("90 64000000 00000000 00000000 0A000000 01000000 1C000000 1C000000")), 1);
    // 0x64 nil elements take no bytes, so the length of the input can't bound them; the allowance
    // for empty items does.
    EXPECT_EQ(out.value.h->count, 100u);
}

TEST_F(StreamCompactTest, MalformedBodiesAreRefused) {
    // The lengths are consistent except where the case needs them wrong, so that the named defect
    // causes the refusal. In the nested case, for example, 28 + 8 = 36 (0x24) and the two bytes 05
    // 01 give 38 (0x26), but the inner table's count needs four bytes.
    const char* cases[] = {
        "90 00000000 00000000 00000000 00000000 01000000 1C000000 1C000000",  // no element
        "90 01000000 00000000 00000000 00000000 02000000 20000000 20000000 01000000",  // sharing field 2
        "90 01000000 00000000 00000000 00000000 01000000 20000000",  // header cut short
        "90 01000000 00000000 00000000 00000000 01000000 30000000 20000000 01000000",  // longer than the input
        "90 02000000 00000000 01000000 00000000 00000000 29000000 24000000 00000000 01000000 0A 0A 61",  // K != N
        // two cells sharing the one byte of the string area
        "90 02000000 00000000 00000000 00000000 00000000 2F000000 2E000000"
        "02 00000000 01000000 02 00000000 01000000 61",
        // a text outside the string area
        "90 01000000 00000000 00000000 00000000 00000000 26000000 25000000 02 05000000 01000000 61",
        // 2^31 - 1 nil elements declared in 28 bytes
        "90 FFFFFF7F 00000000 00000000 0A000000 01000000 1C000000 1C000000",
        // a million int32 cells in 4 bytes
        "90 40420F00 00000000 00000000 00000000 01000000 20000000 20000000 01000000",
        // two rows under one name
        "90 02000000 01000000 02000000 00000000 01000000 37000000 35000000"
        "00000000 01000000 01000000 01000000 00 01000000 02000000 6161",
        // a nested value that is cut short
        "90 01000000 00000000 00000000 05000000 01000000 26000000 24000000 00000000 02000000 0501",
    };
    for (const char* hex : cases) {
        SCOPED_TRACE(hex);
        EXPECT_EQ(Decode(&L, &out, Hex(hex)), 0);
        EXPECT_EQ(out.tag, VT_NIL);
        // No half-built table may stay linked to the state after a refusal.
        EXPECT_EQ(L.tables, nullptr);
    }
}

TEST_F(StreamCompactTest, PrecisionRoundsCompactCells) {
    SetNewTable(&L, &cell);
    // The double nearest to 2.675 lies slightly below it, so the expected 2.68 also shows that
    // rounding to two digits does not just cut or round the exact binary value.
    VRQ_SetReal(&L, VRQ_HashSetInt(&L, cell.value.h, 0), 2.675);
    ASSERT_EQ(Decode(&L, &out, Encode(&L, &cell, 0, 2, 1)), 1);
    // The unary plus turns the field into a temporary, so the macro binds its reference to a copy
    // and not to the field itself.
    EXPECT_EQ(+VRQ_HashGetInt(out.value.h, 0)->value.d, 2.68);
}

}  // namespace
