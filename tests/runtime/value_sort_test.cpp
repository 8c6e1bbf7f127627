/*
 * Checks the value order from the bottom up: text read as numbers, string and cell comparison,
 * then the sorts of tables, matrices and typed arrays built on it. Small cases spell out the
 * expected order, and larger random ones compare the result with a stable merge sort run on
 * positions. Most sorts work in place on the fixture's cell, so a later check in the same test may
 * start from the order an earlier sort left.
 */
#include "runtime/value_sort.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/fixed_matrix.h"
#include "runtime/lmatrix.h"
#include "runtime/stable_merge_sort.h"
#include "tests/runtime/table_cells.h"

namespace {

// NaN is unequal even to itself, so the tests look for it with std::isnan or in printed text, not
// with EXPECT_EQ.
constexpr double kSortNaN = std::numeric_limits<double>::quiet_NaN();

class ValueSortTest : public ValueStateTest {
protected:
    void TearDown() override {
        // The cell's content is counted in L, so it goes before the base TearDown checks that the
        // counter is back at zero.
        VRQ_FreeObjectContent(&L, &cell);
        L.callback = nullptr;
        ValueStateTest::TearDown();
    }
    TObject cell;
};

// ---- Text as a number and string comparison -------------------------------

struct StrValueCase {
    const char* text;
    double value;
    // The expected codes are 0 for a text that is a number to its end, or empty; -1 for a
    // percentage, whose value is divided by 100; 2 for a number with other characters after it;
    // and 1 for no number at all. "7%x" also gives 1, yet its value is 7, undivided.
    int32_t status;
};

TEST(GetStrValue, StatusTellsHowMuchWasANumber) {
    const StrValueCase cases[] = {
        {"5%", 0.05, -1}, {"12ab", 12, 2}, {"abc", 0, 1}, {"", 0, 0},
        {"-3.25", -3.25, 0}, {"1e3", 1000, 0}, {"7%x", 7, 1}, {"%", 0, 1},
    };
    for (const auto& c : cases) {
        // 99 is none of the expected codes, so a status left unset would show up.
        int32_t status = 99;
        EXPECT_DOUBLE_EQ(VRQ_GetStrValue(c.text, status), c.value) << c.text;
        EXPECT_EQ(status, c.status) << c.text;
    }
}

TEST(CompStr, NumbersOnlyWhenBothTextsAreWholeNumbers) {
    struct Case {
        const char* a;
        const char* b;
        bool numeric;
        int result;
        // The flag is passed by reference and works both ways: it asks for a numeric comparison
        // and reports whether one took place. "10" against "9x" goes in true and comes back false,
        // and the result is then the byte order, where '1' precedes '9'.
        bool numericAfter;
    };
    const Case cases[] = {
        {"10", "9", true, 1, true},     // as numbers
        {"10", "9", false, -1, false},  // as bytes
        {"10", "9x", true, -1, false},  // "9x" is no number: bytes, flag cleared
        {"50%", "0.4", true, 1, true},  // 0.5 > 0.4
        {"1.0", "1", true, 0, true},
        {"ab", "abc", false, -1, false},  // shorter first
        {"abd", "abc", false, 1, false},
        {"", "", false, 0, false},
    };
    for (const auto& c : cases) {
        // A copy is passed because the call may clear the flag, and the cases are const.
        bool numeric = c.numeric;
        EXPECT_EQ(VRQ_CompStr(c.a, static_cast<int32_t>(strlen(c.a)), c.b, static_cast<int32_t>(strlen(c.b)), numeric),
                  c.result)
            << c.a << " vs " << c.b;
        EXPECT_EQ(numeric, c.numericAfter) << c.a << " vs " << c.b;
    }
    // Only the given bytes are read, with or without a NUL after them.
    bool numeric = true;
    // Read as the numbers 12 and 9 this gives 1, while as bytes '1' precedes '9' and would give
    // -1.
    EXPECT_EQ(VRQ_CompStr("12345", 2, "9", 1, numeric), 1);
    EXPECT_TRUE(numeric);
}

// ---- Value comparison ------------------------------------------------------

TEST_F(ValueSortTest, CompObjAndLessFollowKindsNumbersAndFlags) {
    // nil and nil2 stay unset. They are two cells so that comparing nil with nil can be told apart
    // from comparing a cell with itself.
    TObject nil, nil2, one, two64, nan, text, other, table;
    SetInt(&one, 1);
    VRQ_SetInt64(&L, &two64, 2);
    VRQ_SetReal(&L, &nan, kSortNaN);
    SetText(&L, &text, "a");
    SetText(&L, &other, "b");
    MakeArray(&L, &table, {1, 2});
    struct Case {
        const TObject* a;
        const TObject* b;
        bool nilFirst;
        bool byTag;
        // Besides -1, 0 and 1 the result may be 3, for two cells that the given flags do not
        // order. Nil against nil2 gives 3 with both flags clear, and 0 once either is set.
        int comp;
        // VRQ_CompObjLess takes neither flag, so this column does not depend on them. It still
        // decides where comp is 3: an int comes before a text because its tag is lower.
        bool less;
    };
    const Case cases[] = {
        {&one, &two64, false, false, -1, true},  // int32 with int64 by value
        {&two64, &one, false, false, 1, false},
        {&one, &nan, false, false, 1, false},  // NaN before every number
        {&nan, &one, false, false, -1, true},
        {&nan, &nan, false, false, 0, false},
        {&text, &other, false, false, -1, true},
        {&nil, &nil, false, false, 0, false},  // the same cell
        {&nil, &nil2, true, false, 0, false},
        {&nil, &nil2, false, false, 3, false},
        {&nil, &nil2, false, true, 0, false},
        {&nil, &one, true, false, -1, true},  // nil sorts first
        {&one, &nil, true, false, 1, false},
        {&nil, &one, false, false, 3, true},
        {&one, &text, false, false, 3, true},  // different kinds: by tag (0 < 2)
        {&one, &text, false, true, -1, true},
        {&table, &text, false, true, 1, false},
        {&table, &table, false, false, 0, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Starts false for each case because both calls take it by reference.
        bool numeric = false;
        EXPECT_EQ(VRQ_CompObj(c.a, c.b, numeric, c.nilFirst, c.byTag), c.comp) << "case " << i;
        EXPECT_EQ(VRQ_CompObjLess(c.a, c.b, numeric), c.less) << "case " << i;
    }
    VRQ_FreeObjectContent(&L, &text);
    VRQ_FreeObjectContent(&L, &other);
    VRQ_FreeObjectContent(&L, &table);
}

TEST_F(ValueSortTest, KeyOrderAndCompleteArrays) {
    MakeTable(&L, &cell, {{1, "x"}, {5, "y"}});
    DynArray<TObject*> keys;
    GetHashKeys(&L, cell.value.h, keys, nullptr, false);
    EXPECT_EQ(keys.Count(), 0u);  // integer keys only, withInts clear

    MakeTable(&L, &cell, {{std::string("k"), 0}, {5, "y"}, {1, "x"}, {I64{int64_t{1} << 40}, 1}, {-3, 2}});
    DynArray<TObject*> all;
    // The flag is still false, but with a string key in the table the integer keys are delivered
    // too: the string key first, then int32 and int64 keys together in ascending order.
    GetHashKeys(&L, cell.value.h, all, nullptr, false);
    std::vector<std::string> shown;
    for (uint64_t i = 0; i < all.Count(); ++i) shown.push_back(KeyText(VRQ_NodeFromKey(all[i])));
    EXPECT_EQ(shown, (std::vector<std::string>{"k", "-3", "1", "5", std::to_string(int64_t{1} << 40)}));

    struct Case {
        std::vector<std::pair<Key, Val>> entries;
        // 0xFFFFFFFF accepts values of mixed kinds, as in {3 values: int, text, double}. Tag 0,
        // that of an int, demands that the values be ints, so {1, "x"} fails.
        uint32_t tag;
        // Complete means that the keys are exactly 0 to n-1. An empty table, a start at 1, a gap
        // and an extra string key each make it false.
        bool complete;
    };
    const Case cases[] = {
        {{}, 0xFFFFFFFFu, false},
        {{{1, 1}, {2, 2}}, 0xFFFFFFFFu, false},
        {{{0, 1}, {1, 1}, {std::string("a"), 1}}, 0xFFFFFFFFu, false},
        {{{0, 1}, {1, "x"}, {2, 2.5}}, 0xFFFFFFFFu, true},
        {{{0, 1}, {1, "x"}}, 0, false},
        {{{0, 1}, {1, 2}}, 0, true},
        {{{0, 1}, {2, 2}}, 0xFFFFFFFFu, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        MakeTable(&L, &cell, cases[i].entries);
        EXPECT_EQ(VRQ_ArrayCompleteCheck(cell.value.h, cases[i].tag), cases[i].complete) << "case " << i;
    }
}

// ---- Sorting tables ----------------------------------------------------------

TEST_F(ValueSortTest, TableValuesSortByKindThenValue) {
    struct Case {
        std::vector<Val> values;
        bool numeric;
        bool ascending;
        const char* sorted;
    };
    // Kind is compared before value, so numbers precede texts and nil precedes both; int and
    // double count as one kind, which puts 1.5 before 3. With numeric set, "9" precedes "10", but
    // "9x" is not a number, so that pair falls back to bytes and "10" comes first.
    const Case cases[] = {
        {{3, "b", 1.5, "a"}, false, true, "{0:1.5,1:3,2:'a',3:'b'}"},
        {{3, "b", 1.5, "a"}, false, false, "{0:'b',1:'a',2:3,3:1.5}"},
        {{3, Nil{}, "a"}, false, true, "{0:nil,1:3,2:'a'}"},
        {{"10", "9"}, true, true, "{0:'9',1:'10'}"},
        {{"10", "9"}, false, true, "{0:'10',1:'9'}"},
        {{"9x", "10"}, true, true, "{0:'10',1:'9x'}"},
        {{kSortNaN, 2, 1}, false, true, "{0:nan,1:1,2:2}"},
    };
    for (const auto& c : cases) {
        // Value i is stored under key i. The sort then hands the values out to the same keys, so
        // the printed keys still run 0, 1, 2.
        MakeArray(&L, &cell, c.values);
        EXPECT_TRUE(VRQ_QuickSortArray(&L, &cell, c.numeric, c.ascending));
        EXPECT_EQ(Show(&cell), c.sorted);
    }
}

TEST_F(ValueSortTest, EqualRowsKeepTheirOrderAscendingAndSwapDescending) {
    SetNewTable(&L, &cell);
    // The index becomes the row's id, so the two rows priced 5 can be told apart as 0 and 2.
    const int prices[] = {5, 3, 5, 1};
    for (int i = 0; i < 4; ++i) {
        TObject* row = VRQ_HashSetInt(&L, cell.value.h, i);
        MakeTable(&L, row, {{std::string("price"), prices[i]}, {std::string("id"), i}});
    }
    // Reads the ids by current position. The rows are looked up on each call because a sort moves
    // them between keys.
    auto ids = [&] {
        std::string out;
        for (int i = 0; i < 4; ++i) {
            Hash* row = VRQ_HashGetInt(cell.value.h, i)->value.h;
            out += std::to_string(VRQ_HashGetSZString(&L, row, "id")->value.i);
        }
        return out;
    };
    TObject field;
    SetText(&L, &field, "price");
    EXPECT_TRUE(VRQ_QuickSortTableByField(&L, &cell, &field, false, true));
    // Prices 1, 3, 5, 5 belong to ids 3, 1, 0, 2, the two fives in their first order.
    EXPECT_EQ(ids(), "3102");
    EXPECT_TRUE(VRQ_QuickSortTableByField(&L, &cell, &field, false, false));
    // The table was already in the order 3102; descending order is the ascending one reversed as a
    // whole, so the tie 0, 2 becomes 2, 0.
    EXPECT_EQ(ids(), "2013");  // the equal prices come in reverse order

    // A field the state never interned leaves the table as it is.
    SetText(&L, &field, "volume");
    EXPECT_TRUE(VRQ_QuickSortArrayEx(&L, &cell, &field, false, true));
    EXPECT_EQ(ids(), "2013");
    // Asking after the sort also shows that the sort did not intern the name itself.
    EXPECT_EQ(VRQ_SGetLstr(&L, "volume", 6, nullptr), nullptr);
    VRQ_FreeObjectContent(&L, &field);
}

TEST_F(ValueSortTest, Int64KeysStayAndStringKeysTakeTheSortedOrder) {
    MakeTable(&L, &cell, {{std::string("x"), 3}, {std::string("y"), 1}, {std::string("z"), 2}, {0, 9},
                          {1, 4}, {I64{int64_t{1} << 40}, 0}});
    EXPECT_TRUE(VRQ_QuickSortArray(&L, &cell, false, true));
    // String keys travel with their values, so the entries y, z, x now come in the order 1, 2, 3.
    EXPECT_EQ(Show(&cell).substr(0, 13), "{y:1,z:2,x:3,");
    // The int32 keys stay and take the sorted values: 0 and 1 held 9 and 4, and now hold 4 and 9.
    EXPECT_EQ(+VRQ_HashGetInt(cell.value.h, 0)->value.i, 4);
    EXPECT_EQ(+VRQ_HashGetInt(cell.value.h, 1)->value.i, 9);
    // The value under the int64 key takes no part. It is 0, the smallest, and would otherwise have
    // ended up under a lower key.
    EXPECT_EQ(+VRQ_HashGetInt64(cell.value.h, int64_t{1} << 40)->value.i, 0);
    EXPECT_EQ(+VRQ_HashGetSZString(&L, cell.value.h, "x")->value.i, 3);
    // Positions stored in the keys follow the index: deleting the first key
    // keeps the others reachable in order.
    TObject y;
    VRQ_SetStringIndex(&L, &y, "y");
    EXPECT_TRUE(VRQ_DeleteIndex(&L, cell.value.h, &y, nullptr));
    EXPECT_EQ(IterationOrder(cell.value.h).substr(0, 3), "z x");
    // A second sort after the deletion shows that the remaining keys can still be reordered: x
    // holds 3 and z holds 2, so x now leads.
    EXPECT_TRUE(VRQ_QuickSortArray(&L, &cell, false, false));
    EXPECT_EQ(IterationOrder(cell.value.h).substr(0, 3), "x z");

    // Negative keys sit after the others in slot order; values still go to
    // the keys in ascending key order.
    MakeTable(&L, &cell, {{1, 2}, {-1, 3}, {0, 1}, {-2, 5}, {7, 4}});
    // Guards the case itself: if the slots happened to be in key order, the checks below could not
    // tell key order from slot order.
    ASSERT_NE(IterationOrder(cell.value.h), "-2 -1 0 1 7");
    EXPECT_TRUE(VRQ_QuickSortArray(&L, &cell, false, true));
    std::string sorted;
    // The values 1 to 5 read off in ascending key order, so key -2 must hold 1 and key 7 must hold
    // 5.
    for (int k : {-2, -1, 0, 1, 7}) sorted += std::to_string(+VRQ_HashGetInt(cell.value.h, k)->value.i);
    EXPECT_EQ(sorted, "12345");
    EXPECT_TRUE(VRQ_QuickSortArray(&L, &cell, false, false));
    sorted.clear();
    for (int k : {-2, -1, 0, 1, 7}) sorted += std::to_string(+VRQ_HashGetInt(cell.value.h, k)->value.i);
    EXPECT_EQ(sorted, "54321");
}

TEST_F(ValueSortTest, LockedValuesAndOtherKindsAreNotSorted) {
    ErrorRecorder::Install(&L);
    MakeArray(&L, &cell, {2, 1});
    VRQ_HashLock(cell.value.h);
    EXPECT_FALSE(VRQ_QuickSortArray(&L, &cell, false, true));
    VRQ_HashUnLock(cell.value.h);
    // A refused sort leaves the values where they were.
    EXPECT_EQ(Show(&cell), "{0:2,1:1}");
    EXPECT_EQ(ErrorRecorder::texts, std::vector<std::string>{"sortarray locked"});

    TObject text;
    SetText(&L, &text, "x");
    EXPECT_FALSE(VRQ_QuickSortArray(&L, &text, false, true));
    // The null field does not matter here, since a text is refused whatever the field.
    EXPECT_FALSE(VRQ_QuickSortTableByField(&L, &text, nullptr, false, true));
    VRQ_FreeObjectContent(&L, &text);
    SetNewTable(&L, &cell);
    EXPECT_TRUE(VRQ_QuickSortArray(&L, &cell, false, true));
}

// Tables of numbers (int32 and doubles with many ties, NaN, -0) and rows keyed
// by such numbers come out in the order a stable merge by VRQ_CompObjLess
// gives, reversed for descending; ties show whether int 1 and 1.0 kept their
// order. A text among them makes the sort fall back to the merge itself.
TEST_F(ValueSortTest, NumberSortsFollowTheStableMergeOrder) {
    std::mt19937 rng(5);
    std::vector<Val> values;
    for (int i = 0; i < 20000; ++i) {
        // The kinds are chosen to collide. Ints run from -20 to 19 and quarters from -20 to 19.75,
        // so whole doubles tie with ints and -0.0 ties with 0. The last two cases spread the
        // exponent widely, from tiny fractions to negative numbers near -2^91.
        switch (rng() % 5) {
        case 0: values.emplace_back(static_cast<int32_t>(rng() % 40) - 20); break;
        case 1: values.emplace_back(static_cast<double>(static_cast<int>(rng() % 160) - 80) / 4); break;
        case 2: values.emplace_back(i % 3 == 0 ? kSortNaN : -0.0); break;
        case 3: values.emplace_back(std::ldexp(static_cast<double>(rng()), -static_cast<int>(rng() % 60))); break;
        default: values.emplace_back(-std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 60))); break;
        }
    }
    // The expected order: positions stably merged by the cells' relation.
    auto expected = [&](bool ascending) {
        MakeArray(&L, &cell, values);
        std::vector<uint32_t> pos(values.size());
        for (uint32_t i = 0; i < pos.size(); ++i) pos[i] = i;
        // Positions are sorted instead of values, so the result records which of two equal values
        // came first.
        vrqsort::StableSort(pos.data(), pos.size(), [&](uint32_t a, uint32_t b) {
            bool numeric = false;
            return VRQ_CompObjLess(VRQ_HashGetInt(cell.value.h, a), VRQ_HashGetInt(cell.value.h, b), numeric);
        });
        // Reversing the whole order also swaps equal values, as the descending sort does.
        if (!ascending) std::reverse(pos.begin(), pos.end());
        return pos;
    };
    for (int withText = 0; withText < 2; ++withText)
    for (bool ascending : {true, false}) {
        SCOPED_TRACE(testing::Message() << "text " << withText << ", ascending " << ascending);
        // The text goes in once, when the loop reaches ascending for the second time, and stays
        // for the descending pass after it.
        if (withText && ascending) values.insert(values.begin() + 9000, Val{std::string("x")});
        const std::vector<uint32_t> pos = expected(ascending);
        // Collected before the sort, while the positions still point at the right cells. Printed
        // text is compared because one NaN would not equal another.
        std::vector<std::string> want;
        for (uint32_t p : pos) want.push_back(Show(VRQ_HashGetInt(cell.value.h, static_cast<int32_t>(p))));
        ASSERT_TRUE(VRQ_QuickSortArray(&L, &cell, false, ascending));
        std::vector<std::string> got;
        for (size_t i = 0; i < values.size(); ++i)
            got.push_back(Show(VRQ_HashGetInt(cell.value.h, static_cast<int32_t>(i))));
        EXPECT_EQ(got, want);

        // The same numbers as the field of rows {price, id}: the ids follow.
        SetNewTable(&L, &cell);
        // The id is the row's position before the sort, so the ids read back afterwards must be
        // exactly pos.
        for (size_t i = 0; i < values.size(); ++i)
            MakeTable(&L, VRQ_HashSetInt(&L, cell.value.h, static_cast<int32_t>(i)),
                      {{std::string("price"), values[i]}, {std::string("id"), static_cast<int32_t>(i)}});
        TObject field;
        SetText(&L, &field, "price");
        ASSERT_TRUE(VRQ_QuickSortTableByField(&L, &cell, &field, false, ascending));
        VRQ_FreeObjectContent(&L, &field);
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < values.size(); ++i) {
            Hash* row = VRQ_HashGetInt(cell.value.h, static_cast<int32_t>(i))->value.h;
            ids.push_back(static_cast<uint32_t>(VRQ_HashGetSZString(&L, row, "id")->value.i));
        }
        // This is stricter than comparing values, since it also fixes the order among equal prices
        // and among the NaNs, which print alike.
        EXPECT_EQ(ids, pos);
    }
}

// Values of mixed kinds are not strictly ordered; the sort still ends and
// keeps every value.
TEST_F(ValueSortTest, InconsistentOrdersTerminateAndKeepEveryValue) {
    std::mt19937 rng(7);
    std::vector<Val> values;
    for (int i = 0; i < 500; ++i) {
        // Int64, double, text and int values are mixed, and the sort below runs with numeric set,
        // so that digit texts are also compared with each other as numbers.
        switch (rng() % 4) {
        case 0: values.emplace_back(I64{static_cast<int64_t>(rng() % 50) * 1000000007LL}); break;
        case 1: values.emplace_back(static_cast<double>(rng() % 100) / 3); break;
        case 2: values.emplace_back(std::to_string(rng() % 100)); break;
        default: values.emplace_back(static_cast<int32_t>(rng() % 100)); break;
        }
    }
    MakeArray(&L, &cell, values);
    std::vector<std::string> before, after;
    for (int i = 0; i < 500; ++i) before.push_back(Show(VRQ_HashGetInt(cell.value.h, i)));
    EXPECT_TRUE(VRQ_QuickSortArray(&L, &cell, true, true));
    for (int i = 0; i < 500; ++i) after.push_back(Show(VRQ_HashGetInt(cell.value.h, i)));
    // No order is claimed for the result. Sorting both lists of printed values makes them equal
    // exactly when nothing was lost, doubled or changed.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
}

// first is the sort key and second the starting position. Equality covers both, so a swap of two
// elements with equal keys makes the comparison fail.
struct Tagged {
    int first;
    int second;
    bool operator==(const Tagged&) const = default;
};

TEST(StableMergeSort, MatchesStdStableSortAndSurvivesAnyComparator) {
    std::mt19937 rng(11);
    // Sizes 0 and 1 have nothing to order. Keys take 17 values, so from 18 elements on ties are
    // certain and stability is really put to the test.
    for (size_t n : {0u, 1u, 2u, 23u, 24u, 25u, 100u, 1000u, 4099u}) {
        std::vector<Tagged> a(n);
        for (size_t i = 0; i < n; ++i) a[i] = {static_cast<int>(rng() % 17), static_cast<int>(i)};
        auto expected = a;
        auto byFirst = [](const auto& x, const auto& y) { return x.first < y.first; };
        std::stable_sort(expected.begin(), expected.end(), byFirst);
        vrqsort::StableSort(a.data(), a.size(), byFirst);
        EXPECT_EQ(a, expected) << n;

        // A comparator answering at random: the elements are only permuted.
        std::vector<int> b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<int>(i);
        // Such a comparator contradicts itself, which std::sort and std::stable_sort do not
        // permit, so there is no reference result to compare with here.
        vrqsort::StableSort(b.data(), b.size(), [&](int, int) { return rng() % 2 == 0; });
        std::sort(b.begin(), b.end());
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(b[i], static_cast<int>(i));
    }
}

// ---- Matrices and typed arrays -----------------------------------------------

TEST_F(ValueSortTest, MatrixRowsSortByNamedColumnBelowTheHeader) {
    TObject names;
    MakeArray(&L, &names, {"sym", "px"});
    ASSERT_EQ(VRQ_CreateMatrix(&L, &cell, 2, 3, names.value.h), 1);
    // Sorting by px (1.5, 2.5, 3.5) puts the symbols in the order a, b, c, so the first column
    // alone shows how the rows moved.
    const char* syms[] = {"c", "a", "b"};
    const double pxs[] = {3.5, 1.5, 2.5};
    for (int r = 0; r < 3; ++r) {
        SetText(&L, VRQ_Matrix_Get2(&L, &cell, r, 0), syms[r]);
        VRQ_SetReal(&L, VRQ_Matrix_Get2(&L, &cell, r, 1), pxs[r]);
    }
    auto column0 = [&] {
        std::string out;
        for (int r = 0; r < 3; ++r) out += VRQ_AsString(VRQ_Matrix_Get2(&L, &cell, r, 0));
        return out;
    };
    TObject px;
    SetText(&L, &px, "px");
    EXPECT_TRUE(VRQ_QuickSortTableByField(&L, &cell, &px, false, true));
    EXPECT_EQ(column0(), "abc");
    EXPECT_TRUE(VRQ_QuickSortTableByField(&L, &cell, &px, false, false));
    EXPECT_EQ(column0(), "cba");
    auto* m = static_cast<TMatrix*>(cell.value.p);
    // The header shares the cell block with the data rows but is left out of the sort in both
    // directions.
    EXPECT_EQ(Show(&m->cells[0]) + Show(&m->cells[1]), "'sym''px'");

    TObject unknown;
    SetText(&L, &unknown, "qty");
    // An unknown column counts as success and leaves the rows alone: they are still in the
    // descending order of the sort before.
    EXPECT_TRUE(VRQ_QuickSortTableByField(&L, &cell, &unknown, false, true));
    EXPECT_EQ(column0(), "cba");

    ErrorRecorder::Install(&L);
    VRQ_MatrixLock(m);
    // px is a column that sorted before, so the refusal comes from the lock.
    EXPECT_FALSE(VRQ_QuickSortTableByField(&L, &cell, &px, false, true));
    VRQ_MatrixUnLock(m);
    EXPECT_EQ(ErrorRecorder::texts, std::vector<std::string>{"sorttable locked"});
    for (TObject* c : {&names, &px, &unknown}) VRQ_FreeObjectContent(&L, c);
}

TEST_F(ValueSortTest, TypedArraysSortElementsOrRowsByColumn) {
    const uint64_t d1[] = {3};
    TFixedMatrix* fm = VRQ_CreateFixedMatrixObj(&L, &cell, 1, d1, FM_DOUBLE);
    auto* v = reinterpret_cast<double*>(VRQ_FMGetBuffer(fm));
    v[0] = kSortNaN, v[1] = 2, v[2] = 1;
    // With one dimension no column is needed and the elements themselves are sorted. NaN comes
    // first, as in tables. v is read again afterwards without being fetched anew, because the sort
    // works in the same buffer.
    EXPECT_TRUE(VRQ_QuickSortFMEx(&L, &cell, nullptr, true));
    EXPECT_TRUE(std::isnan(v[0]));
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 2);
    // The general entry point accepts typed arrays too; descending order gives 2, 1 and then NaN.
    EXPECT_TRUE(VRQ_QuickSortArray(&L, &cell, false, false));
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[1], 1);
    EXPECT_TRUE(std::isnan(v[2]));

    const uint64_t d2[] = {5, 2};
    VRQ_FreeObjectContent(&L, &cell);
    fm = VRQ_CreateFixedMatrixObj(&L, &cell, 2, d2, FM_INT64);
    auto* e = reinterpret_cast<int64_t*>(VRQ_FMGetBuffer(fm));
    const int64_t keys[] = {4, 2, 5, 1, 3};
    // Row r holds 10 * r and its key, so the first column remembers where the row came from.
    for (int r = 0; r < 5; ++r) e[2 * r] = 10 * r, e[2 * r + 1] = keys[r];
    TObject col;
    SetInt(&col, 1);
    EXPECT_TRUE(VRQ_QuickSortFMEx(&L, &cell, &col, true));
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(e[2 * r + 1], r + 1);
        // The key r + 1 is looked up in the starting order: key 1 stood in row 3, so the first row
        // must now begin with 30.
        EXPECT_EQ(e[2 * r], 10 * (std::find(keys, keys + 5, r + 1) - keys));  // rows move whole
    }
    // The columns are 0 and 1, so 2 is the first one out of range.
    SetInt(&col, 2);
    EXPECT_FALSE(VRQ_QuickSortFMEx(&L, &cell, &col, true));
    EXPECT_FALSE(VRQ_QuickSortFMEx(&L, &cell, nullptr, true));  // two dimensions need a column

    const uint64_t d3[] = {2, 2, 2};
    VRQ_FreeObjectContent(&L, &cell);
    VRQ_CreateFixedMatrixObj(&L, &cell, 3, d3, FM_INT);
    // Three dimensions without a column are refused in the same way as two.
    EXPECT_FALSE(VRQ_QuickSortFMEx(&L, &cell, nullptr, true));
}

}  // namespace
