/*
 * Checks the two table-holding records, named graphs and graph groups: how they are created,
 * charged to the state, released, and copied through value cells. Both own a prop and a data
 * table, and those tables sit on the state's table list while they live. The fixture uses that
 * list as a leak check after each test, so a test must release what it builds before it returns.
 */
#include "runtime/lgraph.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "value_state_fixture.h"

namespace {

class GraphTest : public ValueStateTest {
protected:
    void TearDown() override {
        // Runs before the base tear-down, while the list still shows what the test itself left
        // behind.
        EXPECT_EQ(L.tables, nullptr) << "a graph table was left on the state's list";
        ValueStateTest::TearDown();
    }
};

TEST_F(GraphTest, NewGraphKeepsStyleAndAtMost31NameBytesZeroPadded) {
    struct Case {
        const char* name;
        std::string kept;
    };
    // Named so that the pointer from c_str() stays valid through the loop. Its 40 bytes must be
    // cut to 31, leaving room for the closing zero.
    const std::string forty(40, 'g');
    for (const Case& c : {Case{nullptr, ""}, Case{"", ""}, Case{"kline", "kline"},
                          Case{forty.c_str(), forty.substr(0, 31)}}) {
        const int64_t before = L.memBytes;
        TGraph* g = VRQ_NewGraph(&L, c.name, 7);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->style, 7u);
        EXPECT_EQ(std::string(g->name), c.kept);
        // The whole rest of the array must be zero, not just the byte after the name.
        for (size_t i = c.kept.size(); i < sizeof g->name; ++i) EXPECT_EQ(g->name[i], '\0') << i;
        ASSERT_NE(g->prop, nullptr);
        ASSERT_NE(g->data, nullptr);
        EXPECT_NE(g->prop, g->data);
        EXPECT_EQ(g->prop->size, 4u);
        EXPECT_EQ(g->data->L, &L);
        // 56 bytes for the record plus two tables of four slots with no string capacity.
        EXPECT_EQ(L.memBytes - before, 56 + 2 * int64_t(vrqHashBytes(4, 0)));
        VRQ_FreeGraph(&L, g);
        EXPECT_EQ(L.memBytes, before);
    }
}

TEST_F(GraphTest, GroupHasTwoTablesAndFreesThemWithItsValues) {
    const int64_t before = L.memBytes;
    TBIGGraph* g = VRQ_NewBGraph(&L);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(L.memBytes - before, 16 + 2 * int64_t(vrqHashBytes(4, 0)));
    // Text and binary values own blocks, so freeing the group has to release the contents of both
    // tables as well.
    SetText(&L, VRQ_HashSetSZString(&L, g->data, "close"), "12.5");
    SetBinary(&L, VRQ_HashSetInt(&L, g->prop, 3), "raw");
    VRQ_FreeBGraph(&L, g);
    VRQ_FreeGraph(&L, nullptr);
    VRQ_FreeBGraph(&L, nullptr);
}

TEST_F(GraphTest, TableHeldElsewhereOutlivesTheGraph) {
    TGraph* g = VRQ_NewGraph(&L, "g", 0);
    Hash* data = g->data;
    VRQ_HashAddRef(data);
    VRQ_FreeGraph(&L, g);
    // The graph's release took off the one count added above and left the table alone. It is now
    // off the graph but still on the state's list, so it is freed by hand to pass the tear-down
    // check.
    EXPECT_EQ(data->refs, 0);
    EXPECT_EQ(L.tables, data);
    VRQ_GCFreeTable(&L, data);
}

TEST_F(GraphTest, CellsReleaseAndDeepCopyGraphs) {
    TObject a, b, c;
    TGraph* g = VRQ_NewGraph(&L, "day", 3);
    a.tag = VT_GRAPH;
    // The cell takes the graph over: releasing the cell later frees it, and VRQ_FreeGraph must not
    // be called as well.
    a.value.p = g;
    SetText(&L, VRQ_HashSetSZString(&L, g->prop, "title"), "open");
    SetInt(VRQ_HashSetInt(&L, g->data, 0), 42);

    VRQ_DupObject(&L, &b, &a, true);
    ASSERT_EQ(b.tag, VT_GRAPH);
    auto* copy = static_cast<TGraph*>(b.value.p);
    // A deep copy has its own record and tables, so the cells at the end can be released in any
    // order.
    ASSERT_NE(copy, g);
    EXPECT_EQ(copy->style, 3u);
    EXPECT_STREQ(copy->name, "day");
    EXPECT_EQ(As<std::string>(VRQ_HashGetSZString(&L, copy->prop, "title")), "open");
    EXPECT_EQ(As<int>(VRQ_HashGetInt(copy->data, 0)), 42);
    EXPECT_NE(copy->prop, g->prop);

    TBIGGraph* group = VRQ_NewBGraph(&L);
    c.tag = VT_GRAPHGROUP;
    c.value.p = group;
    SetText(&L, VRQ_HashSetInt(&L, group->data, 1), "x");
    TObject d;
    VRQ_DupObject(&L, &d, &c, true);
    ASSERT_EQ(d.tag, VT_GRAPHGROUP);
    EXPECT_NE(+d.value.p, +c.value.p);
    EXPECT_EQ(As<std::string>(VRQ_HashGetInt(static_cast<TBIGGraph*>(d.value.p)->data, 1)), "x");

    for (TObject* cell : {&a, &b, &c, &d}) {
        VRQ_FreeObjectContent(&L, cell);
        EXPECT_EQ(cell->tag, VT_NIL);
    }
}

TEST_F(GraphTest, CopyIntoAnotherStateInternsKeysThere) {
    VRQ_State M{};
    VRQ_SInit(&M);
    TObject a, b;
    TGraph* g = VRQ_NewGraph(&L, "g", 1);
    a.tag = VT_GRAPH;
    a.value.p = g;
    SetText(&L, VRQ_HashSetSZString(&L, g->prop, "k"), "v");
    VRQ_DupObjectEx(&M, &L, &b, &a, true);
    auto* copy = static_cast<TGraph*>(b.value.p);
    EXPECT_EQ(copy->prop->L, &M);
    Node* n = VRQ_HashNodeGetSZString(copy->prop, "k");
    ASSERT_NE(n, nullptr);
    // Keys are interned per state. A key still belonging to L would dangle in the copy once L went
    // away.
    EXPECT_EQ(n->key.value.ls->L, &M);
    // Each cell is released on the state that its graph was charged to.
    VRQ_FreeObjectContent(&M, &b);
    VRQ_FreeObjectContent(&L, &a);
    EXPECT_EQ(M.tables, nullptr);
    // The copied key was interned in M, so a collection runs before the state is freed and its
    // counter is compared with 0.
    VRQ_GCCollect(&M, 0);
    VRQ_SFreeAll(&M);
    EXPECT_EQ(M.memBytes, 0);
}

}  // namespace
