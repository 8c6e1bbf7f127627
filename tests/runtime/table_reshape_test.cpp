/*
 * Checks flattening a table to its leaves, rebuilding the leaves under new dimensions, and
 * renaming keys through mapping tables. The tests build their inputs in cells of the fixture, run
 * one operation and compare the text from Show, which also exposes the order of the entries.
 * Refused calls are checked the same way, to see that the target or source kept its content. The
 * cells are refilled from case to case, which works because the helpers release the old content
 * first.
 */
#include "runtime/table_reshape.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/value_stream.h"
#include "tests/runtime/table_cells.h"

namespace {

// Owns the cells the tests fill, so that their content is released even when an expectation has
// failed.
class TableReshapeTest : public ValueStateTest {
protected:
    void TearDown() override {
        for (TObject* c : {&src, &dst, &map}) VRQ_FreeObjectContent(&L, c);
        for (TObject& d : dims) VRQ_FreeObjectContent(&L, &d);
        // Takes off the callback that ErrorRecorder::Install may have left on the state.
        L.callback = nullptr;
        ValueStateTest::TearDown();
    }

    TObject src, dst, map;
    TObject dims[3];
};

TEST_F(TableReshapeTest, LeavesComeDepthFirstInIterationOrder) {
    // The text key goes in before 0, so its leaf 'a' is expected first.
    MakeTable(&L, &src, {{std::string("s"), "a"}, {0, "b"}});
    // Builds the inner table right in the slot of key 1; its leaves c and d must come out between
    // b and e.
    MakeArray(&L, VRQ_HashSetInt(&L, src.value.h, 1), {"c", "d"});
    Put(&L, src.value.h, 2, "e");
    std::vector<TObject*> out;
    EXPECT_TRUE(VRQ_HashToVector(&L, src.value.h, out));
    std::string shown;
    for (TObject* c : out) shown += Show(c);
    EXPECT_EQ(shown, "'a''b''c''d''e'");

    // A table that reaches itself fails instead of recursing for ever.
    TObject* self = VRQ_HashSetInt(&L, src.value.h, 9);
    self->tag = VT_TABLE;
    self->value.h = src.value.h;
    // Borrowed, because the table already belongs to src and this cell must not count as a second
    // owner.
    self->own = OWN_BORROWED;
    out.clear();
    EXPECT_FALSE(VRQ_HashToVector(&L, src.value.h, out));
    MakeTable(&L, &dst, {});
    EXPECT_FALSE(VRQ_Reshape(&L, src.value.h, dst.value.h, nullptr, 0));
    // Breaks the cycle before TearDown frees src.
    self->tag = VT_NIL;
}

// The product of the dimensions must equal the number of leaves, and the last dimension runs
// fastest. With {2, 3}, leaf 'd' has index 3, so it lands at 3 / 3 = 1 and 3 % 3 = 0, that is
// under 1, then 0.
TEST_F(TableReshapeTest, SixLeavesByDimensions) {
    struct Case {
        std::vector<Val> dims;
        bool ok;
        const char* result;
    };
    // A double very near a whole number counts as that number: 2.9999999 works as 3. {4, 2} fails
    // because 8 is not 6, and the text "2" is no dimension although it reads like one.
    const Case cases[] = {
        {{2, 3}, true, "{0:{0:'a',1:'b',2:'c'},1:{0:'d',1:'e',2:'f'}}"},
        {{3, 2.0}, true, "{0:{0:'a',1:'b'},1:{0:'c',1:'d'},2:{0:'e',1:'f'}}"},
        {{6}, true, "{0:'a',1:'b',2:'c',3:'d',4:'e',5:'f'}"},
        {{2.9999999, I64{2}}, true, "{0:{0:'a',1:'b'},1:{0:'c',1:'d'},2:{0:'e',1:'f'}}"},
        {{4}, false, "{}"},
        {{4, 2}, false, "{}"},
        {{-2.0000001, 3}, false, "{}"},
        {{0, 6}, false, "{}"},
        {{"2", 3}, false, "{}"},
        {{6, 1, 1}, true, "{0:{0:{0:'a'}},1:{0:{0:'b'}},2:{0:{0:'c'}},3:{0:{0:'d'}},4:{0:{0:'e'}},5:{0:{0:'f'}}}"},
    };
    MakeArray(&L, &src, {"a", "b", "c", "d", "e", "f"});
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        for (size_t d = 0; d < c.dims.size(); ++d) Assign(&L, &dims[d], c.dims[d]);
        // A fresh target for each case, so "{}" after a refusal shows that nothing was written.
        MakeTable(&L, &dst, {});
        EXPECT_EQ(VRQ_Reshape(&L, src.value.h, dst.value.h, dims, static_cast<int>(c.dims.size())), c.ok)
            << "case " << i;
        EXPECT_EQ(Show(&dst), c.result) << "case " << i;
    }
    // Without dimensions the leaves go under 0, 1, ...; the copies are deep.
    MakeTable(&L, &dst, {});
    EXPECT_TRUE(VRQ_Reshape(&L, src.value.h, dst.value.h, nullptr, 0));
    EXPECT_EQ(Show(&dst), Show(&src));
    // Different addresses prove that the text was copied. The unary plus makes plain pointer
    // values, so the macro binds no reference to the members themselves.
    EXPECT_NE(+VRQ_HashGetInt(dst.value.h, 0)->value.s, +VRQ_HashGetInt(src.value.h, 0)->value.s);
}

TEST_F(TableReshapeTest, TableDimensionsNameTheKeys) {
    MakeArray(&L, &src, {1, 2, 3, 4});
    // A table as dimension counts with its number of values, and these become the keys: two names
    // times 2 makes room for the four leaves, and y gets the leaves 2 and 3.
    MakeArray(&L, &dims[0], {"x", "y"});
    Assign(&L, &dims[1], 2);
    MakeTable(&L, &dst, {});
    EXPECT_TRUE(VRQ_Reshape(&L, src.value.h, dst.value.h, dims, 2));
    EXPECT_EQ(Show(&dst), "{x:{0:1,1:2},y:{0:3,1:4}}");

    MakeArray(&L, &dims[0], {"x", "x"});
    MakeTable(&L, &dst, {});
    EXPECT_FALSE(VRQ_Reshape(&L, src.value.h, dst.value.h, dims, 2));  // a repeated key

    // Reshaping a table into itself reads the leaves before writing.
    Assign(&L, &dims[0], 4);
    // Source and target are the same table here.
    EXPECT_TRUE(VRQ_Reshape(&L, src.value.h, src.value.h, dims, 1));
    EXPECT_EQ(Show(&src), "{0:1,1:2,2:3,3:4}");
}

// One renaming: the table before, the map from old key to new name, the expected answer, and the
// table afterwards, which for a refusal is the unchanged one.
struct ReindexCase {
    std::vector<std::pair<Key, Val>> table;
    std::vector<std::pair<Key, Val>> map;
    bool ok;
    const char* result;
};

TEST_F(TableReshapeTest, ReindexRenamesKeysAndKeepsStringPlaces) {
    const std::vector<std::pair<Key, Val>> abc = {{std::string("a"), 1}, {std::string("b"), 2}, {std::string("c"), 3}};
    // A nil name drops the entry. Renaming a to the existing, unmapped b replaces that entry, so
    // the value 2 is gone, while swapping a and c works because both are mapped. A number as name
    // makes an integer key, which moves behind the text keys; 2.5 lands under 2. Two mapped keys
    // with the same new name are refused, and 1 and 1.2 meet under 1.
    const ReindexCase cases[] = {
        {abc, {{std::string("b"), "z"}}, true, "{a:1,z:2,c:3}"},
        {abc, {{std::string("b"), Nil{}}}, true, "{a:1,c:3}"},
        {abc, {{std::string("a"), "b"}}, true, "{b:1,c:3}"},
        {abc, {{std::string("a"), "c"}, {std::string("c"), "a"}}, true, "{c:1,b:2,a:3}"},
        {abc, {{std::string("a"), "x"}, {std::string("b"), Nil{}}, {std::string("c"), "y"}}, true, "{x:1,y:3}"},
        {abc, {{std::string("a"), 5}}, true, "{b:2,c:3,5:1}"},
        {abc, {{std::string("q"), "z"}}, true, "{a:1,b:2,c:3}"},  // no such key: nothing moves
        {{{0, "p"}, {1, "q"}}, {{0, "first"}, {1, 2.5}}, true, "{first:'p',2:'q'}"},
        {abc, {{std::string("a"), "z"}, {std::string("b"), "z"}}, false, "{a:1,b:2,c:3}"},
        {abc, {{std::string("a"), 1}, {std::string("b"), 1.2}}, false, "{a:1,b:2,c:3}"},
        // Refused half-way in the mapping: nothing has moved.
        {abc, {{std::string("a"), "x"}, {std::string("b"), "y"}, {std::string("c"), "x"}}, false, "{a:1,b:2,c:3}"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const ReindexCase& c = cases[i];
        MakeTable(&L, &src, c.table);
        MakeTable(&L, &map, c.map);
        EXPECT_EQ(VRQ_Reindex2(&L, src.value.h, map.value.h), c.ok) << "case " << i;
        EXPECT_EQ(Show(&src), c.result) << "case " << i;
        // Every key is found where iteration shows it.
        for (Node* n = VRQ_HashGetFirstNode(src.value.h); n; n = VRQ_HashGetNextNode(src.value.h, n))
            EXPECT_EQ(VRQ_HashGet(&L, src.value.h, &n->key), &n->val) << "case " << i;
    }
}

TEST_F(TableReshapeTest, ReindexRefusesOddNamesLockedTablesAndCycles) {
    MakeTable(&L, &src, {{std::string("a"), 1}});
    MakeTable(&L, &map, {});
    VRQ_SetStringIndex(&L, VRQ_HashSetSZString(&L, map.value.h, "a"), "b");  // interned: refused
    EXPECT_FALSE(VRQ_Reindex2(&L, src.value.h, map.value.h));
    EXPECT_EQ(Show(&src), "{a:1}");

    ErrorRecorder::Install(&L);
    MakeTable(&L, &map, {{std::string("a"), "b"}});
    // The lock has to make the call fail with the table unchanged and one recorded error; it is
    // taken off before src is built anew.
    VRQ_HashLock(src.value.h);
    EXPECT_FALSE(VRQ_Reindex(&L, src.value.h, &map, 1));
    VRQ_HashUnLock(src.value.h);
    EXPECT_EQ(Show(&src), "{a:1}");
    EXPECT_EQ(ErrorRecorder::texts, std::vector<std::string>{"reindex locked"});

    // A table mapped by itself is renamed by a copy of itself.
    MakeTable(&L, &src, {{std::string("a"), "b"}, {std::string("b"), "c"}});
    VRQ_DupObjectHashRef(&L, &map, &src, true);
    EXPECT_TRUE(VRQ_Reindex(&L, src.value.h, &map, 1));
    // Both names are applied at once: the value 'b' moves from a to b and 'c' from b to c, so no
    // entry is renamed twice.
    EXPECT_EQ(Show(&src), "{b:'b',c:'c'}");
}

// The map at index n renames the keys n levels down. Here 0 becomes first at the top and px
// becomes price in both inner tables, while 1 and q have no entry and stay.
TEST_F(TableReshapeTest, ReindexByLevels) {
    MakeTable(&L, &src, {});
    MakeTable(&L, VRQ_HashSetInt(&L, src.value.h, 0), {{std::string("px"), 1}});
    MakeTable(&L, VRQ_HashSetInt(&L, src.value.h, 1), {{std::string("px"), 2}, {std::string("q"), 3}});
    // Local cells, which TearDown does not know, so the test has to free them itself.
    TObject maps[2];
    MakeTable(&L, &maps[0], {{0, "first"}});
    MakeTable(&L, &maps[1], {{std::string("px"), "price"}});
    EXPECT_TRUE(VRQ_Reindex(&L, src.value.h, maps, 2));
    EXPECT_EQ(Show(&src), "{first:{price:1},1:{price:2,q:3}}");
    // A nil map leaves its level as it is.
    VRQ_FreeObjectContent(&L, &maps[0]);
    MakeTable(&L, &maps[1], {{std::string("q"), "qty"}});
    EXPECT_TRUE(VRQ_Reindex(&L, src.value.h, maps, 2));
    EXPECT_EQ(Show(&src), "{first:{price:1},1:{price:2,qty:3}}");
    EXPECT_TRUE(VRQ_Reindex(&L, src.value.h, maps, 0));

    // A tree deeper than the depth limit fails; it is not walked for ever.
    const int saved = VRQ_GetMaxStreamDepth();
    // The limit is not tied to a state, so it must be put back below. The tables here are nested
    // two deep, one more than allowed, and flattening is held to the same limit.
    VRQ_SetMaxStreamDepth(1);
    EXPECT_FALSE(VRQ_Reindex(&L, src.value.h, maps, 2));
    std::vector<TObject*> out;
    EXPECT_FALSE(VRQ_HashToVector(&L, src.value.h, out));
    // Reached even after a failed check, since the EXPECT macros do not leave the test.
    VRQ_SetMaxStreamDepth(saved);
    VRQ_FreeObjectContent(&L, &maps[1]);
}

}  // namespace
