/*
 * Builds tables, matrices and typed arrays in a shared cell, deletes rows with VRQ_DeleteIndex2 or
 * columns with VRQ_DeleteField, and checks the return value together with what is left. Contents
 * are compared as printed text, so one string shows keys, values and order at once. For locked
 * containers the tests install ErrorRecorder first, expect false, and unlock before going on. The
 * cells live in the fixture and are released before the state is torn down.
 */
#include "runtime/value_delete.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/fixed_matrix.h"
#include "runtime/lmatrix.h"
#include "tests/runtime/table_cells.h"

namespace {

class ValueDeleteTest : public ValueStateTest {
protected:
    void TearDown() override {
        // These cells hold memory counted in L, so they must be released before the base TearDown
        // frees the state and expects memBytes to be zero.
        for (TObject* c : {&cell, &key, &names}) VRQ_FreeObjectContent(&L, c);
        L.callback = nullptr;
        ValueStateTest::TearDown();
    }

    // A matrix of the named columns and rows data rows; cell (r, c) holds
    // the text "r<r>c<c>".
    void MakeMatrix(const std::vector<Val>& columns, int rows) {
        MakeArray(&L, &names, columns);
        // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
        // with whatever the cell then holds.
        ASSERT_EQ(VRQ_CreateMatrix(&L, &cell, static_cast<int32_t>(columns.size()), rows, names.value.h), 1);
        // VRQ_Matrix_Get2 counts data rows from 0, below the header: its row 0 is row 1 in the
        // text Rows() returns.
        for (int r = 0; r < rows; ++r)
            for (size_t c = 0; c < columns.size(); ++c)
                SetText(&L, VRQ_Matrix_Get2(&L, &cell, r, static_cast<int>(c)),
                        "r" + std::to_string(r) + "c" + std::to_string(c));
    }
    // The cast is unchecked, so the cell must hold a matrix.
    TMatrix* M() { return static_cast<TMatrix*>(cell.value.p); }
    // Header and data rows, rows separated by '|'.
    std::string Rows() {
        std::string out;
        // rows counts data rows without the header, which is row 0 of cells, hence <=. Cell (r, c)
        // lies at r * cols + c; cols is read anew, so the text follows a deleted column.
        for (int r = 0; r <= M()->rows; ++r) {
            if (r) out += '|';
            for (int c = 0; c < M()->cols; ++c) out += (c ? " " : "") + Show(&M()->cells[r * M()->cols + c]);
        }
        return out;
    }

    TObject cell, key, names;
};

TEST_F(ValueDeleteTest, TableRowsWithAndWithoutShift) {
    struct Case {
        std::vector<std::pair<Key, Val>> table;
        int32_t key;
        bool shift;
        bool result;
        const char* after;
    };
    // With shift, integer keys above the deleted one go down by one: deleting 1 moves 'c' from 2
    // to 1. This happens even if the key is absent: {0, 2} without 1 becomes {0, 1} and the result
    // is true, while without shift the same call returns false. Lower keys and string keys stay,
    // and int64 keys shift too: 2^40 = 1099511627776 becomes 1099511627775.
    const Case cases[] = {
        {{{0, "a"}, {1, "b"}, {2, "c"}, {std::string("n"), 5}}, 1, true, true, "{n:5,0:'a',1:'c'}"},
        {{{0, "a"}, {1, "b"}, {2, "c"}, {std::string("n"), 5}}, 1, false, true, "{n:5,0:'a',2:'c'}"},
        {{{0, "a"}, {2, "c"}}, 1, true, true, "{0:'a',1:'c'}"},
        {{{0, "a"}, {2, "c"}}, 1, false, false, "{0:'a',2:'c'}"},
        {{{-1, "m"}, {0, "a"}, {I64{int64_t{1} << 40}, "big"}}, 0, true, true, "{-1:'m',1099511627775:'big'}"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        MakeTable(&L, &cell, c.table);
        Assign(&L, &key, c.key);
        EXPECT_EQ(VRQ_DeleteIndex2(&L, &cell, &key, c.shift), c.result) << "case " << i;
        // Keys in a fixed order: string keys, then integers ascending.
        std::string shown = "{";
        TObject** keys = nullptr;
        uint64_t n = 0;
        // The call hands back an array of pointers to the keys inside the nodes, which is why
        // VRQ_NodeFromKey can reach the value. The array itself is the caller's to free.
        VRQ_HashGetIndexes(&L, cell.value.h, &keys, &n, true);
        for (uint64_t k = 0; k < n; ++k) {
            Node* node = VRQ_NodeFromKey(keys[k]);
            shown += (k ? "," : "") + KeyText(node) + ":" + Show(&node->val);
        }
        VRQ_Free(keys);
        EXPECT_EQ(shown + "}", c.after) << "case " << i;
    }
    // A string key is removed as it is, with or without shift.
    MakeTable(&L, &cell, {{std::string("a"), 1}, {std::string("b"), 2}});
    Assign(&L, &key, std::string("a"));
    EXPECT_TRUE(VRQ_DeleteIndex2(&L, &cell, &key, true));
    EXPECT_EQ(Show(&cell), "{b:2}");
    // Shift does not turn a missing string key into a success, unlike the missing integer key 1 in
    // the table above.
    EXPECT_FALSE(VRQ_DeleteIndex2(&L, &cell, &key, true));
}

TEST_F(ValueDeleteTest, SharedTableIsCopiedBeforeTheRowGoes) {
    MakeArray(&L, &cell, {"a", "b"});
    TObject other;
    VRQ_DupObjectHashRef(&L, &other, &cell, true);  // shares the table
    // The unary plus makes a copy of the packed field, because the macro cannot bind a reference
    // to it.
    ASSERT_EQ(+other.value.h, +cell.value.h);
    Assign(&L, &key, 0);
    EXPECT_TRUE(VRQ_DeleteIndex2(&L, &cell, &key, true));
    EXPECT_EQ(Show(&cell), "{0:'b'}");
    EXPECT_EQ(Show(&other), "{0:'a',1:'b'}");
    // TearDown knows nothing of this local cell, so its hold on the table has to be given up here.
    VRQ_FreeObjectContent(&L, &other);
}

TEST_F(ValueDeleteTest, MatrixRowsAndTypedArrayRows) {
    MakeMatrix({"a", "b"}, 3);
    // Data rows are 0 to 2, so 3 is just past the end and -1 just below the start.
    for (int bad : {3, -1}) {
        Assign(&L, &key, bad);
        EXPECT_FALSE(VRQ_DeleteIndex2(&L, &cell, &key, false));
    }
    Assign(&L, &key, std::string("1"));
    EXPECT_FALSE(VRQ_DeleteIndex2(&L, &cell, &key, false));  // no number
    // The last row goes first, with nothing behind it to move; deleting row 0 then moves r1 up.
    Assign(&L, &key, 2);
    EXPECT_TRUE(VRQ_DeleteIndex2(&L, &cell, &key, false));
    Assign(&L, &key, 0);
    EXPECT_TRUE(VRQ_DeleteIndex2(&L, &cell, &key, false));
    EXPECT_EQ(Rows(), "'a' 'b'|'r1c0' 'r1c1'");
    // The freed block rows are nil; the block keeps its length.
    EXPECT_EQ(M()->size, 4 * 2 * sizeof(TObject));
    EXPECT_EQ(M()->cells[4].tag, VT_NIL);
    EXPECT_EQ(M()->cells[7].tag, VT_NIL);

    ErrorRecorder::Install(&L);
    // The key is still 0 and one data row is left, so the lock is the sole reason for the refusal.
    VRQ_MatrixLock(M());
    EXPECT_FALSE(VRQ_DeleteIndex2(&L, &cell, &key, false));
    VRQ_MatrixUnLock(M());
    EXPECT_EQ(M()->rows, 1);

    VRQ_FreeObjectContent(&L, &cell);
    const uint64_t dims[] = {3, 2};
    TFixedMatrix* fm = VRQ_CreateFixedMatrixObj(&L, &cell, 2, dims, FM_INT);
    auto* e = reinterpret_cast<int32_t*>(VRQ_FMGetBuffer(fm));
    for (int i = 0; i < 6; ++i) e[i] = i;
    Assign(&L, &key, 3);
    EXPECT_FALSE(VRQ_DeleteIndex2(&L, &cell, &key, false));
    // A double is accepted as a row number. Row 1 held 2 and 3, so 0, 1, 4, 5 remain.
    Assign(&L, &key, 1.0);
    EXPECT_TRUE(VRQ_DeleteIndex2(&L, &cell, &key, false));
    // Matrix and buffer are fetched again, so the test does not rely on the deletion keeping them
    // in place.
    fm = VRQ_GetFM(&L, &cell);
    ASSERT_EQ(fm->dims[0], 2u);
    e = reinterpret_cast<int32_t*>(VRQ_FMGetBuffer(fm));
    EXPECT_EQ(std::vector<int>(e, e + 4), (std::vector<int>{0, 1, 4, 5}));
    // The lock count is set by hand and must be back at 0 before the cell is released.
    fm->locks = 1;
    Assign(&L, &key, 0);
    EXPECT_FALSE(VRQ_DeleteIndex2(&L, &cell, &key, false));
    fm->locks = 0;
    // One message comes from the matrix and one from the typed array. The out-of-range row 3 was
    // also tried with the recorder installed, and it added none.
    EXPECT_EQ(ErrorRecorder::texts, (std::vector<std::string>{"deleteindex locked", "deleteindex locked"}));
}

TEST_F(ValueDeleteTest, MatrixColumnsByNameAndShiftedNumbers) {
    MakeMatrix({"a", "b", "c"}, 2);
    Assign(&L, &key, std::string("b"));
    EXPECT_TRUE(VRQ_DeleteField(&L, &cell, &key, false));
    EXPECT_EQ(Rows(), "'a' 'c'|'r0c0' 'r0c2'|'r1c0' 'r1c2'");
    Assign(&L, &key, std::string("a"));
    // colIndex maps a column name to its position, so it has to follow the move: 'c' was at 2 and
    // is now at 1.
    EXPECT_EQ(+VRQ_HashGet(&L, M()->colIndex, &key)->value.i, 0);
    Assign(&L, &key, std::string("c"));
    EXPECT_EQ(+VRQ_HashGet(&L, M()->colIndex, &key)->value.i, 1);
    Assign(&L, &key, std::string("b"));
    EXPECT_FALSE(VRQ_DeleteField(&L, &cell, &key, false));  // gone already
    // Three rows of two columns fill cells 0 to 5 of the former nine.
    for (int i = 6; i < 9; ++i) EXPECT_EQ(M()->cells[i].tag, VT_NIL);

    VRQ_FreeObjectContent(&L, &cell);
    MakeMatrix({0, 1, 2}, 1);
    Assign(&L, &key, 1);
    // With shift, integer column names above the deleted one are renumbered: column 2 becomes 1 in
    // the header and in colIndex, while its data, 'r0c2', keeps its text.
    EXPECT_TRUE(VRQ_DeleteField(&L, &cell, &key, true));
    EXPECT_EQ(Rows(), "0 1|'r0c0' 'r0c2'");
    for (int name = 0; name < 2; ++name) {
        Assign(&L, &key, name);
        EXPECT_EQ(+VRQ_HashGet(&L, M()->colIndex, &key)->value.i, name);
    }
    Assign(&L, &key, 2);
    // Looking up a missing name gives a nil cell, not a null pointer, so the tag can be read
    // directly.
    EXPECT_EQ(VRQ_HashGet(&L, M()->colIndex, &key)->tag, VT_NIL);

    ErrorRecorder::Install(&L);
    VRQ_MatrixLock(M());
    // Column 0 exists, so the lock alone makes the call fail.
    Assign(&L, &key, 0);
    EXPECT_FALSE(VRQ_DeleteField(&L, &cell, &key, false));
    VRQ_MatrixUnLock(M());
    EXPECT_EQ(ErrorRecorder::texts, std::vector<std::string>{"deletefield locked"});
    EXPECT_EQ(M()->cols, 2);
}

TEST_F(ValueDeleteTest, TableFieldStopsAtTheFirstRowWithoutIt) {
    SetNewTable(&L, &cell);
    MakeTable(&L, VRQ_HashSetInt(&L, cell.value.h, 0), {{std::string("px"), 1}, {std::string("q"), 2}});
    MakeTable(&L, VRQ_HashSetInt(&L, cell.value.h, 1), {{std::string("q"), 3}});
    MakeTable(&L, VRQ_HashSetInt(&L, cell.value.h, 2), {{std::string("px"), 4}});
    Put(&L, cell.value.h, 3, "not a row");
    Assign(&L, &key, std::string("px"));
    // The deletion is not undone on failure: row 0 has already lost px when row 1 turns out to
    // lack it, and row 2 keeps its px.
    EXPECT_FALSE(VRQ_DeleteField(&L, &cell, &key, false));
    EXPECT_EQ(Show(&cell), "{0:{q:2},1:{q:3},2:{px:4},3:'not a row'}");
    Assign(&L, &key, std::string("q"));
    MakeTable(&L, VRQ_HashSetInt(&L, cell.value.h, 2), {{std::string("q"), 5}});
    // Rows 0 to 2 now have q, and the text at key 3 does not make the call fail.
    EXPECT_TRUE(VRQ_DeleteField(&L, &cell, &key, false));
    EXPECT_EQ(Show(&cell), "{0:{},1:{},2:{},3:'not a row'}");

    // Rows as arrays lose a column with shift.
    MakeTable(&L, &cell, {});
    MakeArray(&L, VRQ_HashSetInt(&L, cell.value.h, 0), {"a", "b", "c"});
    MakeArray(&L, VRQ_HashSetInt(&L, cell.value.h, 1), {"d", "e"});
    Assign(&L, &key, 0);
    // The shift works inside the rows: {a, b, c} becomes {b, c} with keys 0 and 1, while the outer
    // keys stay.
    EXPECT_TRUE(VRQ_DeleteField(&L, &cell, &key, true));
    EXPECT_EQ(Show(&cell), "{0:{0:'b',1:'c'},1:{0:'e'}}");

    ErrorRecorder::Install(&L);
    // Locking the outer table is enough to refuse both calls; the row tables are not locked.
    VRQ_HashLock(cell.value.h);
    EXPECT_FALSE(VRQ_DeleteField(&L, &cell, &key, true));
    EXPECT_FALSE(VRQ_DeleteIndex2(&L, &cell, &key, true));
    VRQ_HashUnLock(cell.value.h);
    EXPECT_EQ(ErrorRecorder::texts, (std::vector<std::string>{"deletefield locked", "deleteindex locked"}));

    Assign(&L, &key, 0);
    // A text has neither rows nor columns, so both calls return false.
    TObject text;
    SetText(&L, &text, "x");
    EXPECT_FALSE(VRQ_DeleteIndex2(&L, &text, &key, false));
    EXPECT_FALSE(VRQ_DeleteField(&L, &text, &key, false));
    VRQ_FreeObjectContent(&L, &text);
}

}  // namespace
