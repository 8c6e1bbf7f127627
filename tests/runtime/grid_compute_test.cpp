/*
 * Exercises deferred cell values: a cell tagged VT_GRIDCOMPUTE points at a counted record, and the
 * record's descriptor supplies the functions that set it up, compute its value and release it. Two
 * fake descriptors log their calls in static counters, so the tests can tell how often the runtime
 * ran them. The tests follow a record from creation through failed and successful computes to its
 * last release, then repeat the read through the table lookups. Memory is checked by comparing the
 * state's memBytes before and after.
 */
#include "runtime/grid_compute.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/runtime/value_state_fixture.h"

namespace {

// A descriptor whose record keeps, in its first word, how often compute ran
// and, in its second, whether compute should fail.
struct Probe {
    // Static, so the count carries over from one test to the next; a test that checks it sets it
    // to 0 first.
    static inline int released = 0;
    static inline void* passedA = nullptr;

    // The creator's own use is counted here. Without it the count would stay at 0 and a release
    // would hand the record back instead of freeing it.
    static void Init(VRQ_State*, TGridCompute* rec) { rec->uses = 1; }
    static void Release(VRQ_State*, TGridCompute*, void* a, void*) {
        ++released;
        passedA = a;
    }
    static int32_t Compute(VRQ_State* L, TGridCompute* rec, TObject* dst, int32_t flag, int32_t* code,
                           char** err) {
        // The word serves as a plain integer stored in a pointer: it starts at null, so two runs
        // leave the value 2.
        rec->words[0] = reinterpret_cast<void*>(reinterpret_cast<intptr_t>(rec->words[0]) + 1);
        if (rec->words[1]) {
            *code = 7;
            *err = VRQ_Strdup("no grid");
            SetText(L, dst, "partial");  // left behind on failure
            return 0;
        }
        // The flag shows up in the result, so a test can read back which one the runtime passed:
        // 41 means flag 1.
        SetInt(dst, 40 + flag);
        return 1;
    }
};

constexpr GridDescriptor kProbe{&Probe::Release, &Probe::Compute, &Probe::Init};

class GridComputeTest : public ValueStateTest {
protected:
    TObject table;
};

TEST_F(GridComputeTest, RecordIsCountedAndReleasedByItsLastUse) {
    Probe::released = 0;
    const int64_t before = L.memBytes;
    TGridCompute* rec = VRQ_NewGridCompute(&L, &kProbe);
    EXPECT_EQ(L.memBytes - before, 176);
    EXPECT_EQ(rec->desc, &kProbe);
    EXPECT_EQ(rec->L, &L);
    EXPECT_EQ(rec->uses, 1);
    // A second use, taken by hand: the first release below drops the count from 2 to 1 and returns
    // the record, the second reaches 0, runs Release and returns null.
    ++rec->uses;
    EXPECT_EQ(VRQ_FreeGridCompute(&L, rec, nullptr, nullptr), rec);
    EXPECT_EQ(Probe::released, 0);
    // Only the address matters: it shows that the caller's extra argument reaches Release
    // unchanged.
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
    // Giving the record one use by hand lets the next call free it, which also covers a descriptor
    // that has no release function.
    unused->uses = 1;
    EXPECT_EQ(VRQ_FreeGridCompute(&L, unused, nullptr, nullptr), nullptr);
    EXPECT_EQ(L.memBytes, before);
}

TEST_F(GridComputeTest, FailedComputeKeepsTheDeferredValue) {
    TGridCompute* rec = VRQ_NewGridCompute(&L, &kProbe);
    // Any non-null second word makes Probe::Compute fail.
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
    // A cell with any other tag must come through untouched.
    VRQ_CalcGridCompute(&plain);
    EXPECT_EQ(+plain.value.i, 3);
    VRQ_PeekGrid(&L, &cell, true);
    // The failed computes and the peek left the use count at 1, so this single release frees the
    // record.
    EXPECT_EQ(VRQ_FreeGridCompute(&L, rec, nullptr, nullptr), nullptr);
    // The cell still points at the freed record, so its tag is cleared by hand to keep anything
    // from following that pointer.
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
    // The unary plus hands the macro a copy of the field instead of a reference to it.
    EXPECT_EQ(+cell.value.i, 41);  // reads compute with flag 1
    EXPECT_EQ(cell.own, OWN_OWNED);
    // Replacing the cell's content gave up its only use of the record.
    EXPECT_EQ(Probe::released, 1);
    EXPECT_EQ(L.memBytes, before);
}

// Counts every computation; fails while failing is set.
struct Counting {
    static inline int computes = 0;
    static inline bool failing = false;
    static void Init(VRQ_State*, TGridCompute* rec) { rec->uses = 1; }
    static int32_t Compute(VRQ_State*, TGridCompute*, TObject* dst, int32_t, int32_t*, char**) {
        ++computes;
        if (failing) return 0;
        SetInt(dst, 7);
        return 1;
    }
};

constexpr GridDescriptor kCountingDescriptor{nullptr, &Counting::Compute, &Counting::Init};

TEST_F(GridComputeTest, EveryTableLookupComputesADeferredValueOnce) {
    SetNewTable(&L, &table);
    Hash* t = table.value.h;
    TLstr* name = VRQ_SNewLstr(&L, "k", 1);
    TObject intKey, strKey;
    SetInt(&intKey, 3);
    strKey.tag = VT_LSTR;
    strKey.value.ls = name;
    strKey.own = OWN_BORROWED;
    const std::u16string wide = u"k";
    using Read = std::function<TObject*()>;
    // Each entry reaches one of two cells, the one under integer 3 or the one under string "k".
    // Node lookups return the node, so those entries take the address of its val to give a cell
    // like the others.
    const std::vector<std::pair<const char*, Read>> reads = {
        {"HashGet", [&] { return VRQ_HashGet(&L, t, &intKey); }},
        {"HashGetInt", [&] { return VRQ_HashGetInt(t, 3); }},
        {"HashGetInt64", [&] { return VRQ_HashGetInt64(t, 3); }},
        {"HashGetIntPtr", [&] { return VRQ_HashGetIntPtr(t, 3); }},
        {"HashGetString", [&] { return VRQ_HashGetString(t, name); }},
        {"HashGetSZString", [&] { return VRQ_HashGetSZString(&L, t, "k"); }},
        {"HashGetSZStringEx", [&] { return VRQ_HashGetSZStringEx(&L, t, "k", 1); }},
        {"HashGetWStringEx", [&] { return VRQ_HashGetWStringEx(&L, t, wide.c_str(), 1); }},
        {"HashNodeGetInt", [&] { return &VRQ_HashNodeGetInt(t, 3)->val; }},
        {"HashNodeGetInt64", [&] { return &VRQ_HashNodeGetInt64(t, 3)->val; }},
        {"HashNodeGetString", [&] { return &VRQ_HashNodeGetString(t, name)->val; }},
        {"HashNodeGetSZString", [&] { return &VRQ_HashNodeGetSZString(t, "k")->val; }},
        {"HashNodeGetSZStringEx", [&] { return &VRQ_HashNodeGetSZStringEx(t, "k", 1)->val; }},
        {"HashNodeGet", [&] { return &VRQ_HashNodeGet(t, &strKey)->val; }},
    };
    for (const auto& [what, read] : reads) {
        // Both cells get a fresh deferred value for every entry, replacing the 7 or the unread
        // record left by the previous one.
        for (TObject* cell : {VRQ_HashSetInt(&L, t, 3), VRQ_HashSetSZString(&L, t, "k")}) {
            VRQ_FreeObjectContent(&L, cell);
            cell->tag = VT_GRIDCOMPUTE;
            cell->value.p = VRQ_NewGridCompute(&L, &kCountingDescriptor);
        }
        Counting::computes = 0;
        Counting::failing = true;
        EXPECT_EQ(read()->tag, VT_GRIDCOMPUTE) << what;
        EXPECT_EQ(read()->tag, VT_GRIDCOMPUTE) << what;  // a failure is tried again
        Counting::failing = false;
        EXPECT_EQ(read()->tag, VT_INT) << what;
        EXPECT_EQ(+read()->value.i, 7) << what;  // computed once
        // Four reads, three computes: two failures, one success, and a last read that finds the
        // stored 7. A lookup that also computed the other cell would push the count higher.
        EXPECT_EQ(Counting::computes, 3) << what;
    }
    Counting::computes = 0;
    // A missing key gives the shared nil object from a value lookup and null from a node lookup,
    // and neither runs a compute.
    EXPECT_EQ(VRQ_HashGetInt(t, 99), VRQ_GetGlobalNilObj());
    EXPECT_EQ(VRQ_HashNodeGetInt(t, 99), nullptr);
    EXPECT_EQ(Counting::computes, 0);
    VRQ_FreeObjectContent(&L, &table);
}

}  // namespace
