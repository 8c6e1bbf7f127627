// Type changes, table items, key and field lists, and the detaching of
// shared values.
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/dyn_array.h"
#include "runtime/fixed_matrix.h"
#include "runtime/lgraph.h"
#include "runtime/lvalue_access.h"
#include "value_state_fixture.h"

namespace {

// Changes the type of cells, reads and writes table items through a cell, lists keys and fields,
// and detaches values that have more than one holder. Tests build their main value in the member
// cell, which is released after each test. The teardown then demands an empty table list, so a
// test must itself release a table it puts in any other cell. Listing calls hand back arrays of
// pointers to key cells; the tests read them while the tables are alive and free only the array.
class LValueItemsTest : public ValueStateTest {
protected:
    // The order matters: a table in cell is still linked into L.tables until its content is
    // released, so the check has to come after that and before the base class takes the state
    // down.
    void TearDown() override {
        VRQ_FreeObjectContent(&L, &cell);
        EXPECT_EQ(L.tables, nullptr) << "a table was left on the state's list";
        ValueStateTest::TearDown();
    }

    // The texts of listed key cells, space-separated.
    static std::string Keys(TObject** keys, uint64_t n) {
        std::string out;
        for (uint64_t i = 0; i < n; ++i) {
            if (!out.empty()) out += ' ';
            const TObject* k = keys[i];
            // Interned strings are copied by their stored length. Other keys are read as 64-bit
            // integers, so the key 1 << 40 prints as 1099511627776.
            out += k->tag == VT_LSTR ? std::string(k->value.ls->str, k->value.ls->len) : std::to_string(VRQ_AsInt64(k));
        }
        return out;
    }

    // Valid only while cell holds a table. It reads the pointer afresh on each call, so it follows
    // cell when a type change or SetNewTable puts another table there.
    Hash* T() { return cell.value.h; }

    TObject cell;
};

// ---- Type changes ----------------------------------------------------------------

TEST_F(LValueItemsTest, SetTypeConvertsNumbers) {
    // Being constexpr, it can be read inside the lambdas below without a capture. A capturing
    // lambda would not convert to the function pointer in Case.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. A double
    // that does not fit, or NaN, becomes the smallest integer of the target type. An int64
    // narrowed to int keeps its low 32 bits, so (1 << 40) + 5 leaves 5. Text is not parsed: "5"
    // turns into 0. Codes 1 and 134 both end in VT_DOUBLE.
    struct Case {
        const char* what;
        void (*make)(VRQ_State*, TObject*);
        int type;
        uint8_t tag;
        double value;
    } cases[] = {
        {"2.5 to int", [](VRQ_State* s, TObject* c) { VRQ_SetReal(s, c, 2.5); }, 0, VT_INT, 2},
        {"3.5 to int", [](VRQ_State* s, TObject* c) { VRQ_SetReal(s, c, 3.5); }, 0, VT_INT, 4},
        {"-2.5 to int64", [](VRQ_State* s, TObject* c) { VRQ_SetReal(s, c, -2.5); }, 20, VT_INT64, -2},
        {"1e300 to int", [](VRQ_State* s, TObject* c) { VRQ_SetReal(s, c, 1e300); }, 0, VT_INT, INT32_MIN},
        {"NaN to int64", [](VRQ_State* s, TObject* c) { VRQ_SetReal(s, c, kNaN); }, 20, VT_INT64,
         -9223372036854775808.0},
        {"double as double", [](VRQ_State* s, TObject* c) { VRQ_SetReal(s, c, 1.25); }, 134, VT_DOUBLE, 1.25},
        {"-1 to int64", [](VRQ_State* s, TObject* c) { VRQ_SetInt(s, c, -1); }, 20, VT_INT64, -1},
        {"int64 to int", [](VRQ_State* s, TObject* c) { VRQ_SetInt64(s, c, (int64_t{1} << 40) + 5); }, 0, VT_INT, 5},
        {"int to double", [](VRQ_State* s, TObject* c) { VRQ_SetInt(s, c, 7); }, 1, VT_DOUBLE, 7},
        {"int64 to double", [](VRQ_State* s, TObject* c) { VRQ_SetInt64(s, c, int64_t{1} << 40); }, 1, VT_DOUBLE,
         1099511627776.0},
        {"int as double", [](VRQ_State* s, TObject* c) { VRQ_SetInt(s, c, 3); }, 134, VT_DOUBLE, 3},
        {"int64 as double", [](VRQ_State* s, TObject* c) { VRQ_SetInt64(s, c, int64_t{1} << 40); }, 134, VT_DOUBLE,
         1099511627776.0},
        {"empty string as double", [](VRQ_State* s, TObject* c) { VRQ_SetString(s, c, ""); }, 134, VT_DOUBLE, 0},
        {"text to int", [](VRQ_State* s, TObject* c) { VRQ_SetString(s, c, "5"); }, 0, VT_INT, 0},
        {"text to int64", [](VRQ_State* s, TObject* c) { VRQ_SetString(s, c, "5"); }, 20, VT_INT64, 0},
    };
    for (const Case& c : cases) {
        // The same cell serves all rows, so a row starts from whatever the previous one left
        // there.
        c.make(&L, &cell);
        VRQ_SetType(&L, &cell, c.type);
        EXPECT_EQ(cell.tag, c.tag) << c.what;
        // Reading every result as a double lets one field serve all target types. The expected
        // values, 2^40 and -2^63 among them, are exact in a double, so plain equality is enough.
        EXPECT_EQ(VRQ_AsDouble(&cell), c.value) << c.what;
        EXPECT_EQ(cell.own, OWN_OWNED) << c.what;
    }
}

TEST_F(LValueItemsTest, SetTypeMakesEmptyContainers) {
    // Taken before the first allocation, so the byte counts below also prove that the previous
    // content was given back at each change.
    const int64_t base = L.memBytes;
    VRQ_SetString(&L, &cell, "old text");
    VRQ_SetType(&L, &cell, VT_STRING);
    EXPECT_EQ(VRQ_StringLen(&cell), 8) << "the same tag changes nothing";

    VRQ_SetType(&L, &cell, VT_WSTRING);
    EXPECT_EQ(cell.tag, VT_WSTRING);
    EXPECT_EQ(VRQ_WStringLen(&cell), 0);
    // An empty wide string still owns its terminator, one char16_t of 2 bytes. The narrow one
    // below owns 1 byte, and an empty binary has a null block and costs nothing.
    EXPECT_EQ(L.memBytes, base + 2);
    VRQ_SetType(&L, &cell, VT_STRING);
    EXPECT_EQ(VRQ_StringLen(&cell), 0);
    EXPECT_EQ(L.memBytes, base + 1);
    VRQ_SetType(&L, &cell, VT_BINARY);
    EXPECT_EQ(cell.tag, VT_BINARY);
    EXPECT_EQ(Copied(cell.value.p), nullptr);
    EXPECT_EQ(L.memBytes, base);

    VRQ_SetType(&L, &cell, VT_TABLE);
    ASSERT_EQ(cell.tag, VT_TABLE);
    EXPECT_EQ(T()->size, 4u);
    VRQ_SetType(&L, &cell, VT_GRAPH);
    ASSERT_EQ(cell.tag, VT_GRAPH);
    EXPECT_NE(static_cast<TGraph*>(cell.value.p)->data, nullptr);
    VRQ_SetType(&L, &cell, VT_GRAPHGROUP);
    ASSERT_EQ(cell.tag, VT_GRAPHGROUP);
    EXPECT_NE(static_cast<TBIGGraph*>(cell.value.p)->prop, nullptr);
    VRQ_SetType(&L, &cell, VT_LSTR);
    ASSERT_EQ(cell.tag, VT_LSTR);
    // The new value is the interned string of a single space, not an empty one. Comparing pointers
    // works because interning the same text again yields the same object.
    EXPECT_EQ(Copied(cell.value.ls), VRQ_SNew(&L, " "));
    VRQ_SetType(&L, &cell, 3);
    EXPECT_EQ(cell.tag, 3);
    VRQ_SetType(&L, &cell, VT_NIL);
    EXPECT_EQ(cell.tag, VT_NIL);
}

TEST_F(LValueItemsTest, SetTypeToTableDetachesASharedTable) {
    SetNewTable(&L, &cell);
    SetInt(VRQ_HashSetInt(&L, T(), 1), 10);
    Hash* shared = T();
    TObject other;
    // A raw copy of the bytes makes both cells owners of one table without counting the second.
    // The reference must be added by hand, or releasing both cells would free the table twice.
    std::memcpy(static_cast<void*>(&other), &cell, sizeof cell);
    VRQ_HashAddRef(shared);  // two holders now

    VRQ_SetType(&L, &other, VT_TABLE);
    EXPECT_NE(Copied(other.value.h), shared);
    // The count holds the holders beyond the first, so 0 means that cell alone still has the
    // table. The other cell moved to its own copy, which kept the entry 1 -> 10.
    EXPECT_EQ(shared->refs, 0);
    EXPECT_EQ(VRQ_AsInt(VRQ_HashGetInt(other.value.h, 1)), 10);
    VRQ_FreeObjectContent(&L, &other);
}

TEST_F(LValueItemsTest, EncodeGraphCopiesTablesAndCutsTheName) {
    TObject data;
    SetNewTable(&L, &data);
    VRQ_SetString(&L, VRQ_HashSetSZString(&L, data.value.h, "k"), "v");
    // Eight characters longer than the 32 bytes of the name field, so the cut must show.
    const std::string longName(40, 'n');
    VRQ_EncodeGraph(&L, &cell, 3, longName.c_str(), data.value.h, nullptr);
    ASSERT_EQ(cell.tag, VT_GRAPH);
    auto* g = static_cast<TGraph*>(cell.value.p);
    // A name that fills the field has no terminator, so it has to be read with an explicit length.
    // A shorter one, such as "short" below, is terminated and can be read as a C string.
    EXPECT_EQ(std::string(g->name, 32), longName.substr(0, 32)) << "32 bytes, no terminator";
    EXPECT_EQ(g->style, 3u);
    TObject* v = VRQ_HashGetSZString(&L, g->data, "k");
    EXPECT_EQ(std::string(VRQ_AsString(v)), "v");
    EXPECT_NE(VRQ_AsString(v), VRQ_AsString(VRQ_HashGetSZString(&L, data.value.h, "k"))) << "a copy";
    // A null table argument yields an empty table in the graph, not a null pointer.
    EXPECT_EQ(g->prop->count, 0u);

    VRQ_EncodeGraph(&L, &cell, 4, "short", nullptr, nullptr);
    // The pointer must be fetched again, because the second call puts a new graph in cell and the
    // old g no longer belongs to it.
    g = static_cast<TGraph*>(cell.value.p);
    EXPECT_STREQ(g->name, "short");
    EXPECT_EQ(g->data->count, 0u) << "a new empty graph each time";

    // Here the filled table is passed last and lands in prop, hence the count of 1.
    VRQ_EncodeGroupGraph(&L, &cell, nullptr, data.value.h);
    ASSERT_EQ(cell.tag, VT_GRAPHGROUP);
    EXPECT_EQ(static_cast<TBIGGraph*>(cell.value.p)->prop->count, 1u);
    // Encoding copied the table, so data still owns the original and the test has to release it.
    VRQ_FreeObjectContent(&L, &data);
}

// ---- Items -------------------------------------------------------------------------------

TEST_F(LValueItemsTest, ItemsAreReachedThroughTheCell) {
    // On a cell that is no table, setting an item neither converts the cell nor fails loudly: it
    // returns null, and the size query returns 0. Callers must check before writing to the slot.
    EXPECT_EQ(VRQ_HashSetItemInt(&L, &cell, 1), nullptr) << "not a table";
    EXPECT_EQ(VRQ_HashGetItemSZString(&L, &cell, "a"), nullptr);
    EXPECT_EQ(VRQ_HashGetItemSize(&L, &cell, nullptr, nullptr), 0);

    SetNewTable(&L, &cell);
    VRQ_SetInt(&L, VRQ_HashSetItemInt(&L, &cell, 1), 11);
    VRQ_SetInt(&L, VRQ_HashSetItemSZString(&L, &cell, "name"), 12);
    // Only the first three characters form the key, so "abcdef" is stored as "abc". The lookups
    // below find it both as the whole text "abc" and as "abcx" cut to 3.
    VRQ_SetInt(&L, VRQ_HashSetItemSZStringEx(&L, &cell, "abcdef", 3), 13);
    // A length of -1 has the text measured up to its terminator, and the lookup with the explicit
    // length 4 finds the same entry.
    VRQ_SetInt(&L, VRQ_HashSetItemWStringEx(&L, &cell, u"wide", -1), 14);
    TObject key;
    VRQ_SetInt64(&L, &key, int64_t{1} << 40);
    VRQ_SetInt(&L, VRQ_HashSetItem(&L, &cell, &key), 15);

    EXPECT_EQ(VRQ_AsInt(VRQ_HashGetItemInt(&L, &cell, 1)), 11);
    EXPECT_EQ(VRQ_AsInt(VRQ_HashGetItemSZString(&L, &cell, "name")), 12);
    EXPECT_EQ(VRQ_AsInt(VRQ_HashGetItemSZString(&L, &cell, "abc")), 13);
    EXPECT_EQ(VRQ_AsInt(VRQ_HashGetItemSZStringEx(&L, &cell, "abcx", 3)), 13);
    EXPECT_EQ(VRQ_AsInt(VRQ_HashGetItemWStringEx(&L, &cell, u"wide", 4)), 14);
    EXPECT_EQ(VRQ_AsInt(VRQ_HashGetItem(&L, &cell, &key)), 15);
    // A missing key in a real table gives the shared nil object and not null, unlike the lookup on
    // a non-table above. The two cases can be told apart by that.
    EXPECT_EQ(VRQ_HashGetItemInt(&L, &cell, 2), VRQ_GetGlobalNilObj());

    uint32_t ints = 0, strs = 0;
    ASSERT_EQ(VRQ_HashGetItemSize(&L, &cell, &ints, &strs), 1);
    // The integer keys are 1 and 1 << 40. The three string keys are "name", "abc" and the wide
    // one, which counts as a string key like the others.
    EXPECT_EQ(ints, 2u);
    EXPECT_EQ(strs, 3u);
    ASSERT_EQ(VRQ_HashGetItemMaxSize(&L, &cell, &ints, nullptr), 1);
    EXPECT_EQ(VRQ_HashGetStringIndexCount(T()), 3u);
    EXPECT_EQ(VRQ_HashGetStringIndexCount(nullptr), 0u);
}

TEST_F(LValueItemsTest, SubItemsListKeysSorted) {
    SetNewTable(&L, &cell);
    for (int k : {5, 1, 3}) VRQ_HashSetInt(&L, T(), k);
    VRQ_HashSetSZString(&L, T(), "s");
    VRQ_HashSetInt64(&L, T(), int64_t{1} << 40);
    VRQ_HashSetInt64(&L, T(), -(int64_t{1} << 40));

    uint32_t intCount = 0, strCount = 0;
    // Null arrays make this a pure count. The numbers it returns size the buffers for the second
    // call, which fills them.
    ASSERT_EQ(VRQ_HashGetSubItems(&L, &cell, nullptr, nullptr, nullptr, &intCount, &strCount), 1);
    EXPECT_EQ(intCount, 3u) << "int32 keys only";
    EXPECT_EQ(strCount, 1u);
    std::vector<int> ints(intCount);
    const char* strs[1] = {};
    uint32_t lens[1] = {};
    VRQ_HashGetSubItems(&L, &cell, ints.data(), strs, lens, &intCount, &strCount);
    EXPECT_EQ(ints, (std::vector<int>{1, 3, 5}));
    EXPECT_STREQ(strs[0], "s");
    EXPECT_EQ(lens[0], 1u);

    // The 64-bit listing also returns the two keys that do not fit in 32 bits, so it needs room
    // for five. The order is by signed value, with the negative key first.
    std::vector<int64_t> wide(5);
    VRQ_HashGetSubItems64(&L, &cell, wide.data(), nullptr, nullptr, &intCount, nullptr);
    EXPECT_EQ(intCount, 5u);
    EXPECT_EQ(wide, (std::vector<int64_t>{-(int64_t{1} << 40), 1, 3, 5, int64_t{1} << 40}));
    TObject text;
    VRQ_SetString(&L, &text, "x");
    EXPECT_EQ(VRQ_HashGetSubItems64(&L, &text, nullptr, nullptr, nullptr, &intCount, nullptr), 0);
    VRQ_FreeObjectContent(&L, &text);
}

TEST_F(LValueItemsTest, SequenceArraysAndIntegerKeyStatistics) {
    // The result is the number of entries if the keys are exactly 0 to n - 1, in whatever order
    // they were inserted: {2, 0, 1} gives 3. A start at 1, a gap or a string key gives 0. An empty
    // table gives 0 as well, so the result alone does not tell it from a table that is no
    // sequence.
    struct Case {
        std::vector<int64_t> keys;
        bool withString;
        int64_t sequence;
    } cases[] = {
        {{0, 1, 2}, false, 3}, {{2, 0, 1}, false, 3}, {{1, 2, 3}, false, 0},
        {{0, 1, 2}, true, 0},  {{}, false, 0},         {{0, int64_t{1} << 40}, false, 0},
    };
    for (const Case& c : cases) {
        SetNewTable(&L, &cell);
        for (int64_t k : c.keys) VRQ_HashSetInt64(&L, T(), k);
        if (c.withString) VRQ_HashSetSZString(&L, T(), "s");
        EXPECT_EQ(VRQ_IsSequenceArray(&L, &cell), c.sequence) << c.keys.size();
        // Released in each round because SetNewTable fills the same cell again in the next one.
        VRQ_FreeObjectContent(&L, &cell);
    }

    SetNewTable(&L, &cell);
    // The tables sit under 2, -3, 1 << 40 and "str", with a plain integer under 7. The last
    // argument of the query filters by the tag of the value, so VT_TABLE counts three integer keys
    // and -1 counts all four.
    SetNewTable(&L, VRQ_HashSetInt(&L, T(), 2));
    SetNewTable(&L, VRQ_HashSetInt(&L, T(), -3));
    SetNewTable(&L, VRQ_HashSetInt64(&L, T(), int64_t{1} << 40));
    VRQ_SetInt(&L, VRQ_HashSetInt(&L, T(), 7), 1);
    SetNewTable(&L, VRQ_HashSetSZString(&L, T(), "str"));
    int64_t lo = 0, hi = 0;
    EXPECT_EQ(VRQ_HashGetIntIndex64(T(), &lo, &hi, VT_TABLE), 3u) << "string keys do not count";
    EXPECT_EQ(lo, -3);
    EXPECT_EQ(hi, int64_t{1} << 40);
    EXPECT_EQ(VRQ_HashGetIntIndex64(T(), &lo, &hi, -1), 4u);
    EXPECT_EQ(VRQ_HashGetIntIndex64(T(), &lo, &hi, VT_INT), 1u);
    EXPECT_EQ(lo, 7);
    EXPECT_EQ(VRQ_HashGetIntIndex64(T(), &lo, &hi, VT_DOUBLE), 0u);
    // Without a match the bounds keep their starting values, so lo ends up above hi. Callers
    // should look at the count before they use the range.
    EXPECT_EQ(lo, INT64_MAX);
    EXPECT_EQ(hi, INT64_MIN);
    int lo32 = 0, hi32 = 0;
    EXPECT_EQ(VRQ_HashGetIntIndex(T(), &lo32, &hi32, VT_TABLE), 3u);
    EXPECT_EQ(lo32, -3);
    // The largest matching key is 1 << 40, whose low 32 bits are 0. The narrow form can therefore
    // report a maximum below an existing key, here 2.
    EXPECT_EQ(hi32, 0) << "narrowed to the low 32 bits";
    EXPECT_EQ(VRQ_HashGetIntIndex64(nullptr, &lo, &hi, -1), 0u);
}

// ---- Key and field lists ---------------------------------------------------------------

TEST_F(LValueItemsTest, KeyListsGiveStringsThenSortedIntegers) {
    SetNewTable(&L, &cell);
    VRQ_HashSetSZString(&L, T(), "b");
    VRQ_HashSetInt(&L, T(), 30);
    VRQ_HashSetSZString(&L, T(), "a");
    VRQ_HashSetInt(&L, T(), 4);
    VRQ_HashSetInt64(&L, T(), int64_t{1} << 40);

    TObject** keys = nullptr;
    uint64_t n = 0;
    // String keys come in the order of insertion and integers in ascending order. The last
    // argument decides whether a table with integer keys alone lists them.
    VRQ_GetIndexes(&L, &cell, &keys, &n, false);
    EXPECT_EQ(Keys(keys, n), "b a 4 30 1099511627776") << "integers follow when there was a string key";
    EXPECT_EQ(VRQ_NodeFromKey(keys[0])->key.tag, VT_LSTR) << "pointers into the table";
    // Only the array of pointers is the caller's. The key cells belong to the table and go away
    // with it.
    VRQ_Free(keys);

    TObject numbers;
    SetNewTable(&L, &numbers);
    for (int k : {9, -1, 5}) VRQ_HashSetInt(&L, numbers.value.h, k);
    VRQ_GetIndexes(&L, &numbers, &keys, &n, false);
    // With the flag false and no string key the list is empty, while the same table lists all
    // three keys once the flag is true.
    EXPECT_EQ(n, 0u);
    VRQ_Free(keys);
    VRQ_HashGetIndexes(&L, numbers.value.h, &keys, &n, true);
    EXPECT_EQ(Keys(keys, n), "-1 5 9");
    VRQ_Free(keys);
    VRQ_FreeObjectContent(&L, &numbers);

    n = 77;
    TObject text;
    // The outputs are left untouched, so keys still holds the pointer that was freed above and
    // must not be freed again.
    VRQ_GetIndexes(&L, &text, &keys, &n, true);
    EXPECT_EQ(n, 77u) << "not a table: nothing happens";
}

TEST_F(LValueItemsTest, FieldListsGatherTheKeysOfRows) {
    // {"r1": {"x", "y"}, "r2": {"z", 5}, 0: {"w"}, "scalar": 1}
    SetNewTable(&L, &cell);
    // Each row is filled through its slot before the next key goes into the outer table, so the
    // test does not depend on slots staying in place across insertions.
    TObject* r1 = VRQ_HashSetSZString(&L, T(), "r1");
    SetNewTable(&L, r1);
    VRQ_HashSetSZString(&L, r1->value.h, "x");
    VRQ_HashSetSZString(&L, r1->value.h, "y");
    TObject* r2 = VRQ_HashSetSZString(&L, T(), "r2");
    SetNewTable(&L, r2);
    VRQ_HashSetSZString(&L, r2->value.h, "z");
    VRQ_HashSetInt(&L, r2->value.h, 5);
    TObject* r0 = VRQ_HashSetInt(&L, T(), 0);
    SetNewTable(&L, r0);
    VRQ_HashSetSZString(&L, r0->value.h, "w");
    VRQ_SetInt(&L, VRQ_HashSetSZString(&L, T(), "scalar"), 1);

    TObject fields;
    TObject** keys = nullptr;
    uint64_t n = 0;
    // The first flag asks for integer fields even where no string field exists; the second asks
    // for all rows and not just the first. The rows give x and y, then z, then w from the row
    // under 0, followed by the integer 5. The value under "scalar" is no table and adds nothing.
    EXPECT_EQ(VRQ_HashGetFields(&L, T(), &fields, &keys, &n, false, true), 4u + 1u);
    EXPECT_EQ(Keys(keys, n), "x y z w 5");
    EXPECT_EQ(fields.tag, VT_TABLE);
    VRQ_Free(keys);
    VRQ_FreeObjectContent(&L, &fields);

    VRQ_GetFields(&L, &cell, &fields, &keys, &n, false, false);
    EXPECT_EQ(Keys(keys, n), "x y") << "only the first row";
    VRQ_Free(keys);
    // The call hands over two results: the pointer array, freed on its own, and a table in fields,
    // released like any other cell.
    VRQ_FreeObjectContent(&L, &fields);

    // Rows without string keys list nothing unless integers are asked for.
    TObject grid;
    SetNewTable(&L, &grid);
    TObject* row = VRQ_HashSetInt(&L, grid.value.h, 0);
    SetNewTable(&L, row);
    VRQ_HashSetInt(&L, row->value.h, 2);
    VRQ_HashSetInt(&L, row->value.h, 1);
    EXPECT_EQ(VRQ_HashGetFields(&L, grid.value.h, &fields, &keys, &n, false, true), 0u);
    EXPECT_EQ(n, 0u);
    // The row was filled with 2 before 1, and the fields still come out in ascending order.
    EXPECT_EQ(VRQ_HashGetFields(&L, grid.value.h, &fields, &keys, &n, true, true), 2u);
    EXPECT_EQ(Keys(keys, n), "1 2");
    VRQ_Free(keys);
    VRQ_FreeObjectContent(&L, &fields);

    DynArray<TObject*> list, tableKeys;
    *list++ = nullptr;  // appended after what is there
    EXPECT_EQ(GetHashFields(&L, T(), list, fields, false, true), 5u);
    // The null entry put in beforehand plus the five fields. The keys are compared from the second
    // element on, because Keys would follow the null pointer.
    ASSERT_EQ(list.Count(), 6u);
    EXPECT_EQ(Keys(list.Items() + 1, 5), "x y z w 5");
    VRQ_FreeObjectContent(&L, &fields);

    DynArray<TObject*> fieldList;
    TObject keysObj;
    // One call lists the outer keys and the fields of the rows, and fills a holder cell for each
    // list. Both cells have to be released separately from the grid.
    GetIndexFields(&L, grid.value.h, tableKeys, fieldList, &keysObj, &fields, true);
    EXPECT_EQ(Keys(tableKeys.Items(), tableKeys.Count()), "0");
    EXPECT_EQ(Keys(fieldList.Items(), fieldList.Count()), "1 2");
    VRQ_FreeObjectContent(&L, &keysObj);
    VRQ_FreeObjectContent(&L, &fields);
    VRQ_FreeObjectContent(&L, &grid);
}

// ---- Detaching ------------------------------------------------------------------------------

TEST_F(LValueItemsTest, SharedTablesAreCopiedBeforeAChange) {
    SetNewTable(&L, &cell);
    VRQ_SetString(&L, VRQ_HashSetSZString(&L, T(), "k"), "value");
    // The return value tells whether a copy was made: 0 with a single holder, 1 below where the
    // table is shared.
    EXPECT_EQ(VRQ_HashToVariable(&L, &cell), 0) << "one holder: nothing to do";

    Hash* shared = T();
    TObject holder;
    // As before, the raw copy needs a reference added by hand to count as a second holder.
    std::memcpy(static_cast<void*>(&holder), &cell, sizeof cell);
    VRQ_HashAddRef(shared);
    ASSERT_EQ(VRQ_StaticToVariable(&L, &holder), 1);
    EXPECT_NE(Copied(holder.value.h), shared);
    EXPECT_EQ(shared->refs, 0);
    TObject* copied = VRQ_HashGetSZString(&L, holder.value.h, "k");
    // The text in the copy has its own storage, so a change to one table's strings cannot show in
    // the other.
    EXPECT_NE(VRQ_AsString(copied), VRQ_AsString(VRQ_HashGetSZString(&L, shared, "k"))) << "values are copied";
    VRQ_FreeObjectContent(&L, &holder);

    VRQ_State other{};
    VRQ_SInit(&other);
    TObject foreign;
    VRQ_ForceTable(&other, &foreign, 4);
    // The extra reference makes the table look shared, so the 0 below can only come from its
    // belonging to another state.
    VRQ_HashAddRef(foreign.value.h);
    EXPECT_EQ(VRQ_HashToVariable(&L, &foreign), 0) << "a table of another state stays";
    // Undoes the added reference, so that the release on the next line is the last one and frees
    // the table.
    VRQ_HashDecRef(foreign.value.h);
    VRQ_FreeObjectContent(&other, &foreign);
    // The fixture's teardown knows only L. The second state is cleaned up by hand, with the
    // collection run before its strings are freed.
    VRQ_GCCollect(&other, 0);
    VRQ_SFreeAll(&other);
}

TEST_F(LValueItemsTest, TypedArrayViewsAndSharedArraysAreCopied) {
    uint64_t dims[] = {2, 3};
    TFixedMatrix* fm = VRQ_CreateFixedMatrixObj(&L, &cell, 2, dims, FM_INT);
    ASSERT_NE(fm, nullptr);
    int32_t v = 42;
    // The buffer is addressed in bytes: an offset of 4 is element 1 of the int32 data.
    // VRQ_FMGetInt below takes the same byte offset.
    std::memcpy(VRQ_FMGetBuffer(fm) + 4, &v, sizeof v);
    EXPECT_EQ(VRQ_FixedMatrixToVariable(&L, &cell), 0) << "a private root stays";

    uint64_t flat[] = {6};
    TObject view;
    // The 2 by 3 array is seen as one row of 6 elements. The view holds a reference to its parent,
    // so the parent has to outlive it until the view is detached.
    VRQ_SetFM(&L, &view, VRQ_FMReshape(&L, fm, flat, 1));
    ASSERT_EQ(view.tag, VT_FMARRAY);
    ASSERT_EQ(VRQ_StaticToVariable(&L, &view), 1);
    auto* copy = static_cast<TFixedMatrix*>(view.value.p);
    EXPECT_EQ(copy->parent, nullptr) << "a root of its own";
    // A buffer of its own is what makes the copy safe to change; the value 42 shows that the
    // content came along.
    EXPECT_NE(VRQ_FMGetBuffer(copy), VRQ_FMGetBuffer(fm));
    EXPECT_EQ(VRQ_FMGetInt(copy, 4), 42);
    EXPECT_EQ(fm->refs, 0u) << "the view's hold on its parent was released";

    // Sharing the root itself is the other case that calls for a copy. The count goes up by hand
    // to match the raw copy of the cell below.
    ++fm->refs;  // another holder shares the root
    TObject holder;
    std::memcpy(static_cast<void*>(&holder), &cell, sizeof cell);
    ASSERT_EQ(VRQ_FixedMatrixToVariable(&L, &holder), 1);
    EXPECT_NE(Copied(holder.value.p), fm);
    EXPECT_EQ(fm->refs, 0u);
    VRQ_FreeObjectContent(&L, &holder);
    VRQ_FreeObjectContent(&L, &view);
}

}  // namespace
