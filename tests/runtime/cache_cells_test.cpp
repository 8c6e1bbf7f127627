// Cells that refer to a global cache entry (tag 26) reach the entry only
// through the table the cache fills: a counting table stands in for the
// cache here, and without a table such a cell refers to nothing.
#include "runtime/cache_cells.h"

#include <gtest/gtest.h>

#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"
#include "stream_test_support.h"
#include "value_state_fixture.h"

namespace {

// The stand-in entry: a reference count and a cached integer of its owner.
struct FakeEntry {
    int refs = 1;
    int toVariable = 0;
    TObject value;
    VRQ_State* owner = nullptr;
};

FakeEntry* Fake(VRGlobalCache* entry) { return reinterpret_cast<FakeEntry*>(entry); }

constexpr VRQ_CacheCellHooks kCounting{
    [](VRQ_State*, VRGlobalCache* e) {
        ++Fake(e)->refs;
        return e;
    },
    [](VRQ_State*, VRGlobalCache* e, int) -> TObject* {
        --Fake(e)->refs;
        return nullptr;
    },
    [](VRGlobalCache* e) { return &Fake(e)->value; },
    [](VRGlobalCache* e) { return Fake(e)->owner; },
    [](VRQ_State*, TObject* cell) {
        ++Fake(static_cast<VRGlobalCache*>(cell->value.p))->toVariable;
        return 0;
    },
};

class CacheCellsTest : public ValueStateTest {
protected:
    void SetUp() override {
        ValueStateTest::SetUp();
        previous_ = VRQ_SetCacheCellHooks(nullptr);
        entry.owner = &L;
        SetInt(&entry.value, 7);
        cell.tag = VT_GLOBALCACHE;
        cell.value.p = &entry;
        cell.own = OWN_OWNED;
    }
    void TearDown() override {
        VRQ_SetCacheCellHooks(previous_);
        ValueStateTest::TearDown();
    }

    FakeEntry entry;
    TObject cell;

private:
    const VRQ_CacheCellHooks* previous_ = nullptr;
};

TEST_F(CacheCellsTest, TheCoreGoesThroughTheTable) {
    VRQ_SetCacheCellHooks(&kCounting);
    TObject copy;
    VRQ_DupObjectEx(&L, &L, &copy, &cell, true);  // same state: one more reference
    EXPECT_EQ(copy.tag, VT_GLOBALCACHE);
    EXPECT_EQ(entry.refs, 2);
    VRQ_FreeObjectContent(&L, &copy);
    EXPECT_EQ(entry.refs, 1);

    EXPECT_EQ(VRQ_GetObjectRef(&cell), &entry.value);
    EXPECT_EQ(HexOf(Encode(&L, &cell)), "00 07 00 00 00");
    VRQ_StaticToVariable(&L, &cell);
    EXPECT_EQ(entry.toVariable, 1);

    VRQ_FreeObjectContent(&L, &cell);
    EXPECT_EQ(entry.refs, 0);
}

TEST_F(CacheCellsTest, WithoutATableTheCellRefersToNothing) {
    TObject copy;
    VRQ_DupObjectEx(&L, &L, &copy, &cell, true);
    EXPECT_EQ(entry.refs, 1);
    EXPECT_EQ(VRQ_GetObjectRef(&cell), &cell);
    EXPECT_EQ(HexOf(Encode(&L, &cell)), "0A");  // written as nil
    EXPECT_EQ(VRQ_StaticToVariable(&L, &cell), 0);
    EXPECT_EQ(cell.tag, VT_GLOBALCACHE);
    VRQ_FreeObjectContent(&L, &copy);
    VRQ_FreeObjectContent(&L, &cell);
    EXPECT_EQ(entry.refs, 1);
}

}  // namespace
