// Row and field deletion on tables, matrices and typed arrays.
#include "runtime/value_delete.h"

#include <cstring>

#include "runtime/fixed_matrix.h"
#include "runtime/lmatrix.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"

namespace {

bool has_int_key(const Node* n) { return n->key.tag == VT_INT || n->key.tag == VT_INT64; }
int64_t node_int_key(const Node* n) { return n->key.tag == VT_INT ? int64_t{n->key.value.i} : n->key.value.i64; }

void nil_cell(TObject* c) {
    // Overwrites without releasing, so the old content must already have been freed or moved
    // elsewhere.
    c->tag = VT_NIL;
    c->value.i64 = 0;
    c->aux.word = 0;
    c->own = OWN_OWNED;
}

// Moves a value cell whole (its ownership goes with it); the source becomes
// an empty nil that releases nothing.
void move_cell(TObject* dst, TObject* src) {
    // dst is overwritten bytewise and its old content is not released, so it must be a newly made,
    // empty cell.
    std::memcpy(static_cast<void*>(dst), src, sizeof(TObject));
    nil_cell(src);
}

// Drops the integer key k and moves every integer key above it down by one:
// the entries move into a new table whose contents then change places with
// the old one, and the old contents (the dropped value only) are released.
void delete_and_shift(VRQ_State* L, Hash* t, int64_t k) {
    Hash* fresh = VRQ_NewHashEx(L, t->size, static_cast<int>(t->strCount));
    // String keys go over first, in index order, so the new table lists them in the same order.
    for (uint32_t i = 0; i < t->strCount; ++i) {
        Node* n = t->strIndex[i];
        move_cell(VRQ_HashSet(L, fresh, &n->key), &n->val);
    }
    for (uint32_t i = 0; i < t->size; ++i) {
        Node* n = &t->nodes[i];
        if (!has_int_key(n)) continue;
        const int64_t key = node_int_key(n);
        if (key == k) continue;
        // No two keys can collide, since k itself was left out: deleting 2 from 0, 1, 2, 3 moves 3
        // to 2. When k is absent the higher keys still move down.
        move_cell(VRQ_HashSetInt64(L, fresh, key > k ? key - 1 : key), &n->val);
    }
    // Exchanging contents keeps the address of t, so whoever holds the table sees the result;
    // fresh then carries the old nodes to be freed.
    VRQ_SwapHash(L, t, fresh);
    VRQ_GCFreeTable(L, fresh);
}

bool delete_table_row(VRQ_State* L, Hash* t, const TObject* key, bool shift) {
    if (t->locks) {
        vrqp_error(L, "deleteindex locked");
        return false;
    }
    // Without shift, or with a key that is not a number, the entry is just removed and the other
    // keys stay as they are.
    if (!shift || !VRQ_NumberCheck(key)) return VRQ_DeleteIndex(L, t, key, nullptr);
    delete_and_shift(L, t, VRQ_AsInt64(key));
    return true;
}

bool delete_matrix_row(VRQ_State* L, TMatrix* m, const TObject* key) {
    if (m->locks) {
        vrqp_error(L, "deleteindex locked");
        return false;
    }
    if (!VRQ_NumberCheck(key)) return false;
    const int32_t r = VRQ_AsInt(key);
    if (r < 0 || r >= m->rows || m->cols <= 0) return false;
    const size_t cols = static_cast<size_t>(m->cols);
    // Row 0 of the block is the header, so data row r starts at (r + 1) * cols. With 3 rows of 2
    // columns and r = 1, cells 4 and 5 are freed, cells 6 and 7 move onto them, and 6 and 7 become
    // nil.
    TObject* row = m->cells + (static_cast<size_t>(r) + 1) * cols;
    // Must come before the memmove, which overwrites these cells without releasing them.
    for (size_t j = 0; j < cols; ++j) VRQ_FreeObjectContent(L, &row[j]);
    const size_t following = static_cast<size_t>(m->rows - 1 - r) * cols;
    std::memmove(static_cast<void*>(row), row + cols, following * sizeof(TObject));
    TObject* last = m->cells + static_cast<size_t>(m->rows) * cols;
    // The last row now holds byte copies of cells that live one row up, or cells already freed;
    // releasing it would free them twice.
    for (size_t j = 0; j < cols; ++j) nil_cell(&last[j]);
    --m->rows;
    return true;
}

bool delete_fm_row(VRQ_State* L, TFixedMatrix* fm, const TObject* key) {
    if (fm->locks) {
        vrqp_error(L, "deleteindex locked");
        return false;
    }
    if (!VRQ_NumberCheck(key)) return false;
    const intptr_t i = VRQ_AsIntPtr(key);
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (i < 0 || static_cast<uint64_t>(i) >= fm->dims[0]) return false;
    return VRQ_FMDeleteIndex(L, fm, static_cast<uint64_t>(i)) != 0;
}

// After a column was removed: integer names above k move down by one and,
// when one did, the column index is built again from the header row.
void shift_column_names(VRQ_State* L, TMatrix* m, int32_t k) {
    bool changed = false;
    for (int32_t j = 0; j < m->cols; ++j) {
        TObject* name = &m->cells[j];
        // k is the removed column's name, not its position. After deleting 1 from the names 0, 1,
        // 2 the name 2 becomes 1.
        if (name->tag == VT_INT && name->value.i > k) {
            name->value.i = name->value.i - 1;
            changed = true;
        }
    }
    // The index is keyed by the names, so renaming in the header alone would leave lookups using
    // the old ones.
    if (!changed || !m->colIndex) return;
    Hash* old = m->colIndex;
    Hash* fresh = VRQ_NewHashEx(L, old->size, static_cast<int>(old->strCount));
    for (int32_t j = 0; j < m->cols; ++j) VRQ_SetInt(L, VRQ_HashSet(L, fresh, &m->cells[j]), j);
    VRQ_SwapHash(L, old, fresh);
    VRQ_GCFreeTable(L, fresh);
}

bool delete_matrix_column(VRQ_State* L, TMatrix* m, const TObject* field, bool shift) {
    if (m->locks) {
        vrqp_error(L, "deletefield locked");
        return false;
    }
    if (!m->colIndex || !field) return false;
    const TObject* entry = VRQ_HashGet(L, m->colIndex, field);
    // An unknown name ends here, before anything has changed.
    if (entry->tag != VT_INT) return false;
    // Copied out now because entry must not be read after VRQ_DeleteIndex removes it below.
    const int32_t c = entry->value.i;
    if (c < 0 || c >= m->cols) return false;
    if (!VRQ_DeleteIndex(L, m->colIndex, field, nullptr)) return false;
    // Columns to the right of c move one place left, so their stored positions must follow.
    for (uint32_t i = 0; i < m->colIndex->size; ++i) {
        Node* n = &m->colIndex->nodes[i];
        if (n->key.tag != VT_NIL && n->val.tag == VT_INT && n->val.value.i > c) n->val.value.i = n->val.value.i - 1;
    }

    const size_t cols = static_cast<size_t>(m->cols);
    // The header row counts too, so the column's name is released along with its values.
    const size_t blockRows = static_cast<size_t>(m->rows) + 1;
    for (size_t r = 0; r < blockRows; ++r) VRQ_FreeObjectContent(L, &m->cells[r * cols + static_cast<size_t>(c)]);
    // Compact row by row towards the start; each destination lies at or
    // before its source.
    size_t to = 0;
    // With 3 columns, 1 data row and c = 1, cells 0, 2, 3, 5 land in 0 to 3, and cells 4 and 5 are
    // left over.
    for (size_t r = 0; r < blockRows; ++r) {
        for (size_t j = 0; j < cols; ++j) {
            if (j == static_cast<size_t>(c)) continue;
            const size_t from = r * cols + j;
            if (to != from) std::memcpy(static_cast<void*>(&m->cells[to]), &m->cells[from], sizeof(TObject));
            ++to;
        }
    }
    // The leftover cells are stale copies of moved or freed ones, so they are overwritten and not
    // released.
    for (size_t i = to; i < blockRows * cols; ++i) nil_cell(&m->cells[i]);
    --m->cols;
    // Runs after cols is lowered, so that only the remaining header cells are renamed. field is
    // read again here, after the cells moved, so it must not point into this matrix's header.
    if (shift && VRQ_NumberCheck(field)) shift_column_names(L, m, VRQ_AsInt(field));
    return true;
}

bool delete_table_field(VRQ_State* L, Hash* t, const TObject* field, bool shift) {
    if (t->locks) {
        vrqp_error(L, "deletefield locked");
        return false;
    }
    for (uint32_t i = 0; i < t->size; ++i) {
        Node* n = &t->nodes[i];
        if (n->key.tag == VT_NIL || n->val.tag != VT_TABLE) continue;
        // Each row goes through the full row deletion, with its own lock check. The first failure
        // stops the walk, and rows already handled stay changed.
        if (!VRQ_DeleteIndex2(L, &n->val, field, shift)) return false;
    }
    return true;
}

}  // namespace

bool VRQ_DeleteIndex2(VRQ_State* L, TObject* value, const TObject* key, bool shift) {
    if (!value || !key) return false;
    // Runs before the switch so that the tag is read only after this call had its chance to change
    // the cell.
    VRQ_StaticToVariable(L, value);
    switch (value->tag) {
    case VT_TABLE: return value->value.h && delete_table_row(L, value->value.h, key, shift);
    // shift is not passed on for a matrix: its rows are stored by position and always close up.
    case VT_MATRIX: return value->value.p && delete_matrix_row(L, static_cast<TMatrix*>(value->value.p), key);
    case VT_FMARRAY: return value->value.p && delete_fm_row(L, static_cast<TFixedMatrix*>(value->value.p), key);
    default: return false;
    }
}

bool VRQ_DeleteField(VRQ_State* L, TObject* value, const TObject* field, bool shift) {
    if (!value || !field) return false;
    VRQ_StaticToVariable(L, value);
    switch (value->tag) {
    case VT_TABLE: return value->value.h && delete_table_field(L, value->value.h, field, shift);
    case VT_MATRIX:
        return value->value.p && delete_matrix_column(L, static_cast<TMatrix*>(value->value.p), field, shift);
    default: return false;
    }
}
