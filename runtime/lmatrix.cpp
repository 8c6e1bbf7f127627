/*
 * Builds, reads, resizes and frees grids of value cells addressed by row number and column name.
 * Creation fills one contiguous block with nil, then writes each column's name into block row 0
 * and into a hash index; a lookup goes from the name through that index to a column number and on
 * to a cell address. Block, byte size, row count and the state's memory counter have to change
 * together, so a new row count is stored only once the block fits it. Resizing can move the block,
 * which makes cell pointers handed out earlier invalid.
 */
#include "runtime/lmatrix.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "runtime/alloc.h"
#include "runtime/ltable.h"
#include "runtime/vrqv2g.h"

namespace {

constexpr const char* kMatrixLocked = "matrix locked";

// Overwrites the cell without releasing what it held, so it suits only fresh memory or cells whose
// content is already gone.
void set_nil(TObject* c) {
    c->tag = VT_NIL;
    c->value.i64 = 0;
    c->aux.word = 0;
    c->own = OWN_OWNED;
}

// Byte length of a block of cols x (rows + 1) cells, or 0 when it (with its
// extra byte) would pass the block limit or a count is out of range.
bool block_bytes(int64_t cols, int64_t rows, uint64_t* bytes) {
    if (cols < 0 || rows < 0) return false;
    // Both factors are below 2^32, so the product fits before the multiply
    // by the cell size is checked against the limit.
    uint64_t cells = static_cast<uint64_t>(cols) * (static_cast<uint64_t>(rows) + 1);
    // Dividing the limit keeps the multiplication below from overflowing: at 18 bytes a cell, at
    // most 119304646 cells pass.
    if (cells > kMatrixMaxBlockBytes / sizeof(TObject)) return false;
    uint64_t b = cells * sizeof(TObject);
    if (b + 1 > kMatrixMaxBlockBytes) return false;
    *bytes = b;
    return true;
}

void nil_cells(TObject* cells, uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to; ++i) set_nil(&cells[i]);
}

// Truncation toward zero; NaN and values outside int32 give INT_MIN, as the
// processor's conversion does.
int32_t trunc_int32(double d) {
    // Casting a value beyond these bounds would be undefined. -2147483648.5 lies inside them and
    // truncates to INT32_MIN.
    if (std::isnan(d) || d >= 2147483648.0 || d <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// Data-row number of a row value: a double truncated, anything else its
// int32 payload.
int32_t row_number(const TObject* row) {
    // cell_at refuses -1, so a missing row never reaches the name row.
    if (!row) return -1;
    if (row->tag == VT_DOUBLE) return trunc_int32(row->value.d);
    int32_t r = row->value.i;
    return r;
}

TMatrix* matrix_of(const TObject* cell) {
    if (!cell || cell->tag != VT_MATRIX) return nullptr;
    return static_cast<TMatrix*>(cell->value.p);
}

// Column number of a name, or -1.
int32_t column_number(VRQ_State* L, const TMatrix* m, const TObject* col) {
    if (!m->colIndex || !col) return -1;
    const TObject* e = VRQ_HashGet(L, m->colIndex, col);
    if (e->tag != VT_INT) return -1;
    int32_t c = e->value.i;
    // Checked against cols here because cell_at tests only the lower bound of c; a larger number
    // would land in a later row.
    return c >= 0 && c < m->cols ? c : -1;
}

TObject* cell_at(TMatrix* m, int32_t r, int32_t c) {
    if (!m->cells || r < 0 || r >= m->rows || c < 0) return nullptr;
    // Skips the name row: with 3 columns, data row 1 and column 2 give (1 + 1) * 3 + 2 = cell 8.
    uint64_t i = (static_cast<uint64_t>(r) + 1) * static_cast<uint64_t>(m->cols) + static_cast<uint64_t>(c);
    return &m->cells[i];
}

// Text of a string name cell: the length word less one, or up to the NUL.
std::string text_name(const TObject* v) {
    const char* s = v->value.s;
    if (!s) return {};
    int32_t w = v->aux.len;
    return w > 0 ? std::string(s, static_cast<size_t>(w - 1)) : std::string(s);
}

std::string wide_name(const TObject* v) {
    const char16_t* s = v->value.ws;
    if (!s) return {};
    int32_t w = v->aux.len;
    size_t units = w > 0 ? static_cast<size_t>(w - 1) : vrqv2g::u16cslen(s);
    if (units == 0) return {};
    if (units > INT_MAX) units = INT_MAX;
    return vrqv2g::Char16ToString(s, static_cast<int>(units));
}

// Names column c in header cell h and in the index; false for a bad or
// repeated name.
bool name_column(VRQ_State* L, TMatrix* m, Hash* names, int32_t c, TObject* h) {
    int32_t intName = c;
    bool isText = false;
    std::string text;
    if (names) {
        const TObject* v = VRQ_HashGetInt(names, c);
        switch (v->tag) {
        case VT_INT: intName = v->value.i; break;
        case VT_DOUBLE: intName = trunc_int32(v->value.d); break;
        case VT_INT64: intName = static_cast<int32_t>(static_cast<uint32_t>(v->value.i64)); break;
        case VT_STRING:
            text = text_name(v);
            isText = true;
            break;
        case VT_WSTRING:
            text = wide_name(v);
            isText = true;
            break;
        default: return false;
        }
    }
    TObject* entry;
    if (isText) {
        if (text.size() >= INT32_MAX) return false;
        char* copy = VRQ_StrdupEx(text.data(), text.size());
        if (!copy) return false;
        // The header cell takes ownership of the copy before the index is touched, so if the name
        // is refused or the index call throws, VRQ_FreeMatrix releases the text with the cell.
        h->tag = VT_STRING;
        h->value.s = copy;
        h->aux.word = 0;
        h->aux.len = static_cast<int32_t>(text.size() + 1);
        h->own = OWN_OWNED;
        vrqMemAdjust(L, static_cast<int64_t>(text.size() + 1));
        entry = VRQ_HashSetSZStringEx(L, m->colIndex, text.data(), static_cast<int>(text.size()));
    } else {
        h->tag = VT_INT;
        // Clears all eight payload bytes first, since the int32 covers only half of them.
        h->value.i64 = 0;
        h->value.i = intName;
        h->aux.word = 0;
        h->own = OWN_OWNED;
        entry = VRQ_HashSetInt(L, m->colIndex, intName);
    }
    // A new key comes with a nil entry; anything else means an earlier column took the name, as
    // with 2 and 2.7, which both become the int32 name 2.
    if (entry->tag != VT_NIL) return false;
    entry->tag = VT_INT;
    entry->value.i64 = 0;
    entry->value.i = c;
    entry->aux.word = 0;
    entry->own = OWN_OWNED;
    return true;
}

void release_cells(VRQ_State* L, TObject* cells, uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to; ++i) VRQ_FreeObjectContent(L, &cells[i]);
}

}  // namespace

// Frees nothing, so a record that already has cells must go through VRQ_ClearMatrix first.
void VRQ_InitMatrix(VRQ_State* L, TMatrix* m) {
    m->rows = 0;
    m->cols = 0;
    m->cells = nullptr;
    m->size = 0;
    m->colIndex = nullptr;
    m->refs = 0;
    m->locks = 0;
    m->owner = L;
}

TMatrix* VRQ_NewMatrix(VRQ_State* L) {
    auto* m = static_cast<TMatrix*>(VRQ_Malloc(sizeof(TMatrix)));
    if (!m) return nullptr;
    VRQ_InitMatrix(L, m);
    vrqMemAdjust(L, kMatrixRecordBytes);
    return m;
}

// For 2 columns and 3 data rows the block holds 2 * (3 + 1) = 8 cells, 144 bytes, and 145 are
// allocated for the closing zero byte.
int VRQ_CreateMatrix(VRQ_State* L, TObject* cell, int32_t cols, int32_t rows, Hash* names) {
    uint64_t bytes = 0;
    if (!cell || cols <= 0 || !block_bytes(cols, rows, &bytes)) return 0;
    auto* block = static_cast<TObject*>(VRQ_Malloc(static_cast<int64_t>(bytes + 1)));
    if (!block) return 0;
    TMatrix* m = VRQ_NewMatrix(L);
    if (!m) {
        VRQ_Free(block);
        return 0;
    }
    m->rows = rows;
    m->cols = cols;
    m->cells = block;
    m->size = static_cast<uint32_t>(bytes);
    reinterpret_cast<uint8_t*>(block)[bytes] = 0;
    vrqMemAdjust(L, static_cast<int64_t>(bytes + 1));
    // Must come before the naming, so that VRQ_FreeMatrix can release the whole block at whatever
    // column the naming stops.
    nil_cells(block, 0, bytes / sizeof(TObject));

    // The matrix is built aside and only then moved into the cell, so a names
    // table that lives inside the cell's old content stays readable.
    bool ok = true;
    try {
        uint32_t hint = names ? names->size / 4 : static_cast<uint32_t>(cols);
        m->colIndex = VRQ_NewHash(L, hint);
        for (int32_t c = 0; c < cols && ok; ++c) ok = name_column(L, m, names, c, &block[c]);
    } catch (...) {
        VRQ_FreeMatrix(L, m);
        throw;
    }
    if (!ok) {
        VRQ_FreeMatrix(L, m);
        m = nullptr;
    }
    // Runs for a refused name too, which is why that failure leaves the cell nil. It may free
    // names, which must not be read after this point.
    VRQ_FreeObjectContent(L, cell);
    if (!m) return 0;
    cell->tag = VT_MATRIX;
    cell->value.p = m;
    return 1;
}

TObject* VRQ_Matrix_Get(VRQ_State* L, TObject* matrix, const TObject* row, const TObject* col) {
    TMatrix* m = matrix_of(matrix);
    if (!m) return VRQ_GetGlobalNilObj();
    TObject* c = cell_at(m, row_number(row), column_number(L, m, col));
    return c ? c : VRQ_GetGlobalNilObj();
}

TObject* VRQ_Matrix_Set(VRQ_State* L, TObject* matrix, const TObject* row, const TObject* col) {
    TMatrix* m = matrix_of(matrix);
    if (!m) return nullptr;
    int32_t c = column_number(L, m, col);
    int32_t r = row_number(row);
    if (r >= m->rows) {
        if (m->locks) {
            // With a host callback vrqp_error returns, so the refusal still has to be passed on as
            // null.
            vrqp_error(L, kMatrixLocked);
            return nullptr;
        }
        // Row 5 asks for 6 rows. INT32_MAX is refused first because r + 1 would overflow.
        if (r == INT32_MAX || !VRQ_Matrix_Resize(L, matrix, r + 1)) return nullptr;
    }
    // Negative rows, among them the INT32_MIN of a NaN, skip the growth and end as null here.
    return cell_at(m, r, c);
}

// Does not look at the lock count; VRQ_Matrix_Set tests it before calling. A cleared matrix has 0
// columns and no block, so only its row count changes.
int VRQ_Matrix_Resize(VRQ_State* L, TObject* matrix, int32_t n) {
    TMatrix* m = matrix_of(matrix);
    if (!m) return 0;
    if (n == m->rows) return 1;
    if (n < 0) return 0;
    uint64_t bytes = 0;
    if (!block_bytes(m->cols, n, &bytes)) return 0;
    const uint64_t cols = static_cast<uint64_t>(m->cols);
    const uint64_t oldRows = static_cast<uint64_t>(m->rows);
    if (static_cast<uint64_t>(n) > oldRows) {
        if (bytes > m->size) {
            auto* block = static_cast<TObject*>(VRQ_Realloc2(m->cells, bytes + 1));
            if (!block) return 0;
            reinterpret_cast<uint8_t*>(block)[bytes] = 0;
            // An existing block has its extra byte counted already, so that byte cancels out;
            // without a block, subtracting -1 adds it.
            vrqMemAdjust(L, static_cast<int64_t>(bytes) - (m->cells ? static_cast<int64_t>(m->size) : -1));
            m->cells = block;
            m->size = static_cast<uint32_t>(bytes);
        }
        // Only the added rows are set: going from 2 to 4 rows with 3 columns fills cells 9 to 14.
        if (m->cells) nil_cells(m->cells, (oldRows + 1) * cols, (static_cast<uint64_t>(n) + 1) * cols);
        m->rows = n;
        return 1;
    }
    // Must precede the reallocation, which cuts these cells off along with the pointers they hold.
    // Should that fail, the row count stays and the released rows read as nil.
    if (m->cells) release_cells(L, m->cells, (static_cast<uint64_t>(n) + 1) * cols, (oldRows + 1) * cols);
    if (m->cells) {
        auto* block = static_cast<TObject*>(VRQ_Realloc2(m->cells, bytes + 1));
        if (!block) return 0;
        reinterpret_cast<uint8_t*>(block)[bytes] = 0;
        vrqMemAdjust(L, static_cast<int64_t>(bytes) - static_cast<int64_t>(m->size));
        m->cells = block;
        m->size = static_cast<uint32_t>(bytes);
    }
    m->rows = n;
    return 1;
}

void VRQ_ClearMatrix(VRQ_State* L, TMatrix* m) {
    if (!m) return;
    if (m->cells) {
        // Derived from rows and cols, so both may be zeroed only afterwards. The name row is
        // included, which frees the copied names.
        const uint64_t cells = (static_cast<uint64_t>(m->rows) + 1) * static_cast<uint64_t>(m->cols);
        release_cells(L, m->cells, 0, cells);
        VRQ_Free(m->cells);
        vrqMemAdjust(L, -(static_cast<int64_t>(m->size) + 1));
    }
    m->rows = 0;
    m->cols = 0;
    m->cells = nullptr;
    m->size = 0;
    Hash* idx = m->colIndex;
    m->colIndex = nullptr;
    if (idx) VRQ_GCFreeTable(L, idx);
}

// refs counts the holders beyond the first: with refs at 2, the third call frees the record.
// Without L the content is released in the owner state.
void VRQ_FreeMatrix(VRQ_State* L, TMatrix* m) {
    if (!m) return;
    if (m->refs != 0) {
        --m->refs;
        return;
    }
    VRQ_ClearMatrix(L ? L : m->owner, m);
    VRQ_Free(m);
    vrqMemAdjust(L, -kMatrixRecordBytes);
}

// The counters are plain integers, not atomics, so threads that share a matrix need a common lock
// around these calls.
int64_t VRQ_MatrixAddRef(TMatrix* m) { return static_cast<int64_t>(++m->refs); }
// Reaching 0 here frees nothing; the remaining holder still has to call VRQ_FreeMatrix.
int64_t VRQ_MatrixDecRef(TMatrix* m) {
    if (m->refs) --m->refs;
    return static_cast<int64_t>(m->refs);
}
int64_t VRQ_MatrixRefs(TMatrix* m) { return static_cast<int64_t>(m->refs); }
int64_t VRQ_MatrixLock(TMatrix* m) { return static_cast<int64_t>(++m->locks); }
int64_t VRQ_MatrixUnLock(TMatrix* m) {
    if (m->locks) --m->locks;
    return static_cast<int64_t>(m->locks);
}
int64_t VRQ_MatrixLocked(TMatrix* m) { return static_cast<int64_t>(m->locks); }
