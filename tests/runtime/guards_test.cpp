/*
 * Tests the scope guards that give back runtime objects when a block ends: cells, raw blocks,
 * stream handles, graphs, and holds on tables and matrices. Most tests open an inner scope, let
 * the guards go at its closing brace and then look at what is left. For tables two counts matter:
 * refs, the holders beyond the first, and locks, which bars new keys while above 0. A null object
 * is passed to most guards as well, and must be accepted.
 */
#include "runtime/guards.h"

#include <string>

#include <gtest/gtest.h>

#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "runtime/stream_registry.h"
#include "value_state_fixture.h"

namespace {

class GuardTest : public ValueStateTest {
protected:
    void TearDown() override {
        // Checked before the base class tears the state down, while the list can still show a
        // table that some guard failed to release.
        EXPECT_EQ(L.tables, nullptr) << "a table was left on the state's list";
        ValueStateTest::TearDown();
    }
};

TEST_F(GuardTest, CellGuardsReleaseContentOrCell) {
    TObject cell;
    SetText(&L, &cell, "released");
    TObject* heap = VRQ_NewObject();
    SetNewTable(&L, heap);
    {
        GuardTObject nothing(&L, nullptr, true);
        // The last argument picks what goes: false empties the cell but leaves the cell itself,
        // which here lives on the stack, and true also frees the heap cell.
        GuardTObject content(&L, &cell, false);
        GuardTObject whole(&L, heap, true);
    }
    EXPECT_EQ(cell.tag, VT_NIL);
    EXPECT_EQ(cell.own, OWN_OWNED);
}

TEST_F(GuardTest, BlockGuardsFreeWhatTheyHoldAtTheEnd) {
    void* block = VRQ_Malloc(16);
    void* slot = VRQ_Malloc(8);
    {
        GuardFree free1(block);
        GuardFree none(nullptr);
        // Takes the address of the pointer, not its value, so the block to free is looked up only
        // when the guard ends.
        GuardFreePtr free2(&slot);
        // The slot changes inside the scope: the guard frees the new block.
        VRQ_Free(slot);
        slot = VRQ_Malloc(32);
        // Declared before its guard, so it is still alive when the guard's destructor reads it.
        void* empty = nullptr;
        GuardFreePtr nothing(&empty);
        GuardFreePtr nullSlot(nullptr);
    }
    SUCCEED() << "ASan reports a leak or a double free";
}

TEST_F(GuardTest, StreamGuardDeletesTheRegisteredHandle) {
    auto* s = new TStream;
    VRQ_AddStrm(s);
    {
        GuardVRQStream guard(s);
        GuardVRQStream none(nullptr);
        EXPECT_TRUE(VRQ_CheckStrm(s));
    }
    EXPECT_FALSE(VRQ_CheckStrm(s));
}

TEST_F(GuardTest, GraphGuardFreesEitherKind) {
    {
        GuardGraph g(VRQ_NewGraph(&L, "g", 0), &L, false);
        // The flag tells the guard which kind it holds: true goes with VRQ_NewBGraph, false with
        // VRQ_NewGraph.
        GuardGraph group(VRQ_NewBGraph(&L), &L, true);
        GuardGraph none(nullptr, &L, false);
    }
}

TEST_F(GuardTest, HoldOnATableOutlivesItsCell) {
    TObject cell;
    SetNewTable(&L, &cell);
    Hash* t = cell.value.h;
    SetText(&L, VRQ_HashSetSZString(&L, t, "k"), "v");
    {
        GuardHash hold(&L, t, GUARD_TABLE, false);
        EXPECT_EQ(t->refs, 1);
        VRQ_FreeObjectContent(&L, &cell);
        // Zero refs still means one holder: the cell's release took the count from 1 to 0, and the
        // guard now keeps the table alive alone.
        EXPECT_EQ(t->refs, 0);
        EXPECT_EQ(As<std::string>(VRQ_HashGetSZString(&L, t, "k")), "v");
    }  // the last holder releases the table
}

TEST_F(GuardTest, LockedTableRejectsNewKeysWhileGuarded) {
    TObject cell;
    SetNewTable(&L, &cell);
    Hash* t = cell.value.h;
    SetInt(VRQ_HashSetInt(&L, t, 1), 1);
    {
        GuardHash hold(&L, t, GUARD_TABLE, true);
        EXPECT_EQ(t->locks, 1);
        // Keeps whatever the rejected insert writes to stderr out of the test's output.
        testing::internal::CaptureStderr();
        EXPECT_THROW(VRQ_HashSetInt(&L, t, 2), int);
        testing::internal::GetCapturedStderr();
        EXPECT_NE(VRQ_HashSetInt(&L, t, 1), nullptr) << "existing keys stay writable";
    }
    EXPECT_EQ(t->locks, 0);
    EXPECT_EQ(t->refs, 0);
    // The key refused under the lock goes in once the guard has ended.
    SetInt(VRQ_HashSetInt(&L, t, 2), 2);
    VRQ_FreeObjectContent(&L, &cell);
}

TEST_F(GuardTest, ObjectsOfAnotherStateAreLeftAlone) {
    VRQ_State M{};
    VRQ_SInit(&M);
    TObject cell, mcell;
    SetNewTable(&M, &cell);
    ASSERT_EQ(VRQ_CreateMatrix(&M, &mcell, 2, 1, nullptr), 1);
    auto* m = static_cast<TMatrix*>(mcell.value.p);
    {
        // The guards are given L while the objects belong to M, so they must change neither count,
        // even with locking asked for.
        GuardHash table(&L, cell.value.h, GUARD_TABLE, true);
        GuardHash matrix(&L, m, GUARD_MATRIX, true);
        GuardHash none(&L, nullptr, GUARD_TABLE, true);
        EXPECT_EQ(cell.value.h->refs, 0);
        EXPECT_EQ(cell.value.h->locks, 0);
        EXPECT_EQ(m->refs, 0u);
    }
    EXPECT_EQ(cell.value.h->refs, 0);
    VRQ_FreeObjectContent(&M, &cell);
    VRQ_FreeObjectContent(&M, &mcell);
    // The fixture only looks after L, so M is emptied, collected and freed here before its byte
    // count is checked.
    VRQ_GCCollect(&M, 0);
    VRQ_SFreeAll(&M);
    EXPECT_EQ(M.memBytes, 0);
}

TEST_F(GuardTest, GuardAndUnguardMoveTheLockCount) {
    TObject cell;
    SetNewTable(&L, &cell);
    Hash* t = cell.value.h;
    GuardHashValue v(t, GUARD_TABLE, false);
    v.guard();
    EXPECT_TRUE(v.locked());
    EXPECT_EQ(t->locks, 1);
    v.unguard();
    EXPECT_FALSE(v.locked());
    EXPECT_EQ(t->locks, 0);
    GuardHashValue other;
    other.set(nullptr, GUARD_GLOBALCACHE, false);
    other.guard();  // only the flag
    EXPECT_TRUE(other.locked());
    other.lock(&L);
    other.release(&L);
    VRQ_FreeObjectContent(&L, &cell);
}

TEST_F(GuardTest, HoldListGrowsAndGivesEverythingBack) {
    TObject cells[5];
    for (TObject& c : cells) SetNewTable(&L, &c);
    {
        GuardHashs holds(&L, 1);
        for (TObject& c : cells) holds.Add(c.value.h, GUARD_TABLE, true);
        EXPECT_EQ(holds.Count(), 5);
        // Starting with room for 1, five adds end at 8, which fits doubling: 1, 2, 4, 8.
        EXPECT_EQ(holds.Capacity(), 8);
        for (TObject& c : cells) {
            EXPECT_EQ(c.value.h->refs, 1);
            EXPECT_EQ(c.value.h->locks, 1);
            VRQ_FreeObjectContent(&L, &c);  // the list keeps each table
        }
    }
    // Lives to the end of the test body, so it releases its table after the cell has let go and
    // before TearDown checks the list.
    GuardHashs empty(&L, 0);  // no room at first: the first Add makes some
    TObject c;
    SetNewTable(&L, &c);
    empty.Add(c.value.h, GUARD_TABLE, false);
    EXPECT_EQ(empty.Capacity(), 1);
    VRQ_FreeObjectContent(&L, &c);
}

}  // namespace
