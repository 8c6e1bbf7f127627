// The value core's cells that refer to a global cache entry (tag 26), as the
// cache handles them through the table it fills at load: holds, release,
// copies, detaching and the stream writer.
#include <string>

#include <gtest/gtest.h>

#include "runtime/guards.h"
#include "runtime/lmatrix.h"
#include "runtime/lvalue_access.h"
#include "services/global_cache.h"
#include "tests/runtime/stream_test_support.h"
#include "tests/runtime/value_state_fixture.h"

namespace {

// L, a second state M and a cell of L, all torn down and checked.
class CacheCellTest : public TwoStateTest {
protected:
    void TearDown() override {
        VRQ_FreeObjectContent(&L, &cell);
        TwoStateTest::TearDown();
    }

    TObject cell;
};

TEST_F(CacheCellTest, HoldsOnMatricesAndCacheEntries) {
    TObject mcell;
    ASSERT_EQ(VRQ_CreateMatrix(&L, &mcell, 2, 1, nullptr), 1);
    auto* m = static_cast<TMatrix*>(mcell.value.p);
    TObject* cached = VRQ_NewObject();
    SetText(&L, cached, "cached");
    auto* entry = new VRGlobalCache(&L, cached);
    {
        GuardHash matrix(&L, m, GUARD_MATRIX, true);
        GuardHash cache(&L, entry, GUARD_GLOBALCACHE, false);
        EXPECT_EQ(m->refs, 1u);
        EXPECT_EQ(m->locks, 1u);
        EXPECT_EQ(entry->refs.load(), 2u);
        EXPECT_EQ(entry->UsesBy(&L), 1);
        VRQ_FreeObjectContent(&L, &mcell);  // the guard now holds the matrix alone
        EXPECT_EQ(m->refs, 0u);
        entry->DecRef(nullptr, false);      // and the entry
    }
}

TEST_F(CacheCellTest, GlobalCacheReferenceDropsItsReference) {
    TObject* value = VRQ_NewObject();
    SetText(&L, value, "cached");
    auto* e = new VRGlobalCache(&L, value);
    TObject ref;
    ref.tag = VT_GLOBALCACHE;
    ref.value.p = VRQ_GlobalCacheIncRef(&L, e);
    VRQ_FreeObjectContent(&L, &ref);
    EXPECT_EQ(e->refs.load(), 1u);
    ref.tag = VT_GLOBALCACHE;
    ref.value.p = e;  // the last reference: the entry and its value go
    VRQ_FreeObjectContent(&L, &ref);
}

TEST_F(CacheCellTest, DupMatrixStructFollowsAGlobalCacheReference) {
    TObject* cached = VRQ_NewObject();
    ASSERT_EQ(VRQ_CreateMatrix(&M, cached, 2, 1, nullptr), 1);
    auto* e = new VRGlobalCache(&M, cached);
    TObject ref, dst;
    ref.tag = VT_GLOBALCACHE;
    ref.value.p = e;
    ASSERT_TRUE(DupMatrixStruct(&L, &dst, &ref));
    auto* s = static_cast<TMatrix*>(dst.value.p);
    EXPECT_EQ(s->owner, &L);
    EXPECT_EQ(As<int>(&s->cells[1]), 1);
    VRQ_FreeObjectContent(&L, &dst);
    VRQ_FreeObjectContent(&M, &ref);  // drops the only reference
}

TEST_F(CacheCellTest, GlobalCacheReferencesBecomePrivateCopies) {
    VRQ_State owner{};
    VRQ_SInit(&owner);
    VRQ_SetLockForL(&owner);
    TObject* cached = VRQ_NewObject();
    VRQ_ForceTable(&owner, cached, 4);
    VRQ_SetString(&owner, VRQ_HashSetSZString(&owner, cached->value.h, "name"), "cached");
    auto* entry = new VRGlobalCache(&owner, cached);

    cell.tag = VT_GLOBALCACHE;
    cell.value.p = VRQ_GlobalCacheIncRef(&L, entry);
    cell.own = OWN_OWNED;
    ASSERT_EQ(VRQ_StaticToVariable(&L, &cell), 1);
    ASSERT_EQ(cell.tag, VT_TABLE);
    EXPECT_EQ(cell.value.h->L, &L);
    EXPECT_EQ(std::string(VRQ_AsString(VRQ_HashGetSZString(&L, cell.value.h, "name"))), "cached");
    EXPECT_EQ(entry->refs.load(), 1u) << "the cell's reference was given back";

    entry->DecRef(nullptr, false);
    VRQ_GCCollect(&owner, 0);
    VRQ_SFreeAll(&owner);
    EXPECT_EQ(owner.memBytes, 0);
}

TEST_F(CacheCellTest, GlobalCacheReferenceIsWrittenAsTheCachedValue) {
    TObject* cached = VRQ_NewObject();
    SetInt(cached, 7);
    cell.tag = VT_GLOBALCACHE;
    cell.value.p = new VRGlobalCache(&L, cached);
    cell.own = OWN_OWNED;
    EXPECT_EQ(HexOf(Encode(&L, &cell)), "00 07 00 00 00");
}

}  // namespace
