// Heap cells and the release of a cell's content, kind by kind.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/fixed_matrix.h"
#include "runtime/grid_compute.h"
#include "runtime/lany.h"
#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "value_state_fixture.h"

namespace {

// Fills cells with each kind of content, releases them and checks what is left: clean nil cells,
// restored byte counts, a linked table list and the calls made to the host. The plain HeapCells
// tests run without a state, while those on this fixture use L and end with a check that no table
// remains listed. Host hooks and grid callbacks are plain functions, so they report through
// globals that the tests set or reset before releasing anything.
class ReleaseTest : public ValueStateTest {
protected:
    void TearDown() override {
        EXPECT_EQ(L.tables, nullptr) << "a table was left on the state's list";
        ValueStateTest::TearDown();
    }
};

// A released cell must look exactly like a new one: nil, both words zero and marked as owning,
// although it owns nothing.
bool IsCleanNil(const TObject* c) {
    uint64_t v = c->value.i64, a = c->aux.word;
    return c->tag == VT_NIL && v == 0 && a == 0 && c->own == OWN_OWNED;
}

TEST(HeapCells, NewCellsAreOwningNils) {
    TObject* one = VRQ_NewObject();
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(IsCleanNil(one));
    VRQ_FreeObject(one);

    EXPECT_EQ(VRQ_NewObjects(0), nullptr);
    // A cell has at least two 8-byte words, so this count times the cell size wraps around in
    // size_t. Without the check a far too small block could come back.
    EXPECT_EQ(VRQ_NewObjects(SIZE_MAX / 2), nullptr) << "an overflowing count allocates nothing";
    TObject* many = VRQ_NewObjects(5);
    ASSERT_NE(many, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(IsCleanNil(&many[i])) << i;
    VRQ_FreeObjects(many, 5);
    VRQ_FreeObjects(nullptr, 3);
    VRQ_FreeObject(nullptr);
}

TEST(HeapCells, StatelessReleaseFreesOnlyOwnedBlocks) {
    // Blocks built outside any state: ASan reports what is not freed.
    TObject* cells = VRQ_NewObjects(4);
    cells[0].tag = VT_STRING;
    cells[0].value.s = VRQ_Strdup("abc");
    // Text lengths count the terminator, so "abc" is 4 and the wide "ab" is 3. The binary block
    // below has none and its length is 2.
    cells[0].aux.len = 4;
    cells[1].tag = VT_WSTRING;
    cells[1].value.ws = VRQ_WStrdup(u"ab");
    cells[1].aux.len = 3;
    cells[2].tag = VT_BINARY;
    cells[2].value.p = VRQ_StrdupEx("xy", 2);
    cells[2].aux.ulen = 2;
    static char borrowed[] = "kept";
    cells[3].tag = VT_STRING;
    cells[3].value.s = borrowed;
    cells[3].aux.len = 5;
    // This mark alone keeps the static array from being handed to the allocator.
    cells[3].own = OWN_BORROWED;
    VRQ_FreeObjects(cells, 4);
    EXPECT_STREQ(borrowed, "kept");
}

TEST_F(ReleaseTest, HeapCellsOfAState) {
    TObject* c = VRQ_NewObject();
    SetText(&L, c, "hello");
    VRQ_FreeObj(&L, c);  // content and cell
    VRQ_FreeObj(&L, nullptr);

    TObject* cells = VRQ_NewObjects(3);
    SetText(&L, &cells[0], "a");
    SetNewTable(&L, &cells[1]);
    SetWide(&L, &cells[2], u"w");
    // Releases what the cells hold but keeps the array, so a cell can be filled again below.
    // VRQ_FreeObjs then frees both the contents and the array, and accepts cells that are already
    // nil.
    VRQ_FreeObjectsContent(&L, cells, 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(IsCleanNil(&cells[i])) << i;
    SetBinary(&L, &cells[2], "b");
    VRQ_FreeObjs(&L, cells, 3);
}

TEST_F(ReleaseTest, KeepLeavesOtherBytesForADiscardedCell) {
    TObject c;
    SetText(&L, &c, "abc");
    // Kept only to compare addresses. The block is freed by the next call and must not be read.
    char* text = c.value.s;
    VRQ_FreeObjectContentEx(&L, &c, true);
    EXPECT_EQ(c.tag, VT_NIL);
    // The stale pointer is harmless only because the cell no longer owns it: the second, normal
    // release wipes the words without freeing the block again.
    EXPECT_EQ(c.own, OWN_BORROWED);
    EXPECT_EQ(+c.value.s, text) << "the pointer stays, though the block is gone";
    VRQ_FreeObjectContent(&L, &c);
    EXPECT_TRUE(IsCleanNil(&c));
}

// What the host sees of a release.
struct HostLog {
    std::vector<std::pair<int, void*>> calls;
    int released = 0;
};
// Points at a local of the running test, so it must be set before the first release and cleared
// before that test ends.
HostLog* gLog = nullptr;

int64_t logging_callback(VRQ_State*, int code, void* p, void*) {
    gLog->calls.emplace_back(code, p);
    return 0;
}

void count_release(VRQ_State*, TReleaser* rec) {
    ++gLog->released;
    // The record's own release function drops the use count, which is why the test sets uses back
    // to 1 in each round.
    --rec->uses;
}

TEST_F(ReleaseTest, HostObjectsAreReleasedThroughTheHost) {
    HostLog log;
    gLog = &log;
    L.callback = logging_callback;
    int host = 0;
    TReleaser rec{1, count_release};
    struct Case {
        uint8_t tag;
        bool withRecord;  // aux holds the releaser record
        int code;
        int released;
    };
    // Functions and self values are offered to the host with their payload, and the record in aux
    // is released as well if there is one. Expressions have a callback code of their own for each
    // of the two tags. The callback must run exactly once per cell.
    for (Case c : {Case{VT_FUNCTION, true, VRQ_CB_RELEASE, 1}, Case{VT_SELF, true, VRQ_CB_RELEASE, 1},
                   Case{VT_FUNCTION, false, VRQ_CB_RELEASE, 0}, Case{VT_EXPRESSION, false, VRQ_CB_FREE_EXPRESSION, 0},
                   Case{VT_EXPRESSION2, false, VRQ_CB_FREE_EXPRESSION2, 0}}) {
        log = {};
        rec.uses = 1;
        TObject cell;
        cell.tag = c.tag;
        cell.value.p = &host;
        cell.aux.p = c.withRecord ? &rec : nullptr;
        VRQ_FreeObjectContent(&L, &cell);
        ASSERT_EQ(log.calls.size(), 1u) << int(c.tag);
        EXPECT_EQ(log.calls[0].first, c.code);
        EXPECT_EQ(log.calls[0].second, &host);
        EXPECT_EQ(log.released, c.released);
        EXPECT_TRUE(IsCleanNil(&cell));
    }

    // Reference records (22, 39) are released through their own operation.
    for (uint8_t tag : {uint8_t(VT_REF), uint8_t(VT_REF2)}) {
        log = {};
        TObject target, cell;
        cell.tag = tag;
        // Here the record sits in the payload and the target in aux, the reverse of the function
        // cells above.
        cell.value.p = &rec;
        cell.aux.p = &target;
        VRQ_FreeObjectContent(&L, &cell);
        EXPECT_EQ(log.released, 1);
        EXPECT_TRUE(log.calls.empty());
    }

    // Without a callback nothing is asked of the host.
    L.callback = nullptr;
    log = {};
    TObject cell;
    cell.tag = VT_FUNCTION;
    cell.value.p = &host;
    cell.aux.p = &rec;
    VRQ_FreeObjectContent(&L, &cell);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(log.released, 1);
    gLog = nullptr;
}

TEST_F(ReleaseTest, ContainerKindsGiveTheirMemoryBack) {
    // Every kind below has to bring the byte count back to this value, including what is nested
    // inside it.
    const int64_t start = L.memBytes;
    TObject cells[6];
    cells[0].tag = VT_GRAPH;
    cells[0].value.p = VRQ_NewGraph(&L, "g", 1);
    cells[1].tag = VT_GRAPHGROUP;
    cells[1].value.p = VRQ_NewBGraph(&L);
    ASSERT_EQ(VRQ_CreateMatrix(&L, &cells[2], 3, 2, nullptr), 1);
    {
        auto* m = static_cast<TMatrix*>(cells[2].value.p);
        // With 3 columns this is index 7, row 2 of the storage. Data row 1 lies there because one
        // row comes before the data rows. The text checks that a matrix releases its cells too.
        SetText(&L, &m->cells[2 * 3 + 1], "in a matrix");  // data row 1, column 1
    }
    const uint64_t dims[2] = {2, 3};
    ASSERT_NE(VRQ_CreateFixedMatrixObj(&L, &cells[3], 2, dims, FM_DOUBLE), nullptr);
    VRQ_SetTypeAny(&L, &cells[4], VRQ_NewAnyWithDataEx(&L, nullptr, nullptr));
    SetNewTable(&L, &cells[5]);
    SetText(&L, VRQ_HashSetInt64(&L, cells[5].value.h, int64_t{1} << 40), "under an int64 key");
    // Guards the final comparison, which would prove nothing if the setup had not been charged to
    // the state.
    EXPECT_GT(L.memBytes, start);
    for (TObject& c : cells) {
        VRQ_FreeObjectContent(&L, &c);
        EXPECT_TRUE(IsCleanNil(&c));
    }
    EXPECT_EQ(L.memBytes, start);
}

int gGridReleases = 0;
// The last function starts the record with one use, so the single release in the test below is
// also the final one and runs the first function.
const GridDescriptor kCountingGrid = {
    [](VRQ_State*, TGridCompute*, void* a, void* b) {
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
        ++gGridReleases;
    },
    nullptr,
    [](VRQ_State*, TGridCompute* rec) { rec->uses = 1; },
};

TEST_F(ReleaseTest, DeferredGridValueRunsItsRelease) {
    gGridReleases = 0;
    TObject c;
    c.tag = VT_GRIDCOMPUTE;
    c.value.p = VRQ_NewGridCompute(&L, &kCountingGrid);
    VRQ_FreeObjectContent(&L, &c);
    EXPECT_EQ(gGridReleases, 1);
}

TEST_F(ReleaseTest, TableHeldTwiceSurvivesOneRelease) {
    TObject a, b;
    SetNewTable(&L, &a);
    Hash* t = a.value.h;
    SetText(&L, VRQ_HashSetSZString(&L, t, "k"), "v");
    b.tag = VT_TABLE;
    b.value.h = t;
    // The count covers holders beyond the first: 1 now, and 0 after the first release, when b is
    // the only holder and the table must still be readable.
    ++t->refs;
    VRQ_FreeObjectContent(&L, &a);
    EXPECT_EQ(t->refs, 0);
    EXPECT_EQ(As<std::string>(VRQ_HashGetSZString(&L, t, "k")), "v");
    VRQ_FreeObjectContent(&L, &b);
    VRQ_GCCheck(&L);
}

TEST_F(ReleaseTest, ReleasedTablesLeaveTheListLinked) {
    // Three tables, newest first: release the middle, the head, the tail.
    TObject cells[3];
    for (TObject& c : cells) SetNewTable(&L, &c);
    Hash* oldest = cells[0].value.h;
    Hash* middle = cells[1].value.h;
    Hash* newest = cells[2].value.h;
    // New tables go in at the head: nextTable leads to older tables and prevTable to newer ones.
    // Taking out the middle must join its two neighbours, and taking out the head must move
    // L.tables and clear the new head's prevTable.
    ASSERT_EQ(L.tables, newest);
    VRQ_FreeObjectContent(&L, &cells[1]);
    EXPECT_EQ(newest->nextTable, oldest);
    EXPECT_EQ(oldest->prevTable, newest);
    (void)middle;
    VRQ_FreeObjectContent(&L, &cells[2]);
    EXPECT_EQ(L.tables, oldest);
    EXPECT_EQ(oldest->prevTable, nullptr);
    // With the last table gone the list must be empty, which the fixture's teardown checks.
    VRQ_FreeObjectContent(&L, &cells[0]);
}

}  // namespace
