/*
 * Exercises the fixed matrix record itself: creation, memory accounting, byte offsets, views,
 * iteration, element conversion, references and row resizing. A root array owns its buffer, while
 * a view has a parent and reads the parent's buffer, so freeing either one depends on the
 * reference count in refs. Tests make arrays with Root or Counting and free them by hand. Many
 * compare L.memBytes with its starting value, which catches both leaks and bytes released twice.
 */
#include "runtime/fixed_matrix.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/runtime/value_state_fixture.h"

namespace {

using Dims = std::vector<uint64_t>;

class FixedMatrixTest : public ValueStateTest {
protected:
    // The null parent makes this an array with its own buffer. No fixture cell holds it, so the
    // calling test has to free it.
    TFixedMatrix* Root(const Dims& dims, int32_t type) {
        return VRQ_CreateFixedMatrix(&L, static_cast<uint32_t>(dims.size()), dims.data(), type, nullptr, 0, 0);
    }

    // A double array whose element k (row-major) holds k.
    TFixedMatrix* Counting(const Dims& dims) {
        TFixedMatrix* fm = Root(dims, FM_DOUBLE);
        auto* p = reinterpret_cast<double*>(fm->data.buf);
        for (uint64_t k = 0; k < VRQ_FMGetElements(fm); ++k) p[k] = static_cast<double>(k);
        return fm;
    }

    static Dims DimsOf(const TFixedMatrix* fm) { return Dims(fm->dims, fm->dims + fm->ndims); }
};

TEST_F(FixedMatrixTest, CreationRefusesBadShapesWithoutLeaving) {
    const uint64_t big = uint64_t{1} << 62;
    struct Case {
        Dims dims;
        int32_t type;
    } cases[] = {
        {{}, FM_INT},                    // no dimension
        {Dims(65, 1), FM_INT},           // more than 64
        {{2, 3}, 2},                     // not an element type
        {{big, 4}, FM_DOUBLE},           // product x 8 passes 2^64
        {{big, 0, 4}, FM_INT64},         // an empty array still checks the other dims
        {{uint64_t{1} << 40, uint64_t{1} << 20}, FM_INT},  // far more than memory holds
    };
    // A refused creation must leave the byte count as it was, whichever check turned it down.
    const int64_t before = L.memBytes;
    for (const Case& c : cases) {
        EXPECT_EQ(VRQ_CreateFixedMatrix(&L, static_cast<uint32_t>(c.dims.size()), c.dims.data(), c.type, nullptr,
                                        0, 0),
                  nullptr)
            << c.dims.size() << " dims, type " << c.type;
    }
    EXPECT_EQ(L.memBytes, before);

    // 64 dimensions is the highest rank accepted; with all extents 1 the array holds one int, 4
    // bytes.
    TFixedMatrix* widest = Root(Dims(64, 1), FM_INT);
    ASSERT_NE(widest, nullptr);
    EXPECT_EQ(widest->size, 4u);
    VRQ_FreeFixedMatrix(&L, widest);
}

TEST_F(FixedMatrixTest, EmptyArrayHasNoBufferAndAccountsItsRecord) {
    const int64_t before = L.memBytes;
    TFixedMatrix* fm = Root({2, 0, 3}, FM_INT);
    ASSERT_NE(fm, nullptr);
    EXPECT_EQ(fm->size, 0u);
    EXPECT_EQ(fm->data.buf, nullptr);
    EXPECT_EQ(DimsOf(fm), (Dims{2, 0, 3}));
    EXPECT_EQ(VRQ_FMGetElements(fm), 0u);
    // With an extent of 0 there are no element bytes, so just the record is charged, and its size
    // depends on the number of dimensions.
    EXPECT_EQ(L.memBytes - before, static_cast<int64_t>(vrqFMRecordBytes(3)));
    VRQ_FreeFixedMatrix(&L, fm);
    EXPECT_EQ(L.memBytes, before);

    TFixedMatrix* ints = Root({2, 3}, FM_INT);
    // The record for two dimensions plus 2 * 3 ints of 4 bytes.
    EXPECT_EQ(L.memBytes - before, static_cast<int64_t>(vrqFMRecordBytes(2) + 24));
    EXPECT_EQ(VRQ_FMGetElementsize(ints), 4u);
    EXPECT_EQ(VRQ_FMGetSize(ints, 1), 3u);
    // A dimension index past the last one gives 0 instead of reading beyond dims.
    EXPECT_EQ(VRQ_FMGetSize(ints, 2), 0u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(VRQ_FMGetInt(ints, 4 * i), 0);  // zero-filled
    VRQ_FreeFixedMatrix(&L, ints);
    EXPECT_EQ(L.memBytes, before);
}

// Stands in for the host's callback. Its state is static because the function is passed as a plain
// pointer, so a test must set both fields before use.
struct Allowance {
    static inline int64_t bytes = 0;
    static inline int refusals = 0;
    static int64_t Callback(VRQ_State*, int code, void*, void*) {
        if (code == VRQ_CB_MEM_ALLOWANCE) return bytes;
        if (code == VRQ_CB_MEM_REFUSED) ++refusals;
        return 0;
    }
};

TEST_F(FixedMatrixTest, CreationAndGrowthAskForTheMemoryFirst) {
    L.callback = &Allowance::Callback;
    Allowance::refusals = 0;
    // The allowance is a total, not what is left: bytes already in use, plus one record, plus 80
    // bytes for ten doubles.
    Allowance::bytes = L.memBytes + static_cast<int64_t>(vrqFMRecordBytes(1)) + 80;
    EXPECT_EQ(Root({11}, FM_DOUBLE), nullptr);  // 88 bytes of elements
    TFixedMatrix* fm = Root({10}, FM_DOUBLE);   // exactly the room left
    ASSERT_NE(fm, nullptr);
    // An eleventh row would need 88 bytes, so the resize fails and leaves the array at ten rows.
    EXPECT_EQ(VRQ_FM_Resize(&L, fm, 11), 0);
    EXPECT_EQ(fm->dims[0], 10u);
    EXPECT_EQ(Allowance::refusals, 0);  // refusals are not reported
    L.callback = nullptr;
    VRQ_FreeFixedMatrix(&L, fm);
}

TEST_F(FixedMatrixTest, StridesAndOffsetsOfARootArray) {
    TFixedMatrix* fm = Counting({2, 3, 4});
    // Strides follow from the trailing extents: 3*4*8 = 96, 4*8 = 32, and 8 for one element.
    EXPECT_EQ(VRQ_FMGetRawLineSize(fm, 0), 96u);
    EXPECT_EQ(VRQ_FMGetRawLineSize(fm, 1), 32u);
    EXPECT_EQ(VRQ_FMGetRawLineSize(fm, 2), 8u);
    const uint64_t idx[] = {1, 2, 3}, rev[] = {3, 2, 1}, xchg[] = {2, 1, 3};
    // A count of 0 means all dimensions: 1*96 + 2*32 + 3*8 = 184. A count of 2 uses the first two
    // indices and gives 96 + 64 = 160.
    EXPECT_EQ(VRQ_FMGetOffsetByDims(fm, idx, 0), 184u);
    EXPECT_EQ(VRQ_FMGetOffsetByDims(fm, idx, 2), 160u);
    // The reverse form takes the last dimension's index first, and the exchange form takes indices
    // with dimensions 0 and 1 swapped; both name the element (1,2,3).
    EXPECT_EQ(VRQ_FMGetOffsetByDimsReverse(fm, rev, 3), 184u);
    EXPECT_EQ(VRQ_FMGetOffsetByDimsXchg(fm, xchg, 0, 1, 3), 184u);
    // One index on one dimension: index 2 at dimension 1 is 2 * 32 bytes.
    EXPECT_EQ(VRQ_FMGetOffset(fm, 1, 2), 64u);
    EXPECT_EQ(VRQ_FMGetBufferByDims(fm, idx, 0), fm->data.buf + 184);
    EXPECT_EQ(VRQ_FMGetDouble(fm, 184), 23.0);
    EXPECT_EQ(VRQ_FMGetDouble(fm, 192), 0.0);  // past the last element
    VRQ_FreeFixedMatrix(&L, fm);
}

TEST_F(FixedMatrixTest, SubArrayViewSharesItsParentAndKeepsItAlive) {
    const int64_t before = L.memBytes;
    TFixedMatrix* root = Counting({2, 3, 4});
    TObject ref, view;
    // Depth 1 fixes the first index, and offset 96 is the second 3 x 4 block, so the view starts
    // at element 12 and keeps the last two dimensions.
    VRQ_FMSetRef(&ref, root, 1, 96);
    ASSERT_EQ(VRQ_FMRefToFM(&L, &ref, &view), 1);
    ASSERT_EQ(view.tag, VT_FMARRAY);
    auto* v = static_cast<TFixedMatrix*>(view.value.p);
    EXPECT_EQ(DimsOf(v), (Dims{3, 4}));
    EXPECT_EQ(v->parent, root);
    // A capacity of 0 goes with a view, which has no buffer of its own.
    EXPECT_EQ(v->capacity, 0u);
    EXPECT_EQ(root->refs, 1u);
    EXPECT_EQ(VRQ_FMGetRawLineSize(v, 0), 32u);
    EXPECT_EQ(VRQ_FMGetBuffer(v), root->data.buf + 96);
    EXPECT_TRUE(VRQ_FMIsSequnce(v));
    EXPECT_EQ(VRQ_FMGetDouble(v, 0), 12.0);
    // A view costs only its two-dimensional record on top of the root's record and 24 * 8 = 192
    // element bytes.
    EXPECT_EQ(L.memBytes - before, static_cast<int64_t>(vrqFMRecordBytes(3) + 192 + vrqFMRecordBytes(2)));

    // A copy of the view is a root with the view's elements.
    TFixedMatrix* copy = VRQ_CreateFixedMatrixFromFixedMatrix(&L, v);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(DimsOf(copy), (Dims{3, 4}));
    for (uint64_t k = 0; k < 12; ++k) EXPECT_EQ(VRQ_FMGetDouble(copy, 8 * k), 12.0 + k);
    VRQ_FreeFixedMatrix(&L, copy);

    // Views that would reach outside the parent, change the element type or
    // take leading dimensions are refused.
    VRQ_FMSetRef(&ref, root, 1, 192);
    TObject none;
    EXPECT_EQ(VRQ_FMRefToFM(&L, &ref, &none), 0);
    const uint64_t lead[] = {2, 3};
    EXPECT_EQ(VRQ_CreateFixedMatrix(&L, 2, lead, FM_DOUBLE, root, 1, 0), nullptr);
    const uint64_t tail[] = {4};
    EXPECT_EQ(VRQ_CreateFixedMatrix(&L, 1, tail, FM_INT64, root, 1, 0), nullptr);
    EXPECT_EQ(VRQ_CreateFixedMatrix(&L, 1, tail, FM_DOUBLE, root, 1, 4), nullptr);  // splits an element
    EXPECT_EQ(VRQ_CreateFixedMatrix(&L, 1, tail, FM_DOUBLE, nullptr, 1, 0), nullptr);
    VRQ_FMSetRef(&ref, root, 3, 0);
    EXPECT_EQ(VRQ_FMRefToFM(&L, &ref, &none), 0);  // an element makes no view
    // None of the refused views may leave a reference behind; the one counted belongs to the first
    // view.
    EXPECT_EQ(root->refs, 1u);

    // The root's holder lets go first; the view still reads it and frees it.
    VRQ_FreeFixedMatrix(&L, root);
    // refs counts holders beyond the first. The root's own release drops it to 0 but frees
    // nothing, because the view is now the last holder.
    EXPECT_EQ(root->refs, 0u);
    EXPECT_EQ(VRQ_FMGetDouble(v, 8), 13.0);
    VRQ_FreeFixedMatrix(&L, v);
    EXPECT_EQ(L.memBytes, before);
}

TEST_F(FixedMatrixTest, ReshapeGivesAViewOfTheSameElements) {
    TFixedMatrix* fm = Counting({2, 6});
    // The element count must stay 12: 3 * 4 fits and 5 * 2 does not. 2^63 * 4 would wrap around in
    // 64 bits, so the product has to be checked for overflow.
    const uint64_t good[] = {3, 4}, bad[] = {5, 2}, huge[] = {uint64_t{1} << 63, 4};
    TFixedMatrix* v = VRQ_FMReshape(&L, fm, good, 2);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(VRQ_FMGetRawLineSize(v, 0), 32u);
    const uint64_t idx[] = {2, 1};
    // Index (2,1) in rows of four is element 2*4 + 1 = 9.
    EXPECT_EQ(VRQ_FMGetDouble(v, VRQ_FMGetOffsetByDims(v, idx, 0)), 9.0);
    EXPECT_EQ(VRQ_FMReshape(&L, fm, bad, 2), nullptr);
    EXPECT_EQ(VRQ_FMReshape(&L, fm, huge, 2), nullptr);  // count overflows
    EXPECT_EQ(VRQ_FMReshape(&L, fm, good, 0), nullptr);

    // A sub-array of the reshape strides by the reshape's dims.
    TObject ref, sub;
    // The offset counts 32-byte rows of the 3 x 4 shape, so this is its row 1, elements 4 to 7,
    // and not part of a row of six.
    VRQ_FMSetRef(&ref, v, 1, 32);
    ASSERT_EQ(VRQ_FMRefToFM(&L, &ref, &sub), 1);
    auto* s = static_cast<TFixedMatrix*>(sub.value.p);
    EXPECT_EQ(VRQ_FMGetRawLineSize(s, 0), 8u);
    EXPECT_EQ(VRQ_FMGetDouble(s, 0), 4.0);
    TFixedMatrix* copy = VRQ_CreateFixedMatrixFromFixedMatrix(&L, s);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(VRQ_FMGetDouble(copy, 24), 7.0);
    VRQ_FreeFixedMatrix(&L, copy);
    VRQ_FreeFixedMatrix(&L, s);
    VRQ_FreeFixedMatrix(&L, v);
    // With the copy independent and both views gone, the array is back to its single holder.
    EXPECT_EQ(fm->refs, 0u);
    VRQ_FreeFixedMatrix(&L, fm);
}

struct Runs {
    std::vector<uint64_t> sizes;
    std::vector<double> values;
    // The untyped context carries the Runs object. Bytes are read as doubles, so it suits only
    // arrays of FM_DOUBLE.
    static bool Collect(void* ctx, const uint8_t* p, uint64_t bytes) {
        auto* r = static_cast<Runs*>(ctx);
        r->sizes.push_back(bytes);
        for (uint64_t i = 0; i < bytes; i += 8) {
            double d;
            std::memcpy(&d, p + i, 8);
            r->values.push_back(d);
        }
        return true;
    }
};

TEST_F(FixedMatrixTest, RunsCoverEveryElementOnce) {
    TFixedMatrix* fm = Counting({2, 3, 4});
    Runs all;
    EXPECT_TRUE(VRQ_FMForEachRun(fm, &Runs::Collect, &all));
    // Elements without gaps arrive as a single run of 24 * 8 = 192 bytes rather than row by row.
    EXPECT_EQ(all.sizes, std::vector<uint64_t>{192});
    TObject ref, view;
    VRQ_FMSetRef(&ref, fm, 2, 160);  // elements 20 to 23
    ASSERT_EQ(VRQ_FMRefToFM(&L, &ref, &view), 1);
    auto* v = static_cast<TFixedMatrix*>(view.value.p);
    Runs part;
    EXPECT_TRUE(VRQ_FMForEachRun(v, &Runs::Collect, &part));
    EXPECT_EQ(part.values, (std::vector<double>{20, 21, 22, 23}));
    VRQ_FreeFixedMatrix(&L, v);

    TFixedMatrix* empty = Root({3, 0}, FM_DOUBLE);
    Runs none;
    // An array without elements succeeds without calling the callback.
    EXPECT_TRUE(VRQ_FMForEachRun(empty, &Runs::Collect, &none));
    EXPECT_TRUE(none.sizes.empty());
    VRQ_FreeFixedMatrix(&L, empty);
    VRQ_FreeFixedMatrix(&L, fm);
}

TEST_F(FixedMatrixTest, IncrementWalksRowMajor) {
    TFixedMatrix* fm = Counting({2, 3, 4});
    // Element (0,2,3) is number 11, the last of its block; one step carries into the first index
    // and lands on element 12 at offset 96.
    uint64_t idx[] = {0, 2, 3};
    uint8_t* p = VRQ_FMGetBufferByDims(fm, idx, 0);
    ASSERT_EQ(VRQ_FMInc(idx, fm, p), 1);
    EXPECT_EQ((Dims{idx, idx + 3}), (Dims{1, 0, 0}));
    EXPECT_EQ(p, fm->data.buf + 96);
    ASSERT_EQ(VRQ_FMInc(idx, fm, p), 1);  // within the last dimension: one element on
    EXPECT_EQ(p, fm->data.buf + 104);
    uint8_t* none = nullptr;
    ASSERT_EQ(VRQ_FMInc(idx, fm, none), 1);  // without a pointer it is computed
    // The index has moved on to (1,0,2), element 14, hence offset 112.
    EXPECT_EQ(none, fm->data.buf + 112);

    uint64_t last[] = {1, 2, 3};
    EXPECT_EQ(VRQ_FMEnd(last, fm), 1);
    // Stepping past the last element returns 0 and wraps the indices to zero, so the return value
    // is what ends a loop.
    EXPECT_EQ(VRQ_FMInc(last, fm, p), 0);
    EXPECT_EQ((Dims{last, last + 3}), (Dims{0, 0, 0}));
    EXPECT_EQ(VRQ_FMEnd(last, fm), 0);

    // Counting every step visits all 24 elements in order.
    int64_t sidx[3] = {0, 0, 0};
    uint8_t* q = fm->data.buf;
    int steps = 0;
    double expect = 0;
    // The element is read before the step, so the body also runs for the final element, where the
    // increment returns 0. This variant takes signed indices.
    do {
        double d;
        std::memcpy(&d, q, 8);
        EXPECT_EQ(d, expect++);
        ++steps;
    } while (VRQ_FMIncLONG(sidx, fm, q));
    EXPECT_EQ(steps, 24);

    // Holding dimension 1 at 2: (0,2,3) -> (1,2,0).
    uint64_t fixed[] = {0, 2, 3};
    uint8_t* f = VRQ_FMGetBufferByDims(fm, fixed, 0);
    ASSERT_EQ(VRQ_FMIncFixedDim(fixed, fm, 1, f), 1);
    EXPECT_EQ((Dims{fixed, fixed + 3}), (Dims{1, 2, 0}));
    // Element (1,2,0) is 12 + 2*4 = 20; elements 12 to 19 are skipped because their middle index
    // is not 2.
    EXPECT_EQ(f, fm->data.buf + 8 * 20);
    VRQ_FreeFixedMatrix(&L, fm);
}

TEST_F(FixedMatrixTest, NumbersConvertBetweenElementTypes) {
    struct Case {
        int32_t srcType;
        int64_t i;
        double d;
        int32_t dstType;
        int64_t wantI;
        // Doubles lose their fraction toward zero, and NaN or a value out of range gives the
        // smallest integer. A 64-bit integer going to int keeps its low 32 bits, so 2^32 + 5
        // becomes 5. Type 18 is read as a 64-bit integer.
        double wantD;
    } cases[] = {
        {FM_DOUBLE, 0, -2.7, FM_INT, -2, 0},
        {FM_DOUBLE, 0, 2.7, FM_INT64, 2, 0},
        {FM_DOUBLE, 0, NAN, FM_INT, INT32_MIN, 0},
        {FM_DOUBLE, 0, 1e30, FM_INT64, INT64_MIN, 0},
        {FM_INT64, (int64_t{1} << 32) + 5, 0, FM_INT, 5, 0},
        {18, -3, 0, FM_DOUBLE, 0, -3.0},
        {FM_INT, -1, 0, FM_INT64, -1, 0},
        {99, 7, 0, FM_INT64, 0, 0},  // unknown source: 0
    };
    for (const Case& c : cases) {
        uint8_t src[8] = {}, dst[8] = {};
        // The source bytes must have the width their type is read with: 4 for FM_INT, 8 for the
        // rest. The memcpy calls avoid aliasing a byte buffer through another type.
        if (c.srcType == FM_DOUBLE) std::memcpy(src, &c.d, 8);
        else if (c.srcType == FM_INT) {
            int32_t v = static_cast<int32_t>(c.i);
            std::memcpy(src, &v, 4);
        } else std::memcpy(src, &c.i, 8);
        VRQ_CastType(dst, c.dstType, src, c.srcType);
        if (c.dstType == FM_INT) {
            int32_t v;
            std::memcpy(&v, dst, 4);
            EXPECT_EQ(v, c.wantI) << c.srcType << "->" << c.dstType;
        } else if (c.dstType == FM_INT64) {
            int64_t v;
            std::memcpy(&v, dst, 8);
            EXPECT_EQ(v, c.wantI) << c.srcType << "->" << c.dstType;
        } else {
            double v;
            std::memcpy(&v, dst, 8);
            EXPECT_EQ(v, c.wantD) << c.srcType << "->" << c.dstType;
        }
    }
}

TEST_F(FixedMatrixTest, CellReferencesReadAndWriteElements) {
    TFixedMatrix* fm = Root({2, 2}, FM_INT);
    TObject v;
    SetInt(&v, 7);
    // Offset 12 is the last of four ints, element (1,1).
    EXPECT_EQ(VRQ_FMCellFromObj(&L, fm, 12, &v), 1);
    v.tag = VT_DOUBLE;
    // Storing -3.9 in an int array cuts it to -3, which the reads further down rely on.
    v.value.d = -3.9;
    EXPECT_EQ(VRQ_FMCellFromObj(&L, fm, 4, &v), 1);
    EXPECT_EQ(VRQ_FMCellFromObj(&L, fm, 16, &v), 0);  // outside the array
    TObject text;
    SetText(&L, &text, "5");
    // A string is refused even when its text is a number.
    EXPECT_EQ(VRQ_FMCellFromObj(&L, fm, 0, &text), 0);
    VRQ_FreeObjectContent(&L, &text);

    TObject ref;
    ref.own = OWN_BORROWED;
    VRQ_FMSetRef(&ref, fm, 2, 12);
    // Setting a reference leaves the cell's ownership mark as it was.
    EXPECT_EQ(ref.own, OWN_BORROWED);
    TFixedMatrix* got = nullptr;
    uint32_t depth = 0;
    uint64_t offset = 0;
    ASSERT_TRUE(VRQ_FMGetRef(&ref, got, depth, offset));
    EXPECT_EQ(got, fm);
    EXPECT_EQ(depth, 2u);
    EXPECT_EQ(offset, 12u);
    TObject out;
    // The depth equals the number of dimensions, so the reference names one element and its value
    // can be read out.
    ASSERT_EQ(VRQ_FMRefIsCell(&ref, &out), 1);
    EXPECT_EQ(out.tag, VT_INT);
    // Unary plus passes a copy of the value, so the macro does not bind a reference to the field
    // itself.
    EXPECT_EQ(+out.value.i, 7);

    // An element reference as the value stores the element it names.
    EXPECT_EQ(VRQ_FMCellFromObj(&L, fm, 0, &ref), 1);
    EXPECT_EQ(VRQ_FMGetInt(fm, 0), 7);
    EXPECT_EQ(VRQ_FMGetInt(fm, 4), -3);
    EXPECT_EQ(VRQ_FMGetInt64(fm, 4), -3);
    EXPECT_EQ(VRQ_FMGetDouble(fm, 4), -3.0);

    VRQ_FMSetRef(&ref, fm, 1, 8);  // a row: not one element
    EXPECT_EQ(VRQ_FMRefIsCell(&ref, &out), 0);
    EXPECT_EQ(VRQ_GetFM(&L, &ref), fm);
    // This cell holds a double, so there is no array to return.
    EXPECT_EQ(VRQ_GetFM(&L, &v), nullptr);
    VRQ_FreeFixedMatrix(&L, fm);
}

TEST_F(FixedMatrixTest, ResizeGrowsByDoublingAndShrinksBelowHalf) {
    const int64_t before = L.memBytes;
    TFixedMatrix* fm = Root({4, 2}, FM_INT64);
    ASSERT_EQ(fm->capacity, 64u);
    int64_t* p = reinterpret_cast<int64_t*>(fm->data.buf);
    for (int i = 0; i < 8; ++i) p[i] = i + 1;
    const int64_t record = static_cast<int64_t>(vrqFMRecordBytes(2));

    EXPECT_EQ(VRQ_FM_Resize(&L, fm, 4), 1);
    // Doubling the capacity of 64 covers the 96 bytes needed. Accounting follows size, not
    // capacity, so 96 bytes are charged and not 128.
    ASSERT_EQ(VRQ_FM_Resize(&L, fm, 6), 1);  // 96 bytes: capacity doubles to 128
    EXPECT_EQ(fm->capacity, 128u);
    EXPECT_EQ(fm->size, 96u);
    EXPECT_EQ(VRQ_FMGetInt64(fm, 56), 8);
    EXPECT_EQ(VRQ_FMGetInt64(fm, 64), 0);  // new rows are zero
    EXPECT_EQ(L.memBytes - before, record + 96);

    // Twice 128 is only 256, short of 320, so the capacity grows by 134217728 bytes instead.
    ASSERT_EQ(VRQ_FM_Resize(&L, fm, 20), 1);  // 320 bytes: past the doubling
    EXPECT_EQ(fm->capacity, 134217728u + 128u);
    ASSERT_EQ(VRQ_FM_Resize(&L, fm, 4), 1);   // 64 < half: reallocated down
    EXPECT_EQ(fm->capacity, 64u);
    ASSERT_EQ(VRQ_FM_Resize(&L, fm, 3), 1);   // 48 >= 32: buffer kept
    EXPECT_EQ(fm->capacity, 64u);
    ASSERT_EQ(VRQ_FM_Resize(&L, fm, 1), 1);   // 16 < 32: reallocated to 16
    EXPECT_EQ(fm->capacity, 16u);
    // The first row survives all the reallocations; its second element still holds 2.
    EXPECT_EQ(VRQ_FMGetInt64(fm, 8), 2);
    EXPECT_EQ(L.memBytes - before, record + 16);
    // 2^62 rows of 16 bytes do not fit in 64 bits; the array stays usable after the refusal.
    EXPECT_EQ(VRQ_FM_Resize(&L, fm, uint64_t{1} << 62), 0);  // bytes overflow
    // Zero rows release the buffer but keep the record, which still has to be freed.
    ASSERT_EQ(VRQ_FM_Resize(&L, fm, 0), 1);
    EXPECT_EQ(fm->data.buf, nullptr);
    EXPECT_EQ(L.memBytes - before, record);
    VRQ_FreeFixedMatrix(&L, fm);
    EXPECT_EQ(L.memBytes, before);
}

TEST_F(FixedMatrixTest, DeleteIndexMovesRowsDown) {
    const int64_t before = L.memBytes;
    TFixedMatrix* fm = Root({4, 2}, FM_INT);
    int32_t* p = reinterpret_cast<int32_t*>(fm->data.buf);
    for (int i = 0; i < 8; ++i) p[i] = i;
    EXPECT_EQ(VRQ_FMDeleteIndex(&L, fm, 4), 0);
    // The largest 64-bit index must be refused too; adding 1 to it before the check would wrap to
    // 0.
    EXPECT_EQ(VRQ_FMDeleteIndex(&L, fm, static_cast<uint64_t>(-1)), 0);
    ASSERT_EQ(VRQ_FMDeleteIndex(&L, fm, 1), 1);
    EXPECT_EQ(fm->dims[0], 3u);
    EXPECT_EQ(fm->capacity, 32u);  // 24 is not below half
    // Deleting row 1 moves row 2, holding 4 and 5, down to offset 8.
    EXPECT_EQ(VRQ_FMGetInt(fm, 8), 4);
    // Two rows take 16 bytes, exactly half of 32, so the buffer is kept; the next deletion goes
    // below half and reallocates.
    ASSERT_EQ(VRQ_FMDeleteIndex(&L, fm, 2), 1);
    ASSERT_EQ(VRQ_FMDeleteIndex(&L, fm, 0), 1);  // 8 < 16: reallocated
    EXPECT_EQ(fm->capacity, 8u);
    EXPECT_EQ(VRQ_FMGetInt(fm, 0), 4);
    EXPECT_EQ(VRQ_FMGetInt(fm, 4), 5);
    EXPECT_EQ(L.memBytes - before, static_cast<int64_t>(vrqFMRecordBytes(2) + 8));
    VRQ_FreeFixedMatrix(&L, fm);
    EXPECT_EQ(L.memBytes, before);
}

TEST_F(FixedMatrixTest, RowOperationsKeepTheBufferWhileAViewLives) {
    TFixedMatrix* fm = Counting({4, 2});
    TObject ref, view;
    VRQ_FMSetRef(&ref, fm, 1, 48);  // the last row
    ASSERT_EQ(VRQ_FMRefToFM(&L, &ref, &view), 1);
    auto* v = static_cast<TFixedMatrix*>(view.value.p);
    EXPECT_EQ(VRQ_FM_Resize(&L, v, 2), 0);  // views have no rows of their own
    EXPECT_EQ(VRQ_FMDeleteIndex(&L, v, 0), 0);
    // 16 bytes of 64 would normally move to a smaller buffer, but a live view points into this
    // one, so it must stay where it is.
    ASSERT_EQ(VRQ_FM_Resize(&L, fm, 1), 1);
    EXPECT_EQ(fm->capacity, 64u);
    ASSERT_EQ(VRQ_FMDeleteIndex(&L, fm, 0), 1);
    EXPECT_EQ(fm->capacity, 64u);
    // Offset 8 of the view is byte 56 of the parent's buffer, element 7, although the parent now
    // has no rows.
    EXPECT_EQ(VRQ_FMGetDouble(v, 8), 7.0);  // still inside the buffer
    VRQ_FreeFixedMatrix(&L, v);
    VRQ_FreeFixedMatrix(&L, fm);
}

TEST_F(FixedMatrixTest, CellsHoldArrays) {
    TObject cell;
    const uint64_t dims[] = {3};
    TFixedMatrix* fm = VRQ_CreateFixedMatrixObj(&L, &cell, 1, dims, FM_INT64);
    ASSERT_NE(fm, nullptr);
    EXPECT_EQ(cell.tag, VT_FMARRAY);
    EXPECT_EQ(cell.own, OWN_OWNED);
    EXPECT_EQ(VRQ_GetFM(&L, &cell), fm);
    const uint64_t none[] = {0};
    // Overwriting the cell does not free the array, which stays reachable through fm and is put
    // back below.
    SetInt(&cell, 5);
    EXPECT_EQ(VRQ_CreateFixedMatrixObj(&L, &cell, 0, none, FM_INT64), nullptr);
    EXPECT_EQ(cell.tag, VT_INT);  // untouched on failure
    VRQ_SetFM(&L, &cell, fm);
    EXPECT_EQ(cell.tag, VT_FMARRAY);
    // The result is the part of refs that baseRefs does not account for: 1 against 0 gives 1, and
    // 1 against 1 gives 0.
    EXPECT_EQ(VRQ_FixedMatrixCheckRefs(fm), 0u);
    ++fm->refs;
    EXPECT_EQ(VRQ_FixedMatrixCheckRefs(fm), 1u);
    ++fm->baseRefs;
    EXPECT_EQ(VRQ_FixedMatrixCheckRefs(fm), 0u);
    VRQ_FreeFixedMatrix(&L, fm);  // drops the extra reference
    EXPECT_EQ(fm->refs, 0u);
    // With refs at 0 this call frees the array; a null pointer is accepted as well.
    VRQ_FreeFixedMatrix(&L, fm);
    VRQ_FreeFixedMatrix(&L, nullptr);
    EXPECT_EQ(EncodeObject(&cell, nullptr), 0);
    cell.tag = VT_NIL;
}

}  // namespace
