/*
 * Checks how a cached value is shared by counted references and when it is freed or copied. An
 * entry wraps a table built in the owner state, while the state L takes references to it, either
 * by direct calls or through cells tagged VT_GLOBALCACHE. A new entry starts with one reference
 * that belongs to no state, so tests drop it with a null state. Each test must give back what it
 * took, because the teardown expects both states to hold no tables and no bytes.
 */
#include "services/global_cache.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/lstring.h"
#include "runtime/ltable.h"

namespace {

// The cache's own state and a user state, both checked to end at zero bytes.
class GlobalCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        VRQ_SInit(&owner);
        VRQ_SetLockForL(&owner);
        VRQ_SInit(&L);
    }
    void TearDown() override {
        for (VRQ_State* s : {&owner, &L}) {
            // Checked before the collection, which could otherwise hide a table that a test forgot
            // to release.
            EXPECT_EQ(s->tables, nullptr) << "a table was left on a state's list";
            VRQ_GCCollect(s, 0);
            VRQ_SFreeAll(s);
            EXPECT_EQ(s->memBytes, 0);
        }
    }

    // An entry caching the table {"name": text, 1: 2} in the owner state.
    VRGlobalCache* NewEntry(const char* text) {
        // The cell and its table belong to the owner state, and the entry takes them over. The
        // last DecRef frees them or hands them back.
        TObject* cell = VRQ_NewObject();
        VRQ_ForceTable(&owner, cell, 4);
        TObject* v = VRQ_HashSetSZString(&owner, cell->value.h, "name");
        TObject s;
        s.tag = VT_STRING;
        s.value.s = const_cast<char*>(text);
        // The cell only borrows the caller's text. The duplicate below is what the table keeps.
        s.own = OWN_BORROWED;
        VRQ_DupObject(&owner, v, &s, true);
        TObject* n = VRQ_HashSetInt(&owner, cell->value.h, 1);
        n->tag = VT_INT;
        n->value.i = 2;
        return new VRGlobalCache(&owner, cell);
    }

    // A tag-26 cell of L holding a reference the caller took.
    static void SetRef(TObject* cell, VRGlobalCache* e) {
        // Takes no reference itself, but OWN_OWNED makes freeing the cell drop one, so callers
        // pass the result of an IncRef or give up a reference they hold.
        cell->tag = VT_GLOBALCACHE;
        cell->value.p = e;
        cell->aux.word = 0;
        cell->own = OWN_OWNED;
    }

    VRQ_State owner{};
    VRQ_State L{};
};

TEST_F(GlobalCacheTest, ReferencesCountPerStateAndTheLastFreesTheValue) {
    VRGlobalCache* e = NewEntry("x");
    EXPECT_EQ(e->refs.load(), 1u);
    EXPECT_EQ(e->GetL(), &owner);
    EXPECT_EQ(VRQ_GlobalCacheIncRef(&L, e), e);
    VRQ_GlobalCacheIncRef(&L, e);
    EXPECT_EQ(e->UsesBy(&L), 2);
    // One from creation plus two taken by L make 3, while UsesBy counts only the two of L.
    EXPECT_EQ(e->refs.load(), 3u);
    EXPECT_EQ(VRQ_GlobalCacheDecRef(&L, e, 0), nullptr);
    EXPECT_EQ(e->UsesBy(&L), 1);
    EXPECT_EQ(VRQ_GlobalCacheDecRef(&L, e, 0), nullptr);
    EXPECT_EQ(e->UsesBy(&L), 0);
    EXPECT_GT(owner.memBytes, 512);
    EXPECT_EQ(e->DecRef(nullptr, false), nullptr);  // the entry and its table go
    EXPECT_EQ(VRQ_GlobalCacheIncRef(&L, nullptr), nullptr);
}

TEST_F(GlobalCacheTest, LastReferenceCanHandTheValueBack) {
    VRGlobalCache* e = NewEntry("x");
    TObject* value = e->DecRef(nullptr, true);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->tag, VT_TABLE);
    // With true the caller owns the value, and it must be freed through the state it was built in.
    VRQ_FreeObj(&owner, value);
}

TEST_F(GlobalCacheTest, ReleasingAReferenceCellDropsItsReference) {
    VRGlobalCache* e = NewEntry("x");
    TObject ref;
    SetRef(&ref, VRQ_GlobalCacheIncRef(&L, e));
    EXPECT_EQ(VRQ_GetLFromGlobalCacheObj(&ref), &owner);
    EXPECT_EQ(VRQ_GetObjectRef(&ref), e->value);

    TObject copy;  // same state: one more reference, no copy of the value
    VRQ_DupObject(&L, &copy, &ref, true);
    EXPECT_EQ(copy.tag, VT_GLOBALCACHE);
    // Creation, ref and copy hold one reference each.
    EXPECT_EQ(e->refs.load(), 3u);
    VRQ_FreeObjectContent(&L, &copy);
    VRQ_FreeObjectContent(&L, &ref);
    EXPECT_EQ(e->refs.load(), 1u);
    EXPECT_EQ(e->UsesBy(&L), 0);
    e->DecRef(nullptr, false);
}

TEST_F(GlobalCacheTest, CopyIntoAnotherStateCopiesTheCachedValue) {
    VRGlobalCache* e = NewEntry("text");
    VRQ_State other{};
    VRQ_SInit(&other);
    TObject ref, copy;
    SetRef(&ref, VRQ_GlobalCacheIncRef(&L, e));
    // The destination state differs from the source state L, so the result is a real table of the
    // destination and not a reference cell.
    VRQ_DupObjectEx(&other, &L, &copy, &ref, true);
    ASSERT_EQ(copy.tag, VT_TABLE);
    EXPECT_EQ(copy.value.h->L, &other);
    EXPECT_EQ(As<std::string>(VRQ_HashGetSZString(&other, copy.value.h, "name")), "text");
    VRQ_FreeObjectContent(&other, &copy);
    VRQ_GCCollect(&other, 0);
    VRQ_SFreeAll(&other);
    EXPECT_EQ(other.memBytes, 0);
    VRQ_FreeObjectContent(&L, &ref);
    e->DecRef(nullptr, false);
}

TEST_F(GlobalCacheTest, CacheToVariableMakesAPrivateCopy) {
    VRGlobalCache* e = NewEntry("text");
    TObject ref, plain;
    SetRef(&ref, VRQ_GlobalCacheIncRef(&L, e));
    plain.tag = VT_INT;
    // A cell that is no cache reference returns 0 and stays as it was.
    EXPECT_EQ(VRQ_CacheToVariable(&L, &plain), 0);
    EXPECT_EQ(plain.tag, VT_INT);

    EXPECT_EQ(VRQ_CacheToVariable(&L, &ref), 1);
    ASSERT_EQ(ref.tag, VT_TABLE);
    EXPECT_EQ(ref.value.h->L, &L);
    EXPECT_NE(+ref.value.h, +e->value->value.h);
    EXPECT_EQ(As<std::string>(VRQ_HashGetSZString(&L, ref.value.h, "name")), "text");
    EXPECT_EQ(e->refs.load(), 1u) << "the cell's reference is gone, the temporary one too";
    EXPECT_EQ(e->UsesBy(&L), 0);
    VRQ_FreeObjectContent(&L, &ref);
    e->DecRef(nullptr, false);
}

TEST_F(GlobalCacheTest, CacheToVariableOfTheLastReferenceKeepsTheCopy) {
    VRGlobalCache* e = NewEntry("last");
    TObject ref;
    // No IncRef here: the creation reference moves into the cell, so the conversion ends the
    // entry. The copy must outlive it, and e must not be used or released afterwards.
    SetRef(&ref, e);  // the cell holds the only reference
    EXPECT_EQ(VRQ_CacheToVariable(&L, &ref), 1);
    ASSERT_EQ(ref.tag, VT_TABLE);
    EXPECT_EQ(As<std::string>(VRQ_HashGetSZString(&L, ref.value.h, "name")), "last");
    VRQ_FreeObjectContent(&L, &ref);
}

TEST_F(GlobalCacheTest, ReferencesFromManyThreads) {
    VRGlobalCache* e = NewEntry("x");
    std::vector<std::thread> threads;
    std::vector<VRQ_State> states(4);
    for (auto& s : states) {
        threads.emplace_back([e, &s] {
            for (int i = 0; i < 10000; ++i) {
                // The creation reference keeps the count between 1 and 5 across the four threads,
                // so no DecRef here can free the entry.
                e->IncRef(&s);
                e->DecRef(&s, false);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(e->refs.load(), 1u);
    e->DecRef(nullptr, false);
}

}  // namespace
