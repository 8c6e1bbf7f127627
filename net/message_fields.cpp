/*
 * Reads and sets values by string key, either in one table or in row i of a list. The getters and
 * the list setter that take a TObject check or make its table, then pass the Hash on to their Hash
 * counterparts. Reads refuse a missing row, while sets create the row and the key.
 */
#include "net/message_fields.h"

#include "net/message_values.h"
#include "net/thread_state.h"
#include "runtime/ltable.h"

namespace {

bool holds_table(const TObject* v) { return v && v->tag == VT_TABLE && v->value.h; }

// Row i of a bare table made a table, and its cell under key.
TObject* row_slot(VRQ_State* L, Hash* table, int i, const char* key) {
    TObject* row = VRQ_HashSetInt(L, table, i);
    return SetMessageField(L, row, key);
}

}  // namespace

int VRQ_GetStrArrayData(VRQ_State* L, TObject* value, const char* key, TObject** out) {
    if (!holds_table(value)) return 0;
    return VRQ_GetStrHashData(L, value->value.h, key, out);
}

int VRQ_GetStrHashData(VRQ_State* L, Hash* table, const char* key, TObject** out) {
    if (!table || !key || !out) return 0;
    *out = VRQ_HashGetSZString(L, table, key);
    return 1;
}

int VRQ_SetStrArrayData(TObject* value, const char* key, const TObject* src) {
    if (!value || !key || !src) return 0;
    VRQ_State* L = VRQ_GetGlobalL();
    VRQ_DupObject(L, SetMessageField(L, value, key), src, true);
    return 1;
}

int GetListTableData(VRQ_State* L, TObject* obj, int i, const char* key, TObject** out) {
    if (!holds_table(obj)) return 0;
    return GetListHashData(L, obj->value.h, i, key, out);
}

int GetListHashData(VRQ_State* L, Hash* table, int i, const char* key, TObject** out) {
    if (!table) return 0;
    TObject* row = VRQ_HashGetInt(table, i);
    // A missing row gives 0 and leaves *out alone, whereas a missing key in an existing row gives
    // 1 and nil.
    if (!holds_table(row)) return 0;
    return VRQ_GetStrHashData(L, row->value.h, key, out);
}

int SetListTableData(VRQ_State* L, TObject* obj, int i, const char* key, TObject* src, bool deep) {
    // Tested before the table is forced, so a refused call leaves obj as it was.
    if (!obj || !key || !src) return 0;
    VRQ_ForceTable(L, obj, 0);
    return SetListHashData(L, obj->value.h, i, key, src, deep);
}

int SetListHashData(VRQ_State* L, Hash* table, int i, const char* key, TObject* src, bool deep) {
    if (!table || !key || !src) return 0;
    // row_slot may insert the row and the key before src is read, which could disturb a src lying
    // inside the same table.
    VRQ_DupObject(L, row_slot(L, table, i, key), src, deep);
    return 1;
}
