#include "runtime/grid_compute.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tests/runtime/value_state_fixture.h"

namespace {

// A descriptor whose record keeps, in its first word, how often compute ran
// and, in its second, whether compute should fail.
struct Probe {
    static inline int released = 0;
    static inline void* passedA = nullptr;

    static void Init(VRQ_State*, TGridCompute* rec) { rec->uses = 1; }
    static void Release(VRQ_State*, TGridCompute*, void* a, void*) {
        ++released;
        passedA = a;
    }
    static int32_t Compute(VRQ_State* L, TGridCompute* rec, TObject* dst, int32_t flag, int32_t* code,
                           char** err) {
        rec->words[0] = reinterpret_cast<void*>(reinterpret_cast<intptr_t>(rec->words[0]) + 1);
        if (rec->words[1]) {
            *code = 7;
            *err = VRQ_Strdup("no grid");
            SetText(L, dst, "partial");  // left behind on failure
            return 0;
        }
        SetInt(dst, 40 + flag);
        return 1;
    }
};

constexpr GridDescriptor kProbe{&Probe::Release, &Probe::Compute, &Probe::Init};

using GridComputeTest = ValueStateTest;

TEST_F(GridComputeTest, RecordIsCountedAndReleasedByItsLastUse) {
    Probe::released = 0;
    const int64_t before = L.memBytes;
    TGridCompute* rec = VRQ_NewGridCompute(&L, &kProbe);
    EXPECT_EQ(L.memBytes - before, 176);
    EXPECT_EQ(rec->desc, &kProbe);
    EXPECT_EQ(rec->L, &L);
    EXPECT_EQ(rec->uses, 1);
    ++rec->uses;
    EXPECT_EQ(VRQ_FreeGridCompute(&L, rec, nullptr, nullptr), rec);
    EXPECT_EQ(Probe::released, 0);
    int marker = 0;
    EXPECT_EQ(VRQ_FreeGridCompute(&L, rec, &marker, nullptr), nullptr);
    EXPECT_EQ(Probe::released, 1);
    EXPECT_EQ(Probe::passedA, &marker);
    EXPECT_EQ(L.memBytes, before);
    EXPECT_EQ(VRQ_FreeGridCompute(&L, nullptr, nullptr, nullptr), nullptr);

    // Without init the use count stays 0 and the record is never freed by a
    // release; it is handed back as it is.
    constexpr GridDescriptor bare{nullptr, &Probe::Compute, nullptr};
    TGridCompute* unused = VRQ_NewGridCompute(&L, &bare);
    EXPECT_EQ(VRQ_FreeGridCompute(&L, unused, nullptr, nullptr), unused);
    unused->uses = 1;
    EXPECT_EQ(VRQ_FreeGridCompute(&L, unused, nullptr, nullptr), nullptr);
    EXPECT_EQ(L.memBytes, before);
}

TEST_F(GridComputeTest, FailedComputeKeepsTheDeferredValue) {
    TGridCompute* rec = VRQ_NewGridCompute(&L, &kProbe);
    rec->words[1] = reinterpret_cast<void*>(1);
    TObject cell;
    cell.tag = VT_GRIDCOMPUTE;
    cell.value.p = rec;
    const int64_t before = L.memBytes;
    VRQ_CalcGridCompute(&cell);
    VRQ_CalcGridCompute(&cell);  // computed again on the next read
    EXPECT_EQ(cell.tag, VT_GRIDCOMPUTE);
    EXPECT_EQ(reinterpret_cast<intptr_t>(rec->words[0]), 2);
    EXPECT_EQ(L.memBytes, before);  // the partial result was released

    TObject plain;
    SetInt(&plain, 3);
    VRQ_CalcGridCompute(&plain);
    EXPECT_EQ(+plain.value.i, 3);
    VRQ_PeekGrid(&L, &cell, true);
    EXPECT_EQ(VRQ_FreeGridCompute(&L, rec, nullptr, nullptr), nullptr);
    cell.tag = VT_NIL;
}

TEST_F(GridComputeTest, ComputedValueReplacesTheDeferredOne) {
    Probe::released = 0;
    const int64_t before = L.memBytes;
    TObject cell;
    cell.tag = VT_GRIDCOMPUTE;
    cell.value.p = VRQ_NewGridCompute(&L, &kProbe);
    VRQ_CalcGridCompute(&cell);
    ASSERT_EQ(cell.tag, VT_INT);
    EXPECT_EQ(+cell.value.i, 41);  // reads compute with flag 1
    EXPECT_EQ(cell.own, OWN_OWNED);
    // Replacing the cell's content gave up its only use of the record.
    EXPECT_EQ(Probe::released, 1);
    EXPECT_EQ(L.memBytes, before);
}

}  // namespace
