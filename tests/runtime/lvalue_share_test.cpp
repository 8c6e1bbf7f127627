// Copies that share tables and typed arrays, and the containment tests.
#include <string>

#include <gtest/gtest.h>

#include "runtime/fixed_matrix.h"
#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "value_state_fixture.h"

namespace {

// Checks when a copied cell shares the table or typed array of its source and when it gets an
// independent one, and how the containment searches decide that a cell lies inside a container. A
// container's refs counts holds beyond the first: it is 0 with one owner, a sharing copy adds one,
// and releasing a cell gives its hold back. Cells are released by the tests themselves, cycles
// broken first, because TearDown expects the state's table list to be empty before the base
// fixture finishes.
class ShareTest : public ValueStateTest {
protected:
    void TearDown() override {
        EXPECT_EQ(L.tables, nullptr) << "a table was left on the state's list";
        ValueStateTest::TearDown();
    }
};

TEST_F(ShareTest, TableWithinItsStateIsShared) {
    TObject a, b;
    SetNewTable(&L, &a);
    SetText(&L, VRQ_HashSetSZString(&L, a.value.h, "k"), "v");
    // Taken after the table is filled, so the later comparison shows that sharing allocates
    // nothing.
    const int64_t before = L.memBytes;
    VRQ_DupObjectHashRef(&L, &b, &a, true);
    EXPECT_EQ(+b.value.h, +a.value.h);
    EXPECT_EQ(b.own, OWN_OWNED);
    EXPECT_EQ(a.value.h->refs, 1);
    EXPECT_EQ(L.memBytes, before);
    // Sharing into a cell that already holds the same table keeps one hold each.
    VRQ_DupObjectHashRef(&L, &b, &a, true);
    EXPECT_EQ(a.value.h->refs, 1);
    // Gives back one of two holds; the table must live on for b, which the next line reads.
    VRQ_FreeObjectContent(&L, &a);
    EXPECT_EQ(As<std::string>(VRQ_HashGetSZString(&L, b.value.h, "k")), "v");
    VRQ_FreeObjectContent(&L, &b);
}

TEST_F(ShareTest, TablesAreCopiedWhenSharingIsNotSafe) {
    VRQ_State M{};
    VRQ_SInit(&M);
    TObject a, b;
    SetNewTable(&L, &a);
    SetInt(VRQ_HashSetInt(&L, a.value.h, 1), 5);

    // A table belongs to the state in its L field and is counted there, so a cell of M gets a copy
    // of its own, which must also be released through M.
    VRQ_DupObjectHashRefEx(&M, &L, &b, &a, true);  // another state
    EXPECT_NE(+b.value.h, +a.value.h);
    EXPECT_EQ(b.value.h->L, &M);
    VRQ_FreeObjectContent(&M, &b);

    a.own = OWN_CONST;  // a shared constant: a bit copy, no hold taken
    VRQ_DupObjectHashRef(&L, &b, &a, true);
    EXPECT_EQ(+b.value.h, +a.value.h);
    EXPECT_EQ(b.own, OWN_CONST);
    EXPECT_EQ(a.value.h->refs, 0);
    VRQ_FreeObjectContent(&L, &b);
    // Makes a the owner again; left as a constant, its later release would not free the table.
    a.own = OWN_OWNED;

    VRQ_DupObjectHashRef(&L, &b, &a, false);  // not deep: the content moves
    EXPECT_EQ(+b.value.h, +a.value.h);
    // After the move b is the single owner. The source still points at the table, but as a
    // borrower, so releasing both cells frees it once.
    EXPECT_EQ(a.own, OWN_BORROWED);
    EXPECT_EQ(b.value.h->refs, 0);
    VRQ_FreeObjectContent(&L, &b);
    VRQ_FreeObjectContent(&L, &a);
    VRQ_SFreeAll(&M);
}

TEST_F(ShareTest, ContainmentChecksKeepATableOutOfItself) {
    TObject a;
    SetNewTable(&L, &a);
    Hash* t = a.value.h;
    SetText(&L, VRQ_HashSetInt(&L, t, 0), "old");
    TObject* nested = VRQ_HashSetInt(&L, t, 1);
    SetNewTable(&L, nested);
    TObject* deep = VRQ_HashSetInt(&L, nested->value.h, 0);
    SetInt(deep, 1);

    // check 1, dst directly inside: an independent copy that saw dst's old value.
    TObject* direct = VRQ_HashGetInt(t, 0);
    VRQ_DupObjectHashRef2(&L, direct, &a, true);
    ASSERT_EQ(direct->tag, VT_TABLE);
    EXPECT_NE(+direct->value.h, t);
    // A hold taken here would be t holding itself, and releasing a could then never bring the
    // table to its end.
    EXPECT_EQ(t->refs, 0);
    // The copy was made before direct was overwritten, so its key 0 still has the text and not a
    // table.
    EXPECT_EQ(As<std::string>(VRQ_HashGetInt(direct->value.h, 0)), "old");

    // check 1 does not look below the first level; check 2 does.
    deep = VRQ_HashGetInt(VRQ_HashGetInt(t, 1)->value.h, 0);
    // The cell deep lies two levels below t, which check 2 finds, so the table is copied instead
    // of shared.
    VRQ_DupObjectHashRef3(&L, deep, &a, true);
    EXPECT_NE(+deep->value.h, t);
    EXPECT_EQ(t->refs, 0);
    VRQ_DupObjectHashRefEx2(&L, &L, deep, &a, true);
    EXPECT_EQ(+deep->value.h, t) << "check 1 shares into a nested table";
    EXPECT_EQ(t->refs, 1);
    // The table t reaches itself through nested and deep. Without this release its count would
    // stay at 1 and the final release of a would leave it on the state's list.
    VRQ_FreeObjectContent(&L, deep);  // break the cycle again
    EXPECT_EQ(t->refs, 0);

    // Outside the tree, check 2 shares.
    TObject outside;
    VRQ_DupObjectHashRefEx3(&L, &L, &outside, &a, true);
    EXPECT_EQ(+outside.value.h, t);
    VRQ_FreeObjectContent(&L, &outside);
    VRQ_FreeObjectContent(&L, &a);
}

TEST_F(ShareTest, RootTypedArraysAreSharedViewsAreCopied) {
    TObject root, view, b;
    const uint64_t dims[2] = {2, 3};
    TFixedMatrix* fm = VRQ_CreateFixedMatrixObj(&L, &root, 2, dims, FM_DOUBLE);
    ASSERT_NE(fm, nullptr);
    VRQ_DupObjectHashRef(&L, &b, &root, true);
    EXPECT_EQ(+b.value.p, static_cast<void*>(fm));
    EXPECT_EQ(fm->refs, 1u);
    VRQ_FreeObjectContent(&L, &b);
    EXPECT_EQ(fm->refs, 0u);

    const uint64_t flat[1] = {6};
    // The 6 elements are the same 2 * 3 seen in one dimension, through a view on the data of fm.
    TFixedMatrix* v = VRQ_FMReshape(&L, fm, flat, 1);
    ASSERT_NE(v, nullptr);
    VRQ_SetFM(&L, &view, v);
    VRQ_DupObjectHashRef(&L, &b, &view, true);
    EXPECT_NE(+b.value.p, static_cast<void*>(v));
    // A nonzero capacity shows that the copy has storage of its own and is not another view.
    EXPECT_NE(static_cast<TFixedMatrix*>(b.value.p)->capacity, 0u);
    // The view is released before the root whose data it uses.
    for (TObject* c : {&b, &view, &root}) VRQ_FreeObjectContent(&L, c);
}

TEST_F(ShareTest, IsChildSearchesTablesGraphsAndMatrices) {
    TObject a, other;
    SetNewTable(&L, &a);
    SetNewTable(&L, &other);
    Hash* t = a.value.h;
    // The node array exists even without keys. The deep search skips it then, while the shallow
    // test just asks whether the address falls inside the array.
    EXPECT_FALSE(VRQ_IsChildHash(t, &t->nodes[0])) << "a table without keys holds nothing";
    EXPECT_TRUE(VRQ_IsChild(&a, &t->nodes[0], false)) << "the shallow test looks at the nodes only";

    // t: {"g": graph{data: {0: x}}, "m": matrix with a table in a data cell}
    TObject* g = VRQ_HashSetSZString(&L, t, "g");
    g->tag = VT_GRAPH;
    g->value.p = VRQ_NewGraph(&L, "g", 0);
    TObject* inGraph = VRQ_HashSetInt(&L, static_cast<TGraph*>(g->value.p)->data, 0);
    SetInt(inGraph, 1);
    TObject* mc = VRQ_HashSetSZString(&L, t, "m");
    // For a 1 by 1 matrix cells[0] belongs to the name row and cells[1] is the first data cell.
    ASSERT_EQ(VRQ_CreateMatrix(&L, mc, 1, 1, nullptr), 1);
    auto* m = static_cast<TMatrix*>(mc->value.p);
    SetNewTable(&L, &m->cells[1]);
    TObject* inMatrixTable = VRQ_HashSetInt(&L, m->cells[1].value.h, 5);

    EXPECT_TRUE(VRQ_IsChildHash(t, g));
    EXPECT_TRUE(VRQ_IsChildHash(t, inGraph));
    EXPECT_TRUE(VRQ_IsChildHash(t, inMatrixTable));
    EXPECT_TRUE(VRQ_IsChild(&a, inMatrixTable, true));
    // The table lies inside a matrix inside t, so it takes the deep search, asked for by the last
    // argument, to reach it.
    EXPECT_FALSE(VRQ_IsChild(&a, inMatrixTable, false));
    EXPECT_FALSE(VRQ_IsChildHash(t, &other));
    EXPECT_TRUE(VRQ_IsChildMatrix(m, &m->cells[0]));
    EXPECT_TRUE(VRQ_IsChildMatrix(m, inMatrixTable));

    // A table in the name row is not searched.
    SetNewTable(&L, &m->cells[0]);
    // The cells of the name row count as children themselves, as cells[0] did above, but the
    // search does not go into what they hold.
    TObject* inNameRow = VRQ_HashSetInt(&L, m->cells[0].value.h, 1);
    EXPECT_FALSE(VRQ_IsChildMatrix(m, inNameRow));

    TObject number;
    SetInt(&number, 3);
    EXPECT_FALSE(VRQ_IsChild(&number, &number, true));

    // A cycle of shared tables ends the search.
    VRQ_DupObjectHashRef(&L, VRQ_HashSetInt(&L, other.value.h, 0), &a, true);
    VRQ_DupObjectHashRef(&L, VRQ_HashSetInt(&L, m->cells[1].value.h, 6), &other, true);
    // The path now runs from t through the matrix to other and back to t. Since number is nowhere
    // in it, the search must notice the repeat to return at all.
    EXPECT_FALSE(VRQ_IsChildHash(t, &number));
    // Gives back the hold of other on t, so that the two releases below can free everything.
    VRQ_FreeObjectContent(&L, VRQ_HashGetInt(other.value.h, 0));

    VRQ_FreeObjectContent(&L, &other);
    VRQ_FreeObjectContent(&L, &a);
}

}  // namespace
