// Removing a row or a field from the runtime's tabular values: an entry of a
// table (optionally renumbering the following integer keys), a data row of a
// matrix, a row of a typed array; a column of a matrix, or a field of every
// row table of a table. Both make a shared or cached value private first and
// refuse a locked value, reported through vrqp_error ("deleteindex locked",
// "deletefield locked"). Used by one thread at a time, like the values.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// Removes the row under key. Tables: without shift (or with a key that is
// no number) the entry, false when absent; with shift and a number key k the
// entry k is dropped and every integer key above k moves down by one (true
// whether or not k was there). Matrices: data row k (0 <= k < rows). Typed
// arrays: index k of dimension 0. False for other kinds.
VRQ_API bool VRQ_DeleteIndex2(VRQ_State* L, TObject* value, const TObject* key, bool shift);

// Removes a field: the matrix column the field names (with shift and a
// number field k, integer column names above k move down by one), or the
// field of every row table of a table. On a table the first row that cannot
// lose the field stops the walk with false; the rows before it stay changed.
VRQ_API bool VRQ_DeleteField(VRQ_State* L, TObject* value, const TObject* field, bool shift);

VRQ_EXTERN_C_END
