/*
 * Checks the matrix value: creation with column names, cell lookup and assignment, growth,
 * locking, resizing and release. The cells lie in one block whose first row holds the column
 * names, so data row r starts at cell (r + 1) * cols, and an index table maps names to column
 * numbers. The fixture keeps the matrix in a cell and wraps row numbers for the get and set calls.
 * Many checks compare the state's byte counter before and after, so where it is sampled matters.
 */
#include "runtime/lmatrix.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/runtime/value_state_fixture.h"

namespace {

class MatrixTest : public ValueStateTest {
protected:
    void TearDown() override {
        if (cell.tag == VT_MATRIX) VRQ_FreeMatrix(&L, static_cast<TMatrix*>(cell.value.p));
        // The matrix was freed directly, so the cell must forget it before its destructor runs.
        cell.tag = VT_NIL;
        VRQ_FreeObjectContent(&L, &names);
        ValueStateTest::TearDown();
    }

    // Does not look at the tag: call it only while the cell holds a matrix.
    TMatrix* M() { return static_cast<TMatrix*>(cell.value.p); }

    // The int32 held by a cell, or a marker when it holds something else.
    static int32_t IntOf(const TObject* c) {
        if (c->tag != VT_INT) return INT32_MIN;
        int32_t v = c->value.i;
        return v;
    }

    // Gives a pointer into the matrix, or the shared nil cell when there is no such row or column.
    // The shared cell must not be written to.
    TObject* Get(int32_t row, const TObject& col) {
        TObject r;
        SetInt(&r, row);
        return VRQ_Matrix_Get(&L, &cell, &r, &col);
    }

    // Gives the cell to fill in, adding rows when needed, or null when refused. Growth can move
    // the block, so earlier cell pointers should not be kept across it.
    TObject* Set(int32_t row, const TObject& col) {
        TObject r;
        SetInt(&r, row);
        return VRQ_Matrix_Set(&L, &cell, &r, &col);
    }

    static TObject IntCell(int32_t v) {
        TObject c;
        SetInt(&c, v);
        return c;
    }

    TObject cell;
    TObject names;
};

TEST_F(MatrixTest, DefaultNamesAreColumnNumbersAndAssignmentGrows) {
    const int64_t before = L.memBytes;
    ASSERT_EQ(VRQ_CreateMatrix(&L, &cell, 3, 0, nullptr), 1);
    ASSERT_EQ(cell.tag, VT_MATRIX);
    TMatrix* m = M();
    EXPECT_EQ(m->rows, 0);
    EXPECT_EQ(m->cols, 3);
    // With no data rows the block still holds the names row: 3 cells of 18 bytes, 54 in all.
    EXPECT_EQ(m->size, 3 * sizeof(TObject));
    EXPECT_EQ(m->owner, &L);
    for (int32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(IntOf(&m->cells[c]), c);
        EXPECT_EQ(IntOf(VRQ_HashGetInt(m->colIndex, c)), c);
    }
    // Record, block with its extra byte, and the column index.
    EXPECT_EQ(L.memBytes - before,
              kMatrixRecordBytes + static_cast<int64_t>(m->size) + 1 +
                  static_cast<int64_t>(vrqHashBytes(m->colIndex->size, m->colIndex->strCapacity)));

    TObject col1 = IntCell(1);
    // Reading a row that does not exist gives nil and does not add the row.
    EXPECT_EQ(Get(0, col1), VRQ_GetGlobalNilObj());
    TObject* c = Set(0, col1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(m->rows, 1);
    // Row 0, column 1 of three is cell (0 + 1) * 3 + 1 = 4.
    EXPECT_EQ(c, &m->cells[1 * 3 + 1]);
    EXPECT_EQ(c->tag, VT_NIL);
    SetInt(c, 42);
    EXPECT_EQ(IntOf(Get(0, col1)), 42);

    VRQ_FreeMatrix(&L, m);
    // Freed early so that the counter can be compared; without this the tear-down would free the
    // matrix a second time.
    cell.tag = VT_NIL;
    EXPECT_EQ(L.memBytes, before);
}

TEST_F(MatrixTest, NamesTableGivesTypedColumnNames) {
    SetNewTable(&L, &names);
    Hash* t = names.value.h;
    SetText(&L, VRQ_HashSetInt(&L, t, 0), "price");
    SetWide(&L, VRQ_HashSetInt(&L, t, 1), u"\u4e2d");  // one CJK character
    TObject* d = VRQ_HashSetInt(&L, t, 2);
    d->tag = VT_DOUBLE;
    d->value.d = -7.9;
    TObject* w = VRQ_HashSetInt(&L, t, 3);
    w->tag = VT_INT64;
    w->value.i64 = (int64_t{1} << 32) + 9;  // low 32 bits: 9

    ASSERT_EQ(VRQ_CreateMatrix(&L, &cell, 4, 2, t), 1);
    TMatrix* m = M();
    EXPECT_EQ(As<std::string>(&m->cells[0]).value_or("?"), "price");
    // Reading a wide cell as a string would give its UTF-16 bytes, 2D 4E, so D6 D0 shows that the
    // name was converted when stored.
    EXPECT_EQ(As<std::string>(&m->cells[1]).value_or("?"), "\xD6\xD0");  // the GBK form
    // Truncated toward zero, so -7.9 becomes -7 and not -8.
    EXPECT_EQ(IntOf(&m->cells[2]), -7);
    EXPECT_EQ(IntOf(&m->cells[3]), 9);

    // Columns are found by an uninterned string, an int64 that fits, and a
    // double name truncated when it was stored.
    TObject key;
    SetText(&L, &key, "price");
    TObject* cellPrice = Set(1, key);
    ASSERT_NE(cellPrice, nullptr);
    // Row 1 of four columns starts at cell (1 + 1) * 4 = 8.
    EXPECT_EQ(cellPrice, &m->cells[2 * 4 + 0]);
    SetText(&L, cellPrice, "12.5");
    EXPECT_EQ(As<std::string>(Get(1, key)).value_or("?"), "12.5");
    VRQ_FreeObjectContent(&L, &key);

    TObject k64;
    k64.tag = VT_INT64;
    k64.value.i64 = 9;
    EXPECT_EQ(Set(0, k64), &m->cells[1 * 4 + 3]);
    EXPECT_EQ(Set(0, IntCell(-7)), &m->cells[1 * 4 + 2]);
    // Assignment adds rows but not columns.
    EXPECT_EQ(Set(0, IntCell(5)), nullptr);  // no such column
}

// Shapes are checked before the cell is released, so the 77 survives each refusal. At 18 bytes a
// cell, 119304647 cells need 2,147,483,646 bytes; the last case reaches the same number through
// 119304646 rows and the names row.
TEST_F(MatrixTest, RefusedShapesLeaveTheCellUntouched) {
    struct Case {
        int32_t cols, rows;
    } cases[] = {
        {0, 1}, {-1, 1}, {1, -1},
        {INT32_MAX, INT32_MAX},        // the cell count overflows 32 bits
        {119304647, 0},                 // 2,147,483,646 bytes + 1 passes the block limit
        {1, 119304646},                 // the same through the row count
    };
    for (const Case& c : cases) {
        SetInt(&cell, 77);
        EXPECT_EQ(VRQ_CreateMatrix(&L, &cell, c.cols, c.rows, nullptr), 0) << c.cols << "x" << c.rows;
        EXPECT_EQ(IntOf(&cell), 77);
    }
}

TEST_F(MatrixTest, BadOrRepeatedNamesFailAndLeaveTheCellNil) {
    enum Fill { kDoubleCollides, kMissing, kInterned, kTable };
    for (Fill f : {kDoubleCollides, kMissing, kInterned, kTable}) {
        SetNewTable(&L, &names);
        Hash* t = names.value.h;
        TObject* a = VRQ_HashSetInt(&L, t, 0);
        // Stored as 5 after truncation, which is what makes the int name 5 a repeat.
        a->tag = VT_DOUBLE;
        a->value.d = 5.9;
        TObject* b = VRQ_HashSetInt(&L, t, 1);
        switch (f) {
        case kDoubleCollides: SetInt(b, 5); break;
        // The entry was created but stays nil, and nil is not accepted as a column name.
        case kMissing: break;
        case kInterned:
            b->tag = VT_LSTR;
            b->value.ls = VRQ_SNewLstr(&L, "x", 1);
            break;
        case kTable: SetNewTable(&L, b); break;
        }
        // Sampled after the names are built but before the old text goes in: a failure at this
        // stage, unlike a refused shape, also releases what the cell held.
        const int64_t before = L.memBytes;
        SetText(&L, &cell, "old content");
        EXPECT_EQ(VRQ_CreateMatrix(&L, &cell, 2, 1, t), 0) << f;
        EXPECT_EQ(cell.tag, VT_NIL) << f;
        EXPECT_EQ(L.memBytes, before) << f;  // half-built matrix and old text released
        // Each pass builds a new table in the same cell, so the old one goes first.
        VRQ_FreeObjectContent(&L, &names);
    }
}

TEST_F(MatrixTest, NamesTableInsideTheTargetCellStaysReadable) {
    // The target cell itself holds the names table: it is released only after
    // the names were read.
    SetNewTable(&L, &cell);
    SetText(&L, VRQ_HashSetInt(&L, cell.value.h, 0), "a");
    SetText(&L, VRQ_HashSetInt(&L, cell.value.h, 1), "b");
    ASSERT_EQ(VRQ_CreateMatrix(&L, &cell, 2, 0, cell.value.h), 1);
    EXPECT_EQ(As<std::string>(&M()->cells[1]).value_or("?"), "b");
}

TEST_F(MatrixTest, RowsOutsideTheMatrixGiveNilOrNull) {
    ASSERT_EQ(VRQ_CreateMatrix(&L, &cell, 2, 2, nullptr), 1);
    TObject col = IntCell(0);
    EXPECT_EQ(Get(-1, col), VRQ_GetGlobalNilObj());
    EXPECT_EQ(Get(2, col), VRQ_GetGlobalNilObj());
    EXPECT_EQ(Set(-1, col), nullptr);
    EXPECT_NE(Get(1, col), VRQ_GetGlobalNilObj());

    // A double row is truncated; NaN or out-of-range reads as no row.
    TObject r;
    r.tag = VT_DOUBLE;
    // 1.99 becomes row 1, cell 2 * 2 + 0 = 4. The other values have no int32 row, so they must be
    // rejected rather than converted.
    for (double d : {1.99, std::nan(""), 1e300, -1e300}) {
        r.value.d = d;
        TObject* got = VRQ_Matrix_Get(&L, &cell, &r, &col);
        if (d == 1.99)
            EXPECT_EQ(got, &M()->cells[2 * 2 + 0]);
        else
            EXPECT_EQ(got, VRQ_GetGlobalNilObj()) << d;
    }
    // Rows the block cannot hold are refused without growing.
    EXPECT_EQ(Set(INT32_MAX, col), nullptr);
    // 200000001 data rows of two 18-byte cells would need over 7 billion bytes.
    EXPECT_EQ(Set(200000000, col), nullptr);
    EXPECT_EQ(M()->rows, 2);

    // Not a matrix.
    TObject plain = IntCell(3);
    EXPECT_EQ(VRQ_Matrix_Get(&L, &plain, &r, &col), VRQ_GetGlobalNilObj());
    EXPECT_EQ(VRQ_Matrix_Set(&L, &plain, &r, &col), nullptr);
}

struct ErrorLog {
    // Static because the callback is a plain function and gets no pointer to a log object.
    static inline std::vector<std::string> texts;
    static int64_t Callback(VRQ_State*, int code, void* p, void*) {
        if (code == VRQ_CB_ERROR) texts.emplace_back(static_cast<const char*>(p));
        return 0;
    }
};

TEST_F(MatrixTest, LockedMatrixDoesNotGrowByAssignment) {
    ASSERT_EQ(VRQ_CreateMatrix(&L, &cell, 1, 1, nullptr), 1);
    TMatrix* m = M();
    // Locks are counted, and the call returns the new count.
    EXPECT_EQ(VRQ_MatrixLock(m), 1);
    TObject col = IntCell(0);
    // Without a host the language error is thrown.
    EXPECT_THROW(Set(1, col), int);
    ErrorLog::texts.clear();
    L.callback = &ErrorLog::Callback;
    // With a callback installed, the error is reported and control comes back, so the refusal
    // shows as a null result.
    EXPECT_EQ(Set(1, col), nullptr);
    EXPECT_EQ(ErrorLog::texts, std::vector<std::string>{"matrix locked"});
    EXPECT_EQ(m->rows, 1);
    // Existing rows stay assignable while locked.
    EXPECT_EQ(Set(0, col), &m->cells[1]);
    L.callback = nullptr;
    EXPECT_EQ(VRQ_MatrixUnLock(m), 0);
    EXPECT_EQ(VRQ_MatrixUnLock(m), 0);  // never below 0
    EXPECT_EQ(VRQ_MatrixLocked(m), 0);
    EXPECT_NE(Set(1, col), nullptr);
}

TEST_F(MatrixTest, ResizeMovesTheCounterWithTheBlock) {
    ASSERT_EQ(VRQ_CreateMatrix(&L, &cell, 3, 1, nullptr), 1);
    TMatrix* m = M();
    TObject* before = m->cells;
    EXPECT_EQ(VRQ_Matrix_Resize(&L, &cell, 1), 1);
    // Asking for the current row count succeeds without touching the block.
    EXPECT_EQ(m->cells, before);
    EXPECT_EQ(VRQ_Matrix_Resize(&L, &cell, -1), 0);

    const int64_t start = L.memBytes;
    ASSERT_EQ(VRQ_Matrix_Resize(&L, &cell, 4), 1);
    EXPECT_EQ(m->rows, 4);
    EXPECT_EQ(m->size, 5 * 3 * sizeof(TObject));
    // Three added rows of three 18-byte cells: 162 bytes.
    EXPECT_EQ(L.memBytes - start, 3 * 3 * static_cast<int64_t>(sizeof(TObject)));
    for (int i = 2 * 3; i < 5 * 3; ++i) EXPECT_EQ(m->cells[i].tag, VT_NIL);

    // Shrinking releases the removed rows' content.
    SetText(&L, &m->cells[4 * 3 + 2], "row three");
    SetText(&L, &m->cells[1 * 3 + 0], "row zero");
    // Sampled with both texts in place, so the drop below is just what shrinking releases.
    const int64_t withText = L.memBytes;
    ASSERT_EQ(VRQ_Matrix_Resize(&L, &cell, 1), 1);
    EXPECT_EQ(m->rows, 1);
    EXPECT_EQ(m->size, 2 * 3 * sizeof(TObject));
    // 162 bytes of cells plus the 10 of "row three" with its closing zero. "row zero" must stay,
    // as its row does.
    EXPECT_EQ(withText - L.memBytes, 3 * 3 * static_cast<int64_t>(sizeof(TObject)) + 10);
    EXPECT_EQ(As<std::string>(&m->cells[3]).value_or("?"), "row zero");

    ASSERT_EQ(VRQ_Matrix_Resize(&L, &cell, 0), 1);
    // Zero rows still leaves the names row, so the matrix can grow again.
    EXPECT_EQ(m->size, 3 * sizeof(TObject));
    EXPECT_EQ(VRQ_Matrix_Resize(&L, &cell, 119304646), 0);  // block limit
    EXPECT_EQ(m->rows, 0);
}

TEST_F(MatrixTest, ClearAndHeldRecords) {
    ASSERT_EQ(VRQ_CreateMatrix(&L, &cell, 2, 1, nullptr), 1);
    TMatrix* m = M();
    SetText(&L, &m->cells[2], "data");
    // The count covers extra holders only: it starts at 0, and a matrix with a count of 0 still
    // belongs to its cell.
    EXPECT_EQ(VRQ_MatrixAddRef(m), 1);
    EXPECT_EQ(VRQ_MatrixAddRef(m), 2);
    VRQ_FreeMatrix(&L, m);  // one holder less, still alive
    EXPECT_EQ(VRQ_MatrixRefs(m), 1);
    // Dropping a count does not free the record, even at 0; freeing is left to VRQ_FreeMatrix.
    EXPECT_EQ(VRQ_MatrixDecRef(m), 0);
    EXPECT_EQ(VRQ_MatrixDecRef(m), 0);  // never below 0

    const int64_t before = L.memBytes;
    // Releases the contents but keeps the record, so the cell still holds a valid, empty matrix.
    VRQ_ClearMatrix(&L, m);
    EXPECT_EQ(m->rows, 0);
    EXPECT_EQ(m->cols, 0);
    EXPECT_EQ(m->cells, nullptr);
    EXPECT_EQ(m->colIndex, nullptr);
    EXPECT_LT(L.memBytes, before);
    const int64_t cleared = L.memBytes;
    VRQ_ClearMatrix(&L, m);  // a second clear takes nothing more off the counter
    EXPECT_EQ(L.memBytes, cleared);
    TObject col = IntCell(0);
    EXPECT_EQ(Get(0, col), VRQ_GetGlobalNilObj());
    // With no columns, three rows need no cells, so the resize succeeds and charges nothing.
    EXPECT_EQ(VRQ_Matrix_Resize(&L, &cell, 3), 1);
    EXPECT_EQ(L.memBytes, cleared);

    VRQ_FreeMatrix(nullptr, nullptr);  // ignored
    // A matrix can live without a state; it then has no owner and is freed with a null state too.
    TMatrix* bare = VRQ_NewMatrix(nullptr);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->owner, nullptr);
    VRQ_FreeMatrix(nullptr, bare);
}

}  // namespace
