/*
 * Exercises conversion between nested tables and fixed matrices, the reordering and retyping of
 * matrices, and equality across matrices, tables and numbers. The fixture builds tables with Rows
 * and matrices with Iota, then reads results back as plain vectors through Elements and Dims.
 * Results land in three shared cells that TearDown releases, while arrays returned by bare pointer
 * are either handed to a cell or freed by the test. Positions inside a matrix are given as a depth
 * plus a byte offset.
 */
#include "runtime/fixed_matrix_convert.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/runtime/table_cells.h"

namespace {

class FMConvertTest : public ValueStateTest {
protected:
    void TearDown() override {
        // The cells are released while L is still usable, before the base class tears it down.
        for (TObject* c : {&table, &out, &arr}) VRQ_FreeObjectContent(&L, c);
        // One test lowers this limit to 16 bytes; restoring it here keeps later tests from being
        // refused.
        VRQ_SetMaxTableArrayBytes(uint64_t{1} << 30);
        ValueStateTest::TearDown();
    }

    // A nested table of int32 rows.
    void Rows(const std::vector<std::vector<int>>& rows) {
        MakeTable(&L, &table, {});
        for (size_t r = 0; r < rows.size(); ++r) {
            std::vector<Val> v(rows[r].begin(), rows[r].end());
            MakeArray(&L, VRQ_HashSetInt(&L, table.value.h, static_cast<int32_t>(r)), v);
        }
    }

    // An array cell of dims holding 0, 1, 2, ... in row-major order.
    TFixedMatrix* Iota(std::vector<uint64_t> dims, int32_t type) {
        // Releases the array of an earlier call, so a pointer returned by that call must not be
        // used any more.
        VRQ_FreeObjectContent(&L, &arr);
        TFixedMatrix* fm = VRQ_CreateFixedMatrixObj(&L, &arr, static_cast<uint32_t>(dims.size()), dims.data(), type);
        const uint64_t n = VRQ_FMGetElements(fm);
        for (uint64_t i = 0; i < n; ++i) {
            const double d = static_cast<double>(i);
            // Values pass through double, which holds these small counts exactly, so one loop
            // serves every element type used here.
            VRQ_CastType(VRQ_FMGetBuffer(fm) + i * vrqFMElementSize(type), type, &d, FM_DOUBLE);
        }
        return fm;
    }

    // Reads elements at consecutive addresses from the buffer start, so it is right just for
    // arrays without gaps between rows.
    static std::vector<double> Elements(TFixedMatrix* fm) {
        std::vector<double> v(VRQ_FMGetElements(fm));
        for (size_t i = 0; i < v.size(); ++i)
            VRQ_CastType(&v[i], FM_DOUBLE, VRQ_FMGetBuffer(fm) + i * vrqFMElementSize(fm->type), fm->type);
        return v;
    }

    static std::vector<uint64_t> Dims(TFixedMatrix* fm) { return {fm->dims, fm->dims + fm->ndims}; }

    TObject table, out, arr;
};

TEST_F(FMConvertTest, NestedTablesBecomeArraysCutToTheFirstRow) {
    // The first row fixes the width at 2, so the 5 in the second row is dropped and the shape is 2
    // x 2.
    Rows({{1, 2}, {3, 4, 5}});
    TFixedMatrix* fm = nullptr;
    ASSERT_TRUE(VRQ_HashToFixedmatrix(&L, fm, table.value.h, 0, 0, FM_DOUBLE));
    // The array came back as a bare pointer; putting it in a cell leaves its release to TearDown.
    VRQ_SetFM(&L, &arr, fm);
    EXPECT_EQ(Dims(fm), (std::vector<uint64_t>{2, 2}));
    EXPECT_EQ(Elements(fm), (std::vector<double>{1, 2, 3, 4}));
    // Depth 1 at offset 0 names row 0 alone, which is compared with the nested table under key 0.
    EXPECT_TRUE(VRQ_FMEQUHash(fm, 1, 0, VRQ_HashGetInt(table.value.h, 0)->value.h));

    // Back to tables, and equal to what it came from where the shapes agree.
    MakeTable(&L, &out, {});
    EXPECT_TRUE(VRQ_FixedmatrixToHash(&L, fm, out.value.h, 0, 0));
    EXPECT_EQ(Show(&out), "{0:{0:1,1:2},1:{0:3,1:4}}");
    EXPECT_TRUE(VRQ_FMEQU(fm, 0, 0, &out));
    // The line size at dimension 0 is 2 doubles, 16 bytes, so this picks row 1, whose 3 and 4 go
    // under keys 2 and 3.
    EXPECT_TRUE(VRQ_FMToObj(&L, fm, 1, VRQ_FMGetRawLineSize(fm, 0), &out));  // appended after key 1
    EXPECT_EQ(Show(&out), "{0:{0:1,1:2},1:{0:3,1:4},2:3,3:4}");

    // A shorter later row, an empty level, string keys: no array.
    struct Case {
        std::vector<std::vector<int>> rows;
        bool leavesArray;
    };
    // A short later row fails after the array was made, so the caller gets a non-null pointer and
    // must free it. Empty rows fail with the pointer still null.
    for (const Case& c : {Case{{{1, 2, 3}, {4, 5}}, true}, Case{{{}, {}}, false}}) {
        Rows(c.rows);
        TFixedMatrix* bad = nullptr;
        EXPECT_FALSE(VRQ_HashToFixedmatrix(&L, bad, table.value.h, 0, 0, FM_INT));
        EXPECT_EQ(bad != nullptr, c.leavesArray);
        if (bad) VRQ_FreeFixedMatrix(&L, bad);
    }
    MakeTable(&L, &table, {{0, 1}, {std::string("x"), 2}});
    fm = nullptr;
    EXPECT_FALSE(VRQ_HashToFixedmatrix(&L, fm, table.value.h, 0, 0, FM_INT));
    EXPECT_EQ(fm, nullptr);
}

TEST_F(FMConvertTest, SharedRowsAndCyclesAreRefusedBeforeAllocating) {
    // Three levels of one shared 1000-entry table describe 10^9 elements.
    std::vector<Val> ones(1000, 1);
    MakeArray(&L, &table, ones);
    Hash* level = table.value.h;
    for (int depth = 0; depth < 2; ++depth) {
        Hash* up = VRQ_NewHash(&L, 1000);
        for (int i = 0; i < 1000; ++i) {
            TObject* c = VRQ_HashSetInt(&L, up, i);
            c->tag = VT_TABLE;
            c->value.h = level;
            // A thousand cells share the same table, so none of them may own it.
            c->own = OWN_BORROWED;
        }
        level = up;
    }
    // An unchanged byte count after the refusal shows that no memory stays charged for the array.
    const int64_t before = L.memBytes;
    TFixedMatrix* fm = nullptr;
    EXPECT_FALSE(VRQ_HashToFixedmatrix(&L, fm, level, 0, 0, FM_DOUBLE));
    EXPECT_EQ(fm, nullptr);
    EXPECT_EQ(L.memBytes, before);

    // The limit counts element bytes and is inclusive: 2 x 2 ints take exactly 16 and pass, the
    // same shape in doubles takes 32 and fails.
    VRQ_SetMaxTableArrayBytes(16);
    Rows({{1, 2}, {3, 4}});
    EXPECT_TRUE(VRQ_HashToFixedmatrix(&L, fm, table.value.h, 0, 0, FM_INT));  // 16 bytes
    VRQ_FreeFixedMatrix(&L, fm);
    fm = nullptr;
    EXPECT_FALSE(VRQ_HashToFixedmatrix(&L, fm, table.value.h, 0, 0, FM_DOUBLE));  // 32 bytes

    // A table whose first entry is itself.
    MakeTable(&L, &table, {});
    TObject* self = VRQ_HashSetInt(&L, table.value.h, 0);
    self->tag = VT_TABLE;
    self->value.h = table.value.h;
    self->own = OWN_BORROWED;
    EXPECT_FALSE(VRQ_HashToFixedmatrix(&L, fm, table.value.h, 0, 0, FM_INT));
    // Cuts the cycle before TearDown releases the table, so that the release does not meet the
    // table inside itself.
    self->tag = VT_NIL;
}

TEST_F(FMConvertTest, TransposeAndDimensionExchangeMoveEveryElement) {
    // A one-dimensional array counts as a single row, so its transpose is a column of 3 x 1.
    TFixedMatrix* fm = Iota({3}, FM_INT);
    ASSERT_TRUE(VRQ_FMTransPose(&L, fm, &out));
    TFixedMatrix* t = VRQ_GetFM(&L, &out);
    EXPECT_EQ(Dims(t), (std::vector<uint64_t>{3, 1}));
    EXPECT_EQ(Elements(t), (std::vector<double>{0, 1, 2}));

    fm = Iota({2, 3, 4}, FM_INT64);
    ASSERT_TRUE(VRQ_FMTransPose(&L, fm, &out));
    t = VRQ_GetFM(&L, &out);
    EXPECT_EQ(Dims(t), (std::vector<uint64_t>{4, 3, 2}));
    // The index order is reversed: (1,0,2) holds 1*12 + 0*4 + 2 = 14 and must turn up at (2,0,1),
    // which is element 2*6 + 0*2 + 1 = 13 of the 4 x 3 x 2 result.
    for (uint64_t i = 0; i < 2; ++i)
        for (uint64_t j = 0; j < 3; ++j)
            for (uint64_t k = 0; k < 4; ++k) {
                const uint64_t from[] = {i, j, k}, to[] = {k, j, i};
                EXPECT_EQ(VRQ_FMGetInt64(t, VRQ_FMGetOffsetByDims(t, to, 3)),
                          VRQ_FMGetInt64(fm, VRQ_FMGetOffsetByDims(fm, from, 3)));
            }

    ASSERT_TRUE(VRQ_FMDimExchange(&L, fm, 0, 2, &out));
    t = VRQ_GetFM(&L, &out);
    EXPECT_EQ(Dims(t), (std::vector<uint64_t>{4, 3, 2}));
    ASSERT_TRUE(VRQ_FMDimExchange(&L, fm, 1, 2, &out));
    t = VRQ_GetFM(&L, &out);
    EXPECT_EQ(Dims(t), (std::vector<uint64_t>{2, 4, 3}));
    // Exchanging the last two dimensions moves the element at (1,2,3) to (1,3,2); its value is its
    // old row-major position, 23.
    const uint64_t from[] = {1, 2, 3}, to[] = {1, 3, 2};
    EXPECT_EQ(VRQ_FMGetInt64(t, VRQ_FMGetOffsetByDims(t, to, 3)), 1 * 12 + 2 * 4 + 3);
    EXPECT_EQ(VRQ_FMGetInt64(fm, VRQ_FMGetOffsetByDims(fm, from, 3)), 1 * 12 + 2 * 4 + 3);

    // Equal dimensions, an index of 3 or more for three dimensions, and a negative index are
    // refused, and the result cell keeps its earlier array.
    for (auto [a, b] : {std::pair<uint32_t, int32_t>{1, 1}, {0, 3}, {0, -1}, {3, 0}}) {
        EXPECT_FALSE(VRQ_FMDimExchange(&L, fm, a, b, &out));
        EXPECT_EQ(VRQ_GetFM(&L, &out), t);  // untouched
    }

    TFixedMatrix* r = VRQ_FMRetype(&L, fm, FM_DOUBLE);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, static_cast<uint32_t>(FM_DOUBLE));
    EXPECT_EQ(Elements(r), Elements(fm));
    EXPECT_TRUE(VRQ_FMEQUFM(r, 0, 0, fm, 0, 0));  // element by element across types
    VRQ_FreeFixedMatrix(&L, r);
    // Asking for the type the array already has gives null rather than a copy, as does a target
    // type of 18.
    EXPECT_EQ(VRQ_FMRetype(&L, fm, FM_INT64), nullptr);
    EXPECT_EQ(VRQ_FMRetype(&L, fm, 18), nullptr);
}

TEST_F(FMConvertTest, EqualityWithNumbersTablesAndArrays) {
    TFixedMatrix* fm = Iota({3}, FM_INT);
    struct Case {
        std::vector<std::pair<Key, Val>> entries;
        bool equal;
    };
    // Keys must be exactly 0 to 2, with no string key beside them, and numbers compare by value:
    // 2.0 and a 64-bit 2 both match the int 2, but the string "2" does not.
    const Case cases[] = {
        {{{0, 0}, {1, 1}, {2, 2.0}}, true},
        {{{0, 0}, {1, 1}, {2, I64{2}}}, true},
        {{{1, 0}, {2, 1}, {3, 2}}, false},
        {{{0, 0}, {1, 1}, {2, 2}, {std::string("x"), 1}}, false},
        {{{0, 0}, {1, 1}}, false},
        {{{0, 0}, {1, 1}, {2, "2"}}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        MakeTable(&L, &table, cases[i].entries);
        EXPECT_EQ(VRQ_FMEQUHash(fm, 0, 0, table.value.h), cases[i].equal) << "case " << i;
        EXPECT_EQ(VRQ_FMEQU(fm, 0, 0, &table), cases[i].equal) << "case " << i;
    }
    TObject two;
    SetInt(&two, 2);
    // Depth 1 of a one-dimensional array is one element: offset 8 / 4 bytes is element 2, holding
    // 2, while offset 4 holds 1.
    EXPECT_TRUE(VRQ_FMEQU(fm, 1, 8, &two));
    EXPECT_FALSE(VRQ_FMEQU(fm, 1, 4, &two));
    EXPECT_FALSE(VRQ_FMEQU(fm, 0, 0, &two));  // a number equals only an element

    // NaN: unequal as numbers, equal as the same bytes of two double arrays.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(VRQ_FMComp(FM_DOUBLE, &nan, FM_DOUBLE, &nan));
    const uint64_t dims[] = {2};
    TObject other;
    TFixedMatrix* a = VRQ_CreateFixedMatrixObj(&L, &out, 1, dims, FM_DOUBLE);
    TFixedMatrix* b = VRQ_CreateFixedMatrixObj(&L, &other, 1, dims, FM_DOUBLE);
    std::memcpy(VRQ_FMGetBuffer(a), &nan, sizeof nan);
    std::memcpy(VRQ_FMGetBuffer(b), &nan, sizeof nan);
    EXPECT_TRUE(VRQ_FMEQUFM(a, 0, 0, b, 0, 0));
    EXPECT_TRUE(VRQ_FMEQU(a, 0, 0, &other));
    // The low 32 bits of 2^40 are zero, so comparing after narrowing to int would wrongly call it
    // equal to 0.
    const int64_t big = int64_t{1} << 40;
    const int32_t low = 0;
    EXPECT_FALSE(VRQ_FMComp(FM_INT64, &big, FM_INT, &low));
    EXPECT_FALSE(VRQ_FMComp(18, &big, FM_INT64, &big));
    // This cell is local to the test and TearDown does not know it, so it is released here.
    VRQ_FreeObjectContent(&L, &other);

    // The table still holds the last case above, whose values are all plain, so it has one level.
    EXPECT_FALSE(VRQ_HashIsMultiDim(table.value.h));
    Rows({{1}});
    EXPECT_TRUE(IsMultiDim(table.value.h));
}

}  // namespace
