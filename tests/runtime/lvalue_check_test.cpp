// Type checks, truth values, accessors of graphs, matrices and native
// objects, raw memory access and the user identity of a state.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "runtime/lany.h"
#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "runtime/lvalue_access.h"
#include "value_state_fixture.h"

namespace {

// Fixture for the tests that need a state. They share one cell and may leave any value in it,
// because TearDown releases whatever it holds last.
class LValueCheckTest : public ValueStateTest {
protected:
    void TearDown() override {
        // The content is freed through L, so this has to come before the base class takes its
        // turn.
        VRQ_FreeObjectContent(&L, &cell);
        ValueStateTest::TearDown();
    }
    TObject cell;
};

// Runs each predicate over all 256 tag values, not just the ones it should accept, so a check that
// lets one extra tag through fails as well.
TEST(LValueTypeCheck, ChecksByTag) {
    using Check = bool (*)(const TObject*);
    struct Case {
        const char* name;
        Check check;
        // The complete set of accepted tags; a tag missing from the list is expected to be
        // rejected.
        std::initializer_list<int> tags;
    } cases[] = {
        {"Int", VRQ_IntCheck, {0}},
        {"Double", VRQ_DoubleCheck, {1}},
        {"Int64", VRQ_Int64Check, {20}},
        {"Number", VRQ_NumberCheck, {0, 1, 20}},
        {"Nil", VRQ_NilCheck, {10}},
        {"None", VRQ_NoneCheck, {255}},
        {"String", VRQ_StringCheck, {2}},
        {"StringIndex", VRQ_StringIndexCheck, {6}},
        {"WString", VRQ_WStringCheck, {24}},
        {"Bin", VRQ_BinCheck, {11}},
        {"String2", VRQ_StringCheck2, {2, 6, 11}},
        {"Compatible", VRQ_StringCheckCompatible, {2, 6}},
        {"All", VRQ_StringCheckAll, {2, 6, 11, 24}},
        {"Hash", VRQ_HashCheck, {5}},
        {"Matrix", VRQ_MatrixCheck, {17}},
        {"Disp", VRQ_DispCheck, {15}},
        {"Unknown", VRQ_UnknownCheck, {14}},
    };
    for (const Case& c : cases) {
        for (int tag = 0; tag < 256; ++tag) {
            // Only the tag is set, so a predicate has to decide from it alone and must not look at
            // the payload.
            TObject cell;
            cell.tag = static_cast<uint8_t>(tag);
            bool expected = std::find(c.tags.begin(), c.tags.end(), tag) != c.tags.end();
            EXPECT_EQ(c.check(&cell), expected) << c.name << " tag " << tag;
            // The tag was forged with no content behind it, so the cell goes back to nil before
            // its life ends.
            cell.tag = VT_NIL;
        }
        // A null cell has no type: each predicate answers false instead of reading through the
        // pointer.
        EXPECT_FALSE(c.check(nullptr)) << c.name;
    }
    TObject none;
    none.tag = VT_NONE;
    // The payload stays 77 for both halves below. A none cell hands it out and reports type -1,
    // while the same bits under the integer tag give 0, so the accessor tests the tag first.
    none.value.i = 77;
    EXPECT_EQ(VRQ_GetType(&none), -1);
    EXPECT_EQ(VRQ_AsNoneInt(&none), 77);
    none.tag = VT_INT;
    EXPECT_EQ(VRQ_GetType(&none), 0);
    EXPECT_EQ(VRQ_AsNoneInt(&none), 0);
}

// Tags 2 and 6 form one group and 0, 1 and 20 another, in either order. Outside the groups only
// equal tags match, so 11 and 24 do not match 2 although they hold text or bytes too.
TEST(LValueTypeCheck, TypeMatchGroupsStringsAndNumbers) {
    struct Case {
        int a, b;
        bool match;
    } cases[] = {
        {2, 6, true}, {6, 2, true}, {0, 20, true}, {1, 0, true}, {20, 1, true}, {1, 2, false},
        {5, 5, true}, {2, 11, false}, {24, 24, true}, {24, 2, false}, {2, 24, false}, {10, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(VRQ_TypeMatch(c.a, c.b), c.match) << c.a << " " << c.b;
}

TEST_F(LValueCheckTest, TruthValues) {
    VRQ_SetString(&L, &cell, "");
    EXPECT_FALSE(VRQ_AsBool(&cell)) << "the empty string";
    // Two bytes, NUL and x. The first byte alone would read as an empty string, so the recorded
    // length has to decide.
    VRQ_SetStringEx(&L, &cell, "\0x", 2);
    EXPECT_TRUE(VRQ_AsBool(&cell)) << "a leading NUL with a longer recorded length";
    cell.aux.len = 0;
    EXPECT_FALSE(VRQ_AsBool(&cell)) << "a leading NUL without a recorded length";
    // Restores the recorded length, two bytes plus the terminator, so the next setter finds the
    // cell as it was built.
    cell.aux.len = 3;
    VRQ_SetWString(&L, &cell, u"");
    EXPECT_FALSE(VRQ_AsBool(&cell));
    VRQ_SetWString(&L, &cell, u"w");
    EXPECT_TRUE(VRQ_AsBool(&cell));
    VRQ_SetBin(&L, &cell, "", 0);
    EXPECT_FALSE(VRQ_AsBool(&cell));
    VRQ_SetBin(&L, &cell, "b", 1);
    EXPECT_TRUE(VRQ_AsBool(&cell));

    // Truth is a comparison with zero, not a conversion to integer: 0.1 is true although it
    // truncates to 0, -0.0 equals zero and is false, and NaN is unequal to zero and so is true.
    struct Case {
        double d;
        bool truth;
    } doubles[] = {{0.0, false}, {-0.0, false}, {0.1, true}, {std::numeric_limits<double>::quiet_NaN(), true}};
    for (const Case& c : doubles) {
        VRQ_SetReal(&L, &cell, c.d);
        EXPECT_EQ(VRQ_AsBool(&cell), c.truth) << c.d;
    }
    // The low 32 bits of 2^40 are all zero, so a test that narrowed the value to int would wrongly
    // say false.
    VRQ_SetInt64(&L, &cell, int64_t{1} << 40);
    EXPECT_TRUE(VRQ_AsBool(&cell));
    VRQ_SetInt(&L, &cell, 0);
    EXPECT_FALSE(VRQ_AsBool(&cell));

    SetNewTable(&L, &cell);
    EXPECT_FALSE(VRQ_AsBool(&cell)) << "an empty table";
    // The call creates the key and leaves its value nil; truth depends on whether the table has
    // entries, not on what they hold.
    VRQ_HashSetSZString(&L, cell.value.h, "only nil");
    EXPECT_TRUE(VRQ_AsBool(&cell)) << "a key with a nil value counts";
    EXPECT_FALSE(VRQ_HashAsBool(nullptr));

    VRQ_SetStringIndex(&L, &cell, "");
    EXPECT_TRUE(VRQ_AsBool(&cell)) << "interned strings are true, even empty";
    VRQ_FreeObjectContent(&L, &cell);
    EXPECT_FALSE(VRQ_AsBool(&cell));
    // Tag forged for one check; it is set back to nil below so that TearDown meets an ordinary
    // cell.
    cell.tag = VT_NONE;
    EXPECT_FALSE(VRQ_AsBool(&cell));
    cell.tag = VT_NIL;
    EXPECT_FALSE(VRQ_AsBool(nullptr));

    // Two columns and no data rows. The header row exists even so, but does not make the matrix
    // true; resizing to three rows does.
    ASSERT_EQ(VRQ_CreateMatrix(&L, &cell, 2, 0, nullptr), 1);
    EXPECT_FALSE(VRQ_AsBool(&cell)) << "a matrix without data rows";
    ASSERT_EQ(VRQ_Matrix_Resize(&L, &cell, 3), 1);
    EXPECT_TRUE(VRQ_AsBool(&cell));
}

// A value is callable by its tag or, for a string, by being a non-empty name. The second half
// shows that a weak value is true only while its target lives.
TEST_F(LValueCheckTest, CallableAndWeakValues) {
    TObject c;
    for (uint8_t tag : {VT_FUNCTION, VT_SELF, VT_CFUNCTION}) {
        c.tag = tag;
        EXPECT_TRUE(VRQ_CallCheck(&c)) << int(tag);
    }
    c.tag = VT_NIL;
    VRQ_SetString(&L, &cell, "fn");
    EXPECT_TRUE(VRQ_CallCheck(&cell)) << "a function name";
    VRQ_SetString(&L, &cell, "");
    EXPECT_FALSE(VRQ_CallCheck(&cell));
    VRQ_SetInt(&L, &cell, 1);
    EXPECT_FALSE(VRQ_CallCheck(&cell));

    _TAnyMan* man = VRQ_NewAnyMan("thing", nullptr, nullptr, nullptr, nullptr, nullptr);
    TObject object, weak;
    VRQ_SetTypeAny(&L, &object, VRQ_NewAnyWithDataEx(&L, man, nullptr));
    ASSERT_TRUE(VRQ_MakeWeakObject(&L, &object, &weak));
    EXPECT_EQ(weak.tag, VT_WEAKANY);
    EXPECT_TRUE(VRQ_AsBool(&weak)) << "the target lives";
    // This cell was the target's only strong holder, so the target goes here while the weak cell
    // remains and must notice it. The weak cell still needs its own release.
    VRQ_FreeObjectContent(&L, &object);
    EXPECT_FALSE(VRQ_AsBool(&weak)) << "the target is gone";
    VRQ_FreeObjectContent(&L, &weak);
    // The type record is freed last, after the object and the weak cell that were built on it.
    VRQ_FreeAnyMan(man);
}

TEST_F(LValueCheckTest, NativeClassTestComparesTypeNames) {
    static int payload = 5;
    // A local array has its own address, so the later call with an equal literal cannot succeed by
    // comparing pointers and has to compare the text.
    char name[] = "TStringList";
    _TAnyMan* man = VRQ_NewAnyMan(name, nullptr, nullptr, nullptr, nullptr, nullptr);
    VRQ_SetTypeAny(&L, &cell, VRQ_NewAnyWithDataEx(&L, man, &payload));
    void* data = nullptr;
    EXPECT_NE(VRQ_isVRQClass(&cell, name, &data), 0) << "the same pointer";
    EXPECT_EQ(data, &payload);
    // Cleared so that the second match must fill it again and cannot pass on the old result.
    data = nullptr;
    EXPECT_NE(VRQ_isVRQClass(&cell, "TStringList", &data), 0) << "an equal text";
    EXPECT_EQ(data, &payload);
    EXPECT_EQ(VRQ_isVRQClass(&cell, "TIniFile", &data), 0);
    VRQ_FreeObjectContent(&L, &cell);
    VRQ_SetInt(&L, &cell, 1);
    EXPECT_EQ(VRQ_isVRQClass(&cell, "TStringList", &data), 0);
    VRQ_FreeAnyMan(man);
}

TEST_F(LValueCheckTest, GraphAndMatrixAccessors) {
    Hash *data = nullptr, *prop = nullptr;
    char* name = nullptr;
    uint32_t style = 0;
    EXPECT_EQ(VRQ_GetGraph(&cell, &data, &prop, &name, &style), 0);
    VRQ_EncodeGraph(&L, &cell, 7, "chart", nullptr, nullptr);
    ASSERT_EQ(VRQ_GetGraph(&cell, &data, &prop, &name, &style), 1);
    // The accessor hands out the record's own members, not copies. EXPECT_EQ on char pointers
    // compares addresses, so name has to be the very same buffer.
    auto* g = static_cast<TGraph*>(cell.value.p);
    EXPECT_EQ(data, g->data);
    EXPECT_EQ(prop, g->prop);
    EXPECT_EQ(name, g->name);
    EXPECT_EQ(style, 7u);
    // Each out pointer may be null when the caller only wants to know whether the cell is a graph.
    EXPECT_EQ(VRQ_GetGraph(&cell, nullptr, nullptr, nullptr, nullptr), 1);
    // Plain and group graphs keep different record types behind value.p, so each accessor must
    // refuse the other kind.
    EXPECT_EQ(VRQ_GetGraphGroup(&cell, &data, &prop), 0);
    VRQ_EncodeGroupGraph(&L, &cell, nullptr, nullptr);
    ASSERT_EQ(VRQ_GetGraphGroup(&cell, &data, &prop), 1);
    EXPECT_EQ(data, static_cast<TBIGGraph*>(cell.value.p)->data);

    uint32_t cols = 0;
    TObject* cells = nullptr;
    // A cell that is no matrix gives 0xFFFFFFFF, since 0 is a valid number of rows.
    EXPECT_EQ(VRQ_Matrix_GetSize(&L, &cell, &cols, &cells), 0xFFFFFFFFu);
    ASSERT_EQ(VRQ_CreateMatrix(&L, &cell, 3, 2, nullptr), 1);
    EXPECT_EQ(VRQ_Matrix_GetSize(&L, &cell, &cols, &cells), 2u);
    EXPECT_EQ(cols, 3u);
    EXPECT_EQ(cells, static_cast<TMatrix*>(cell.value.p)->cells);
    // Cells lie row by row with the header row first, so data row 1, column 2 of three columns is
    // cell (1 + 1) * 3 + 2 = 8.
    EXPECT_EQ(VRQ_Matrix_Get2(&L, &cell, 1, 2), cells + 2 * 3 + 2) << "the header row is skipped";
    EXPECT_EQ(VRQ_Matrix_Get2(&L, &cell, 0, 0), cells + 3);
    // One past the last row, one past the last column, and a negative value for each: all give
    // null instead of a neighbouring cell.
    for (auto [r, c] : {std::pair{2, 0}, {0, 3}, {-1, 0}, {0, -1}})
        EXPECT_EQ(VRQ_Matrix_Get2(&L, &cell, r, c), nullptr) << r << "," << c;
}

TEST(LValueRawMemory, ReadsAndWritesElementsUnaligned) {
    alignas(8) unsigned char buf[64] = {};
    unsigned char* p = buf + 1;  // deliberately misaligned
    // The second argument counts elements, not bytes. From p, the byte lands at 3, the word at 4
    // to 5, the int at 12 to 15, the int64 at 24 to 31 and the double at 40 to 47. Nothing
    // overlaps, so everything can be read back after the last write.
    VRQ_WriteByteToPtr(p, 3, 0xAB);
    VRQ_WriteWordToPtr(p, 2, 0xBEEF);
    VRQ_WriteIntToPtr(p, 3, 0xDEADBEEF);
    VRQ_WriteInt64ToPtr(p, 3, -42);
    VRQ_WriteINTPtrToPtr(p, 4, 1234);
    VRQ_WriteDoubleToPtr(p, 5, 2.5);
    EXPECT_EQ(VRQ_ReadByteFromPtr(p, 3), 0xAB);
    EXPECT_EQ(VRQ_ReadWordFromPtr(p, 2), 0xBEEF);
    EXPECT_EQ(VRQ_ReadIntFromPtr(p, 3), 0xDEADBEEFu);
    EXPECT_EQ(VRQ_ReadInt64FromPtr(p, 3), -42);
    EXPECT_EQ(VRQ_ReadINTPtrFromPtr(p, 4), 1234);
    EXPECT_EQ(VRQ_ReadDoubleFromPtr(p, 5), 2.5);

    TObject cells[3];
    EXPECT_EQ(VRQ_ReadTObjectFromPtr(cells, 2), &cells[2]);
    // Cells are 18 bytes apart with no padding, so the 8-byte payload of a cell in an array is
    // often unaligned.
    EXPECT_EQ(reinterpret_cast<char*>(VRQ_ReadTObjectFromPtr(cells, 1)) - reinterpret_cast<char*>(cells), 18);
}

// Stands in for a host: it answers the user id request with a string pointer carried in the
// integer result, and other requests with 0.
int64_t ReportUser(VRQ_State*, int code, void*, void*) {
    // Static, because the pointer is used after the callback has returned.
    static const char user[] = "alice";
    return code == VRQ_CB_USER_ID ? reinterpret_cast<intptr_t>(user) : 0;
}

// The original user id needs only a callback that answers, while the user name also needs a host
// context and otherwise stays "local".
TEST(LValueUser, LocalUnlessTheHostKnowsBetter) {
    VRQ_State s{};
    EXPECT_STREQ(VRQ_GetUserNameFromL(&s), "local");
    EXPECT_EQ(VRQ_GetOrigUserIDFromL(&s), nullptr);
    s.callback = ReportUser;
    EXPECT_STREQ(VRQ_GetOrigUserIDFromL(&s), "alice");
    EXPECT_STREQ(VRQ_GetUserNameFromL(&s), "local") << "no host context: a state of the runtime's own";
    // Only the address matters: a non-null host is enough.
    int host = 0;
    s.host = &host;
    EXPECT_STREQ(VRQ_GetUserNameFromL(&s), "alice");
}

}  // namespace
