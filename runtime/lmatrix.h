// The matrix value (tag 17): a grid of value cells whose columns carry names.
// Block row 0 holds the column names, data row r is block row r + 1; a column
// index table maps each name (int32 or string) to its column number.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

struct TMatrix;
VRQ_C_STRUCT(TMatrix)

#ifdef __cplusplus
struct TMatrix {
    int32_t rows;        // data rows, 0 or more
    int32_t cols;        // columns; 0 only after VRQ_ClearMatrix
    TObject* cells;      // (rows + 1) x cols cells, row after row, plus one 0 byte
    uint32_t size;       // byte length of the cell block (without the extra byte)
    Hash* colIndex;      // column name -> int32 column number
    uint64_t refs;       // extra holders: VRQ_FreeMatrix only lowers it while non-zero
    uint64_t locks;      // while non-zero the matrix cannot grow by assignment or be sorted
    VRQ_State* owner;    // the state that created the record
};

static_assert(offsetof(TMatrix, rows) == 0);
static_assert(offsetof(TMatrix, cols) == 4);
static_assert(offsetof(TMatrix, cells) == 8);
static_assert(offsetof(TMatrix, size) == 16);
static_assert(offsetof(TMatrix, colIndex) == 24);
static_assert(offsetof(TMatrix, refs) == 32);
static_assert(offsetof(TMatrix, locks) == 40);
static_assert(offsetof(TMatrix, owner) == 48);

// Bytes a matrix record adds to its state's counter.
inline constexpr int64_t kMatrixRecordBytes = sizeof(TMatrix);

// Largest cell block (with its extra byte) a matrix may have.
inline constexpr uint64_t kMatrixMaxBlockBytes = 2147483643;
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// Zeroes the counts, cells, size, index and counters; owner = L.
VRQ_API void VRQ_InitMatrix(VRQ_State* L, TMatrix* m);
// An empty record, counted in L when L is given; null when out of memory.
VRQ_API TMatrix* VRQ_NewMatrix(VRQ_State* L);
// Turns cell into a new matrix of cols columns and rows data rows. Column c is
// named by names[c] (int32, double, int64, string or UTF-16 string) or, without
// a names table, by the int32 c. Returns 1, or 0: bad dimensions or a block too
// large leave the cell untouched; a bad or repeated name leaves it nil.
VRQ_API int VRQ_CreateMatrix(VRQ_State* L, TObject* cell, int32_t cols, int32_t rows, Hash* names);
// The cell at that data row and column name, or the shared nil cell.
VRQ_API TObject* VRQ_Matrix_Get(VRQ_State* L, TObject* matrix, const TObject* row, const TObject* col);
// The cell to assign at that data row and column name, growing the matrix
// when the row lies beyond the last one; null when there is no such cell. A
// locked matrix does not grow ("matrix locked").
VRQ_API TObject* VRQ_Matrix_Set(VRQ_State* L, TObject* matrix, const TObject* row, const TObject* col);
// Sets the number of data rows; 1 on success (also when nothing changes).
VRQ_API int VRQ_Matrix_Resize(VRQ_State* L, TObject* matrix, int32_t rows);
// Releases every cell, the block and the column index: 0 rows, 0 columns.
VRQ_API void VRQ_ClearMatrix(VRQ_State* L, TMatrix* m);
// Drops one holder; the last one clears and frees the record (uncounted from
// L when L is given).
VRQ_API void VRQ_FreeMatrix(VRQ_State* L, TMatrix* m);

// Reference and lock counts of a matrix record; each returns the new or
// current count. The counts never go below 0.
VRQ_API int64_t VRQ_MatrixAddRef(TMatrix* m);
VRQ_API int64_t VRQ_MatrixDecRef(TMatrix* m);
VRQ_API int64_t VRQ_MatrixRefs(TMatrix* m);
VRQ_API int64_t VRQ_MatrixLock(TMatrix* m);
VRQ_API int64_t VRQ_MatrixUnLock(TMatrix* m);
VRQ_API int64_t VRQ_MatrixLocked(TMatrix* m);

VRQ_EXTERN_C_END
