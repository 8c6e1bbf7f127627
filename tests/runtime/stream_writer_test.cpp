// The value stream writer: byte-exact encodings of every kind (each read back
// and written again to the same bytes), precision, the size limit, the
// nesting limit and the failures an encode reports.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "runtime/grid_compute.h"
#include "runtime/lany.h"
#include "runtime/lmatrix.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"
#include "stream_test_support.h"
#include "value_state_fixture.h"

namespace {

// Gives each test one cell whose content is released even when the test stops early at a failed
// assertion.
class StreamWriterTest : public ValueStateTest {
protected:
    void TearDown() override {
        // The release needs the state L, so it comes before the base class tears down.
        VRQ_FreeObjectContent(&L, &cell);
        ValueStateTest::TearDown();
    }

    TObject cell;
};

// One row of the encoding table: build fills an empty cell, and hex is the exact expected byte
// string, with spaces only for reading.
struct EncodingCase {
    const char* name;
    std::function<void(VRQ_State*, TObject*)> build;
    const char* hex;
};

// Each value is a tag byte followed by its payload, with numbers in little-endian order, so int32
// 1 is 00 then 01000000. Text carries a 4-byte length without the terminator and then the
// terminator itself: "abc" has length 3 but four bytes of text. UTF-16 lengths count 16-bit units,
// and binary data has no terminator. A table is a count followed by key and value pairs, each
// encoded as a full value.
TEST_F(StreamWriterTest, EncodesEachKindExactlyAndReadsItBack) {
    const EncodingCase cases[] = {
        {"int32", [](VRQ_State*, TObject* c) { SetInt(c, 1); }, "00 01000000"},
        {"negative int32", [](VRQ_State*, TObject* c) { SetInt(c, -2); }, "00 FEFFFFFF"},
        {"nil", [](VRQ_State*, TObject* c) { VRQ_FreeObjectContent(nullptr, c); }, "0A"},
        {"int64", [](VRQ_State* L, TObject* c) { VRQ_SetInt64(L, c, int64_t{1} << 40); }, "14 0000000000010000"},
        {"double", [](VRQ_State* L, TObject* c) { VRQ_SetReal(L, c, 1.5); }, "01 000000000000F83F"},
        {"string", [](VRQ_State* L, TObject* c) { SetText(L, c, "abc"); }, "02 03000000 61626300"},
        {"empty string", [](VRQ_State* L, TObject* c) { SetText(L, c, ""); }, "02 00000000 00"},
        {"interned string", [](VRQ_State* L, TObject* c) { VRQ_SetStringIndex(L, c, "ab"); }, "06 02000000 616200"},
        {"UTF-16 string", [](VRQ_State* L, TObject* c) { SetWide(L, c, u"\u4E2D"); }, "18 01000000 2D4E 0000"},
        {"empty UTF-16 string", [](VRQ_State* L, TObject* c) { SetWide(L, c, u""); }, "18 00000000 0000"},
        {"binary", [](VRQ_State* L, TObject* c) { SetBinary(L, c, std::string("\x01\x00\xFF", 3)); },
         "0B 03000000 0100FF"},
        {"table: string keys first, as tag 6, then integer keys",
         [](VRQ_State* L, TObject* c) {
             SetNewTable(L, c);
             // The integer key goes in before the string key, so the expected bytes show that the
             // order of insertion does not decide the order of writing.
             VRQ_HashSetInt(L, c->value.h, 5);  // nil under 5
             SetInt(VRQ_HashSetSZString(L, c->value.h, "a"), 1);
         },
         "05 02000000 06 01000000 6100 00 01000000 00 05000000 0A"},
        {"empty table", [](VRQ_State* L, TObject* c) { SetNewTable(L, c); }, "05 00000000"},
        {"int64 key", [](VRQ_State* L, TObject* c) {
             SetNewTable(L, c);
             // The key needs more than 32 bits, so it is written with the 8-byte tag 14; bit 33
             // lands in the fifth payload byte as 02.
             SetInt(VRQ_HashSetInt64(L, c->value.h, int64_t{1} << 33), 3);
         },
         "05 01000000 14 0000000002000000 00 03000000"},
    };
    for (const EncodingCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The cell is shared by all rows, so the value of the previous row is released before the
        // next build.
        VRQ_FreeObjectContent(&L, &cell);
        tc.build(&L, &cell);
        const Bytes expected = Hex(tc.hex);
        // Converting both sides to hexadecimal gives them the same spacing and makes a mismatch
        // readable in the test output.
        EXPECT_EQ(HexOf(Encode(&L, &cell)), HexOf(expected));

        // Decodes the expected bytes rather than the writer's output, so the reader is tested
        // against the fixed format even when the writer is wrong. Encoding the result again shows
        // that nothing was lost.
        TObject back;
        ASSERT_EQ(Decode(&L, &back, expected), 1);
        EXPECT_EQ(HexOf(Encode(&L, &back)), HexOf(expected));
        VRQ_FreeObjectContent(&L, &back);
    }
}

// Checks the decoded cells themselves, since a round trip alone would not notice a reader and
// writer that share the same mistake.
TEST_F(StreamWriterTest, ReadsBackTheValuesOfEachKind) {
    TObject back;
    ASSERT_EQ(Decode(&L, &back, Hex("02 03000000 61626300")), 1);
    EXPECT_EQ(back.tag, VT_STRING);
    EXPECT_EQ(As<std::string>(&back).value_or("?"), "abc");
    // The cell counts the terminator, so the stream length 3 becomes 4 here. The unary plus makes
    // a temporary, because the test macro binds its arguments by reference and a field of a packed
    // cell cannot be bound that way.
    EXPECT_EQ(+back.aux.len, 4);

    ASSERT_EQ(Decode(&L, &back, Hex("18 01000000 2D4E 0000")), 1);
    EXPECT_EQ(back.tag, VT_WSTRING);
    EXPECT_EQ(VRQ_WStringLen(&back), 1);
    EXPECT_EQ(VRQ_AsWString(&back)[0], u'\u4E2D');

    ASSERT_EQ(Decode(&L, &back, Hex("0B 03000000 0100FF")), 1);
    EXPECT_EQ(back.tag, VT_BINARY);
    EXPECT_EQ(+back.aux.ulen, 3u);
    EXPECT_EQ(As<std::string>(&back).value_or("?"), std::string("\x01\x00\xFF", 3));

    ASSERT_EQ(Decode(&L, &back, Hex("06 02000000 616200")), 1);
    EXPECT_EQ(back.tag, VT_LSTR);
    TLstr* interned = back.value.ls;
    // Equal pointers prove that the reader interned the text in this state instead of making a
    // separate string.
    EXPECT_EQ(interned, VRQ_SNew(&L, "ab"));

    ASSERT_EQ(Decode(&L, &back, Hex("05 02000000 06 01000000 6100 00 01000000 00 05000000 0A")), 1);
    ASSERT_EQ(back.tag, VT_TABLE);
    EXPECT_EQ(IterationOrder(back.value.h), "a 5");
    EXPECT_EQ(+VRQ_HashGetSZString(&L, back.value.h, "a")->value.i, 1);
    EXPECT_EQ(VRQ_HashGetInt(back.value.h, 5)->tag, VT_NIL);
    // A nil tag alone could also come from a missing key, so the address is compared with the
    // shared nil object.
    EXPECT_NE(VRQ_HashGetInt(back.value.h, 5), VRQ_GetGlobalNilObj()) << "the key 5 is present with nil";
    VRQ_FreeObjectContent(&L, &back);
}

// The results fit scaling, rounding halves to even, and scaling back. At precision 2, 2.675 times
// 100 gives 267.5 in double arithmetic and goes to 268, while 1.005 times 100 falls just below
// 100.5 and goes to 100. At precision 0, 2.5 goes to the even 2. A precision of -1 leaves the
// value as it is.
TEST_F(StreamWriterTest, RoundsDoublesToThePrecisionEverywhere) {
    struct {
        double in;
        int precision;
        double out;
    } cases[] = {{2.675, 2, 2.68}, {1.005, 2, 1.0}, {2.675, -1, 2.675}, {1.005, -1, 1.005}, {2.5, 0, 2.0},
                 {1.23456, 16, 1.23456}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.in);
        VRQ_SetReal(&L, &cell, tc.in);
        TObject back;
        ASSERT_EQ(Decode(&L, &back, Encode(&L, &cell, 0, tc.precision)), 1);
        EXPECT_EQ(+back.value.d, tc.out);
    }

    // Inside a table too.
    SetNewTable(&L, &cell);
    // The precision given for the whole encode must also reach doubles held as table values.
    VRQ_SetReal(&L, VRQ_HashSetInt(&L, cell.value.h, 0), 2.675);
    TObject back;
    ASSERT_EQ(Decode(&L, &back, Encode(&L, &cell, 0, 2)), 1);
    EXPECT_EQ(+VRQ_HashGetInt(back.value.h, 0)->value.d, 2.68);
    VRQ_FreeObjectContent(&L, &back);
}

// The table takes 5 bytes for tag and count, then three pairs of 10 bytes, 35 in all. Values
// therefore start at offsets 5, 10, 15, 20, 25 and 30.
TEST_F(StreamWriterTest, SizeLimitStopsBeforeTheValueThatStartsPastIt) {
    StreamLimitScope restore;
    SetNewTable(&L, &cell);
    for (int k = 0; k < 3; ++k) SetInt(VRQ_HashSetInt(&L, cell.value.h, k), k + 1);

    VRQ_SetMaxStreamSize(10);
    EXPECT_TRUE(VRQ_CheckMaxStreamSize(11));
    EXPECT_FALSE(VRQ_CheckMaxStreamSize(10));
    LogWatch log;
    EXPECT_EQ(VRQ_ObjToStrm(&L, &cell, 0, -1), nullptr);
    // Offset 10 is not past the limit of 10, so the value there is still written; the next check
    // happens at 15, which is the number in the message.
    EXPECT_NE(log.Added().find("Error:ObjToStrm size too large:15"), std::string::npos) << log.Added();

    // The check precedes each value: the last one starts at 30 and ends past
    // a limit of 30.
    VRQ_SetMaxStreamSize(30);
    EXPECT_EQ(Encode(&L, &cell).size(), 35u);
}

TEST_F(StreamWriterTest, PackedAppliesToTheTopLevelTableOnly) {
    SetNewTable(&L, &cell);
    // Only the leading tag is compared, as this test is about where packing applies and not about
    // the packed layout.
    EXPECT_EQ(Encode(&L, &cell, 1)[0], VT_STREAM_PACKED);

    // A table in a matrix cell stays a plain table.
    VRQ_FreeObjectContent(&L, &cell);
    ASSERT_EQ(VRQ_CreateMatrix(&L, &cell, 1, 1, nullptr), 1);
    auto* m = static_cast<TMatrix*>(cell.value.p);
    // The single element of a 1 by 1 matrix is at index 1, not 0.
    SetNewTable(&L, &m->cells[1]);
    const Bytes b = Encode(&L, &cell, 1);
    // After tag 11 come two 4-byte counts of 1, then five zero bytes, the same form as an int32 0,
    // and last the empty table as 05 with a zero count. The plain tag 05 shows that the packed
    // flag did not reach the nested table.
    EXPECT_EQ(HexOf(b), "11 01 00 00 00 01 00 00 00 00 00 00 00 00 05 00 00 00 00");

    TObject back;
    ASSERT_EQ(Decode(&L, &back, b), 1);
    ASSERT_EQ(back.tag, VT_MATRIX);
    auto* bm = static_cast<TMatrix*>(back.value.p);
    EXPECT_EQ(bm->rows, 1);
    EXPECT_EQ(bm->cols, 1);
    EXPECT_EQ(bm->cells[1].tag, VT_TABLE);
    VRQ_FreeObjectContent(&L, &back);
}

TEST_F(StreamWriterTest, MatrixWithoutColumnsIsWrittenAsNil) {
    ASSERT_EQ(VRQ_CreateMatrix(&L, &cell, 2, 0, nullptr), 1);
    VRQ_ClearMatrix(&L, static_cast<TMatrix*>(cell.value.p));
    // The cell still holds a matrix; only its encoding is nil, so decoding these bytes would not
    // bring the matrix back.
    EXPECT_EQ(HexOf(Encode(&L, &cell)), "0A");
}

// ---- Native objects ---------------------------------------------------------------

int point_operator(VRQ_State* L, int code, TObject* p, TObject*, TObject* r) {
    if (code == VRQ_ANYOP_SERIALISE) {
        auto* a = static_cast<TAny*>(p->value.p);
        SetInt(r, static_cast<int>(reinterpret_cast<intptr_t>(a->data)));
        return 1;
    }
    if (code == VRQ_ANYOP_REBUILD) {
        // The manager is looked up by name, so rebuilding depends on its having been registered
        // under that same name.
        TAny* a = VRQ_NewAnyWithDataEx(L, VRQ_FindAnyMan("StreamTestPoint"),
                                       reinterpret_cast<void*>(static_cast<intptr_t>(p->value.i)));
        VRQ_SetTypeAny(L, r, a);
        return 1;
    }
    return 0;
}

TEST_F(StreamWriterTest, NativeObjectTravelsThroughItsManager) {
    _TAnyMan* man = VRQ_NewAnyMan("StreamTestPoint", nullptr, nullptr, nullptr, point_operator, nullptr);
    // Must come before the decode, because the rebuild step finds the manager through this
    // registration.
    VRQ_RegisterAnyMan("StreamTestPoint", man);
    VRQ_SetTypeAny(&L, &cell, VRQ_NewAnyWithDataEx(&L, man, reinterpret_cast<void*>(intptr_t{7})));
    // Tag 87 is followed by an ordinary table of two entries with string keys. The second entry
    // ends in the int32 7 that the serialise branch took from the data pointer.
    const Bytes expected = Hex(
        "87 05 02000000 06 04000000 7479706500 02 0F000000 53747265616D54657374506F696E7400"
        "06 07000000 636F6E74656E7400 00 07000000");
    EXPECT_EQ(HexOf(Encode(&L, &cell)), HexOf(expected));

    TObject back;
    ASSERT_EQ(Decode(&L, &back, expected), 1);
    ASSERT_EQ(back.tag, VT_ANY);
    EXPECT_EQ(VRQ_GetDataFromAny(static_cast<TAny*>(back.value.p)), reinterpret_cast<void*>(intptr_t{7}));
    VRQ_FreeObjectContent(&L, &back);
    // Both objects were made with this manager, so they are released before the manager cleanup.
    // Leaving the cell to TearDown would release it after the cleanup.
    VRQ_FreeObjectContent(&L, &cell);
    VRQ_AnyManCleanup();
}

// With no operator function there is no content to write, so the encoding is one tag byte with no
// payload. This manager is not registered by the test and is freed directly, after the object that
// uses it.
TEST_F(StreamWriterTest, NativeObjectWithoutSerialiserIsItsBareTag) {
    _TAnyMan* man = VRQ_NewAnyMan("StreamTestPlain", nullptr, nullptr, nullptr, nullptr, nullptr);
    VRQ_SetTypeAny(&L, &cell, VRQ_NewAnyWithDataEx(&L, man, nullptr));
    EXPECT_EQ(HexOf(Encode(&L, &cell)), "10");
    VRQ_FreeObjectContent(&L, &cell);
    VRQ_FreeAnyMan(man);
}

// ---- Deferred values -----------------------------------------------------------------

void grid_init(VRQ_State*, TGridCompute* rec) { rec->uses = 1; }

// Refusing every other flag turns a change in the flag the writer passes into a failed encode.
int32_t grid_seven(VRQ_State*, TGridCompute*, TObject* dst, int32_t flag, int32_t*, char**) {
    if (flag != 0) return 0;  // the writer computes with flag 0
    SetInt(dst, 7);
    return 1;
}

// Signals failure by returning 0 and hands back a code and a message; the message text is what the
// test looks for in the log.
int32_t grid_fails(VRQ_State*, TGridCompute*, TObject*, int32_t, int32_t* code, char** err) {
    *code = 3;
    *err = VRQ_Strdup("boom");
    return 0;
}

TEST_F(StreamWriterTest, DeferredValueIsComputedOrTheEncodeFails) {
    static const GridDescriptor seven{nullptr, grid_seven, grid_init};
    static const GridDescriptor fails{nullptr, grid_fails, grid_init};

    cell.tag = VT_GRIDCOMPUTE;
    cell.value.p = VRQ_NewGridCompute(&L, &seven);
    // Ownership lets VRQ_FreeObjectContent release the record, which is needed before the same
    // cell takes the second one.
    cell.own = OWN_OWNED;
    EXPECT_EQ(HexOf(Encode(&L, &cell)), "00 07 00 00 00");
    EXPECT_EQ(cell.tag, VT_GRIDCOMPUTE) << "the writer leaves the value as it was";
    VRQ_FreeObjectContent(&L, &cell);

    cell.tag = VT_GRIDCOMPUTE;
    cell.value.p = VRQ_NewGridCompute(&L, &fails);
    cell.own = OWN_OWNED;
    LogWatch log;
    EXPECT_EQ(VRQ_ObjToStrm(&L, &cell, 0, -1), nullptr);
    EXPECT_NE(log.Added().find("GridComputeError:boom"), std::string::npos) << log.Added();
    EXPECT_NE(log.Added().find("Error:ObjToStrm Grid compute error"), std::string::npos) << log.Added();
}

// ---- Nesting ---------------------------------------------------------------------------

TEST_F(StreamWriterTest, TableThatHoldsItselfFailsCleanly) {
    SetNewTable(&L, &cell);
    TObject* self = VRQ_HashSetInt(&L, cell.value.h, 0);
    self->tag = VT_TABLE;
    self->value.h = cell.value.h;
    // Marking the inner reference as borrowed keeps the table from owning itself, which would
    // release it twice.
    self->own = OWN_BORROWED;

    LogWatch log;
    EXPECT_EQ(VRQ_ObjToStrm(&L, &cell, 0, -1), nullptr);
    EXPECT_NE(log.Added().find("Error:ObjToStrm nesting too deep:200"), std::string::npos) << log.Added();
    // Clears the inner reference so the cycle is gone before TearDown releases the table.
    VRQ_FreeObjectContent(&L, self);
}

TEST_F(StreamWriterTest, NestingUpToTheLimitIsWrittenAndReadBack) {
    // Puts the limits back even when an assertion ends the test early, so the lowered depth does
    // not reach other tests.
    StreamLimitScope restore;
    VRQ_SetMaxStreamDepth(20);
    // 20 nested tables: the innermost sits at depth 20.
    SetNewTable(&L, &cell);
    Hash* t = cell.value.h;
    // The outer table counts as depth 1 and the loop adds 19 more, leaving t at the innermost one.
    for (int i = 1; i < 20; ++i) {
        TObject* c = VRQ_HashSetInt(&L, t, 0);
        SetNewTable(&L, c);
        t = c->value.h;
    }
    const Bytes b = Encode(&L, &cell);
    TObject back;
    EXPECT_EQ(Decode(&L, &back, b), 1);
    VRQ_FreeObjectContent(&L, &back);

    // Adds a table at depth 21, one past the limit.
    SetNewTable(&L, VRQ_HashSetInt(&L, t, 0));
    EXPECT_EQ(VRQ_ObjToStrm(&L, &cell, 0, -1), nullptr);
    // The limit is raised just long enough to produce bytes of depth 21, then lowered again so
    // that the reader is the one to refuse them.
    VRQ_SetMaxStreamDepth(21);
    const Bytes deeper = Encode(&L, &cell);
    VRQ_SetMaxStreamDepth(20);
    EXPECT_EQ(Decode(&L, &back, deeper), 0) << "the reader keeps the same limit";
}

}  // namespace
