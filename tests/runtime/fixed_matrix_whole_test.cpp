/*
 * Exercises operations on whole matrices: filling, copying with type conversion, loading from
 * tables, and choosing the type and shape of operator results. The fixture keeps arrays in the
 * cells a and b, writes them with Set and reads them as doubles with Elements. Targets are named
 * by depth and byte offset, where depth 0 is the whole array and a depth equal to the rank is one
 * element. The stride variables start at 0 for each call.
 */
#include "runtime/fixed_matrix_whole.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/alloc.h"
#include "tests/runtime/table_cells.h"

namespace {

class FMWholeTest : public ValueStateTest {
protected:
    void TearDown() override {
        for (TObject* c : {&a, &b, &table}) VRQ_FreeObjectContent(&L, c);
        ValueStateTest::TearDown();
    }

    // A zero-filled array in the cell.
    TFixedMatrix* Make(TObject* cell, std::vector<uint64_t> dims, int32_t type) {
        // Replacing a cell's array frees the old one, so pointers from an earlier Make on the same
        // cell are dead.
        VRQ_FreeObjectContent(&L, cell);
        return VRQ_CreateFixedMatrixObj(&L, cell, static_cast<uint32_t>(dims.size()), dims.data(), type);
    }
    static std::vector<double> Elements(TFixedMatrix* fm) {
        std::vector<double> v(VRQ_FMGetElements(fm));
        VRQ_FMCopyBuf(fm, FM_DOUBLE, v.data());
        return v;
    }
    static void Set(TFixedMatrix* fm, const std::vector<double>& values) {
        // Writes from the buffer start without gaps; there must be no more values than elements.
        for (size_t i = 0; i < values.size(); ++i)
            VRQ_CastType(VRQ_FMGetBuffer(fm) + i * vrqFMElementSize(fm->type), fm->type, &values[i], FM_DOUBLE);
    }

    TObject a, b, table;
};

TEST_F(FMWholeTest, RunsConvertFillAndCopyOut) {
    const int32_t ints[] = {1, -2, 3};
    double d[3];
    VRQ_FMCopyValue(d, FM_DOUBLE, ints, FM_INT, 3, false);
    EXPECT_EQ(std::vector<double>(d, d + 3), (std::vector<double>{1, -2, 3}));
    int64_t big[2];
    const double x = -7.9;
    // The last argument makes the single source value repeat for all outputs, so x is read twice
    // and not as an array of two.
    VRQ_FMCopyValue(big, FM_INT64, &x, FM_DOUBLE, 2, true);
    EXPECT_EQ(big[0], -7);
    EXPECT_EQ(big[1], -7);
    VRQ_FMCopyValue(big, FM_INT64, &x, 5, 2, true);  // no number type: zeros
    EXPECT_EQ(big[1], 0);

    TFixedMatrix* fm = Make(&a, {2, 3}, FM_INT);
    const double five = 5;
    // Offset 12 at depth 1 is the second row, so three elements become 5; the next fill, at depth
    // 2, changes one element only.
    VRQ_FMFillValue(fm, VRQ_FMGetRawLineSize(fm, 0), 1, &five, FM_DOUBLE);
    const double one = 1;
    VRQ_FMFillValue(fm, 4, 2, &one, FM_DOUBLE);
    EXPECT_EQ(Elements(fm), (std::vector<double>{0, 1, 0, 5, 5, 5}));
    const double nine = 9;
    VRQ_FMFillValue(fm, 0, 0, &nine, FM_DOUBLE);
    EXPECT_EQ(Elements(fm), std::vector<double>(6, 9));

    bool allocated = true;
    // An array of doubles hands out its own buffer, which must not be freed by the caller; other
    // types give a converted copy that the caller releases with VRQ_Free.
    double* own = VRQ_FMToDoubleBuf(Make(&b, {2}, FM_DOUBLE), allocated);
    EXPECT_FALSE(allocated);
    EXPECT_EQ(own, reinterpret_cast<double*>(VRQ_FMGetBuffer(VRQ_GetFM(&L, &b))));
    double* copy = VRQ_FMToDoubleBuf(fm, allocated);
    EXPECT_TRUE(allocated);
    EXPECT_EQ(std::vector<double>(copy, copy + 6), std::vector<double>(6, 9));
    VRQ_Free(copy);

    // A sub-array view copies out through its strides.
    Set(fm, {0, 1, 2, 3, 4, 5});
    const uint64_t row[] = {3};
    TFixedMatrix* view = VRQ_CreateFixedMatrix(&L, 1, row, FM_INT, fm, 1, 12);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Elements(view), (std::vector<double>{3, 4, 5}));
    VRQ_FreeFixedMatrix(&L, view);
}

TEST_F(FMWholeTest, CopiesBroadcastAndRefuseLargerSources) {
    TFixedMatrix* dst = Make(&a, {2, 3}, FM_DOUBLE);
    TFixedMatrix* src = Make(&b, {2, 2}, FM_INT);
    Set(src, {1, 2, 3, 4});
    uint64_t ds = 0, ss = 0;
    // Rows of two go into rows of three: the leading columns are written and the third keeps its
    // 0.
    EXPECT_TRUE(VRQ_FMToFM(&L, dst, src, 0, 0, 0, 0, ds, ss));
    EXPECT_EQ(Elements(dst), (std::vector<double>{1, 2, 0, 3, 4, 0}));
    ds = ss = 0;
    // Source depth 2 at offset 12 is the single value 4, which is spread over the whole target.
    EXPECT_TRUE(VRQ_FMToFM(&L, dst, src, 0, 2, 0, 12, ds, ss));  // one element everywhere
    EXPECT_EQ(Elements(dst), std::vector<double>(6, 4));
    ds = ss = 0;
    // Element to element: the source's first value, 1, goes to offset 8, the second double.
    EXPECT_TRUE(VRQ_FMToFM(&L, dst, src, 2, 2, 8, 0, ds, ss));
    EXPECT_EQ(Elements(dst), (std::vector<double>{4, 1, 4, 4, 4, 4}));

    src = Make(&b, {2, 4}, FM_INT);
    ds = ss = 0;
    EXPECT_FALSE(VRQ_FMToFM(&L, dst, src, 0, 0, 0, 0, ds, ss));  // rows too long
    src = Make(&b, {3}, FM_INT);
    ds = ss = 0;
    EXPECT_FALSE(VRQ_FMToFM(&L, dst, src, 0, 0, 0, 0, ds, ss));  // ranks differ
}

TEST_F(FMWholeTest, TablesFillPositionsByKeyOrder) {
    TFixedMatrix* fm = Make(&a, {3, 2}, FM_INT64);
    Set(fm, {9, 9, 9, 9, 9, 9});
    SetNewTable(&L, &table);
    MakeArray(&L, VRQ_HashSetInt(&L, table.value.h, 5), {7, Nil{}});
    Put(&L, table.value.h, std::string("first"), 2.5);  // string keys come first
    uint64_t stride = 0;
    EXPECT_TRUE(VRQ_FMFromHash(&L, fm, 0, 0, table.value.h, stride));
    // Rows are taken by position, not by key. The string key comes first, so 2.5 fills row 0 as 2;
    // key 5 fills row 1 with 7 and 0 for the nil; row 2 has no entry and keeps 9.
    EXPECT_EQ(Elements(fm), (std::vector<double>{2, 2, 7, 0, 9, 9}));

    MakeArray(&L, &table, {1, 2, 3});
    stride = 0;
    EXPECT_FALSE(VRQ_FMFromHash(&L, fm, 1, 0, table.value.h, stride));  // 3 keys, extent 2
    // The length is checked before anything is written, so the refused table leaves row 0 alone.
    EXPECT_EQ(Elements(fm), (std::vector<double>{2, 2, 7, 0, 9, 9}));
    MakeArray(&L, &table, {"x"});
    stride = 0;
    EXPECT_FALSE(VRQ_FMFromHash(&L, fm, 1, 0, table.value.h, stride));
    stride = 0;
    // Depth 2 names a single element, which cannot take a table.
    EXPECT_FALSE(VRQ_FMFromHash(&L, fm, 2, 0, table.value.h, stride));  // an element
}

TEST_F(FMWholeTest, SubTablesFillABlockFromTheirFirstIndices) {
    // A table of rows put at row 1, column 2 of a 3 x 4 array; a number entry
    // fills its whole row.
    TFixedMatrix* fm = Make(&a, {3, 4}, FM_INT);
    SetNewTable(&L, &table);
    MakeArray(&L, VRQ_HashSetInt(&L, table.value.h, 0), {1, 2});
    SetInt(VRQ_HashSetInt(&L, table.value.h, 1), 7);
    uint64_t stride = 0;
    // Start row 1 and column 2 put the nested row 1, 2 at columns 2 and 3 of row 1. The 7 fills
    // all of row 2, as the start column applies to nested rows only.
    EXPECT_TRUE(VRQ_FMFromHashSub(&L, fm, 0, 0, table.value.h, stride, 1, 2));
    EXPECT_EQ(Elements(fm), (std::vector<double>{0, 0, 0, 0, 0, 0, 1, 2, 7, 7, 7, 7}));

    // With both first indices 0 it is VRQ_FMFromHash.
    TFixedMatrix* plain = Make(&b, {3, 4}, FM_INT);
    stride = 0;
    EXPECT_TRUE(VRQ_FMFromHash(&L, plain, 0, 0, table.value.h, stride));
    std::vector<double> expected = Elements(plain);
    plain = Make(&b, {3, 4}, FM_INT);
    stride = 0;
    EXPECT_TRUE(VRQ_FMFromHashSub(&L, plain, 0, 0, table.value.h, stride, 0, 0));
    EXPECT_EQ(Elements(plain), expected);

    // Blocks that do not fit fail: nothing written at the refusing level.
    Set(fm, std::vector<double>(12, 5));
    struct Case {
        uint64_t first, subFirst;
    };
    // Two rows starting at 2 pass the last of three, and two columns starting at 3 pass the
    // fourth. The largest 64-bit start would wrap if the count were added to it, and starts of 4
    // and 5 lie outside already.
    for (Case c : {Case{2, 0}, Case{4, 0}, Case{~uint64_t{0}, 0}, Case{0, 3}, Case{0, 5}}) {
        SCOPED_TRACE(testing::Message() << c.first << ", " << c.subFirst);
        stride = 0;
        EXPECT_FALSE(VRQ_FMFromHashSub(&L, fm, 0, 0, table.value.h, stride, c.first, c.subFirst));
        // For a bad start column the nested row is refused first, so the 7 after it is not written
        // either.
        EXPECT_EQ(Elements(fm), std::vector<double>(12, 5));
    }
}

TEST_F(FMWholeTest, OperatorResultsAreTypedAndShaped) {
    TFixedMatrix* ints = Make(&a, {2, 3}, FM_INT);
    TFixedMatrix* dbls = Make(&b, {2, 3}, FM_DOUBLE);
    TObject i32;
    SetInt(&i32, 1);
    MakeArray(&L, &table, {1, "s"});
    struct Case {
        int32_t op;
        TFixedMatrix* fm;
        TObject* other;
        bool ok;
        int32_t type;
    };
    // The operator can settle the type by itself: 98 gives doubles from ints and 99 gives 64-bit
    // integers from doubles. 384 keeps ints but turns doubles into 64-bit integers. A table
    // holding a string is refused.
    const Case cases[] = {
        {98, ints, &i32, true, FM_DOUBLE},  {99, dbls, &i32, true, FM_INT64}, {1, ints, &table, false, 0},
        {19, dbls, &i32, true, FM_INT},     {384, ints, &i32, true, FM_INT},  {384, dbls, &i32, true, FM_INT64},
        {1, ints, &b, true, FM_DOUBLE},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Starts as the opposite of the expected answer, so the check passes only if the call sets
        // it.
        bool ok = !cases[i].ok;
        TFixedMatrix* r = VRQ_FMCreateMatchedFixedMatrix(&L, cases[i].op, cases[i].fm, cases[i].other, ok);
        EXPECT_EQ(ok, cases[i].ok) << "case " << i;
        EXPECT_EQ(r != nullptr, cases[i].ok) << "case " << i;
        if (!r) continue;
        EXPECT_EQ(static_cast<int32_t>(r->type), cases[i].type) << "case " << i;
        EXPECT_EQ(r->ndims, 2u);
        VRQ_FreeFixedMatrix(&L, r);
    }
    uint32_t type = FM_INT;
    MakeArray(&L, &table, {1, I64{2}});
    // The type starts at FM_INT and is widened by the 64-bit entry.
    EXPECT_TRUE(VRQ_FMGetTableCellMatchType(&table, type, false));
    EXPECT_EQ(type, static_cast<uint32_t>(FM_INT64));

    // Arguments: a wider array agreeing on the shared dims becomes widest.
    TObject args[4], out[4];
    TObject wide;
    TFixedMatrix* w = Make(&wide, {2, 3, 4}, FM_INT);
    VRQ_DupObjectHashRef(&L, &args[1], &wide, true);
    SetInt(&args[2], 8);
    TFixedMatrix* widest = ints;
    // wide agrees with ints on 2 and 3 and has one dimension more, so it becomes the widest; the
    // number in args[2] has no shape to compare.
    EXPECT_TRUE(VRQ_FMGetMaxDims(args, 0, 3, widest, out));
    EXPECT_EQ(widest, w);
    EXPECT_EQ(out[1].tag, VT_FMREF);
    EXPECT_EQ(out[2].tag, VT_INT);
    Make(&args[3], {3}, FM_INT);
    widest = ints;
    // The new argument's first extent, 3, disagrees with 2. A table in its place is refused as
    // well.
    EXPECT_FALSE(VRQ_FMGetMaxDims(args, 0, 4, widest, out));
    MakeArray(&L, &args[3], {1});
    EXPECT_FALSE(VRQ_FMGetMaxDims(args, 0, 4, widest, out));
    // These cells are local, so the fixture does not release them; the reference to wide goes
    // before wide itself.
    for (TObject* c : {&args[1], &args[3], &wide}) VRQ_FreeObjectContent(&L, c);
}

}  // namespace
