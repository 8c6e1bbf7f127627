/*
 * Builds and reads lists as tables of row tables, and keeps one process-wide option byte. An Add
 * call makes the list and row i tables as needed, then sets the row's named fields; a Get call
 * checks the exact field types before it writes any output. The Count calls scan the integer keys
 * through GetSizeOfIntTable and report whether they run from 0 without a gap, so rows may be added
 * in any order.
 */
#include "net/list_objects.h"

#include <atomic>
#include <climits>

#include "net/message_values.h"
#include "net/thread_state.h"
#include "runtime/alloc.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"

namespace {

std::atomic<std::uint8_t> g_compute_option{0};

TObject* create_list() {
    TObject* obj = VRQ_NewObject();
    if (obj) VRQ_ForceTable(VRQ_GetGlobalL(), obj, 0);
    return obj;
}

// Row i, made a table (and the list too).
TObject* row_for_write(VRQ_State* L, TObject* obj, int i) {
    VRQ_ForceTable(L, obj, 0);
    TObject* row = VRQ_HashSetInt(L, obj->value.h, i);
    VRQ_ForceTable(L, row, 0);
    return row;
}

void set_text(VRQ_State* L, TObject* row, const char* key, const char* text) {
    // A null text becomes an empty one, so the field still counts as text when a Get call checks
    // its type.
    VRQ_SetString(L, SetMessageField(L, row, key), text ? text : "");
}

void set_int(VRQ_State* L, TObject* row, const char* key, int value) {
    VRQ_SetInt(L, SetMessageField(L, row, key), value);
}

// Row i for reading, or null.
TObject* row_for_read(TObject* obj, int i) {
    if (!obj || obj->tag != VT_TABLE || !obj->value.h) return nullptr;
    TObject* row = VRQ_HashGetInt(obj->value.h, i);
    return row->tag == VT_TABLE && row->value.h ? row : nullptr;
}

// With a null `out` this only tests the type. Without `copy` the result points into the list and
// lasts no longer than the field's own text.
bool text_of(TObject* row, const char* key, char** out, bool copy) {
    TObject* v = MessageField(VRQ_GetGlobalL(), row, key);
    if (!IsMessageText(v)) return false;
    if (out) *out = copy ? vrqNewStr(VRQ_AsString(v)) : VRQ_AsString(v);
    return true;
}

bool int_of(TObject* row, const char* key, int* out) {
    TObject* v = MessageField(VRQ_GetGlobalL(), row, key);
    // Nothing is converted: a field holding the double 3.0 fails here. An absent key gives the
    // shared nil, so the tag can be read without a null test.
    if (v->tag != VT_INT) return false;
    if (out) *out = v->value.i;
    return true;
}

int count_rows(TObject* obj, int* count) {
    if (!obj || obj->tag != VT_TABLE || !obj->value.h) return 0;
    int min = 0, max = 0;
    const int n = GetSizeOfIntTable(obj->value.h, &min, &max, VT_TABLE);
    if (count) *count = n;
    // Keys in a table are distinct, so n of them with smallest 0 and largest n - 1 must be exactly
    // 0..n-1. Keys 0, 1 and 3 give n = 3 and max = 3, not 2, hence 0, with *count still set to 3.
    // With no rows, min and max hold the scan's INT_MAX and INT_MIN, so n == 0 is tested apart.
    return n == 0 || (min == 0 && max == n - 1) ? 1 : 0;
}

}  // namespace

TObject* ReportIDsObjCreate() { return create_list(); }
TObject* BasicsObjCreate() { return create_list(); }
TObject* StocksObjCreate() { return create_list(); }
TObject* StockIDsObjCreate() { return create_list(); }
TObject* FuncTypeObjCreate() { return create_list(); }

int ReportIDsObjAdd(TObject* obj, int i, const char* id, const char* name) {
    if (!obj) return 0;
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* row = row_for_write(L, obj, i);
    set_text(L, row, "id", id);
    set_text(L, row, "name", name);
    return 1;
}

int BasicsObjAdd(TObject* obj, int i, int id, const char* name, const char* comment, const char* info, int datatype,
                 int basictype) {
    if (!obj) return 0;
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* row = row_for_write(L, obj, i);
    set_int(L, row, "id", id);
    set_text(L, row, "name", name);
    set_text(L, row, "comment", comment);
    set_text(L, row, "info", info);
    set_int(L, row, "datatype", datatype);
    set_int(L, row, "basictype", basictype);
    return 1;
}

int StocksObjAdd(TObject* obj, int i, const char* id, const char* name, int act) {
    if (!obj) return 0;
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* row = row_for_write(L, obj, i);
    set_text(L, row, "id", id);
    set_text(L, row, "name", name);
    set_int(L, row, "act", act);
    return 1;
}

int StockIDsObjAdd(TObject* obj, int i, const char* id) {
    if (!obj) return 0;
    VRQ_State* L = VRQ_GetGlobalL();
    set_text(L, row_for_write(L, obj, i), "id", id);
    return 1;
}

int FuncTypeObjAdd(TObject* obj, int i, int id, int type, const char* caption) {
    if (!obj) return 0;
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* row = row_for_write(L, obj, i);
    set_int(L, row, "id", id);
    set_int(L, row, "type", type);
    set_text(L, row, "caption", caption);
    return 1;
}

int ReportIDsObjGet(TObject* obj, int i, char** id, char** name, bool copy) {
    TObject* row = row_for_read(obj, i);
    // Both fields are checked before either output is written. If id were copied first and name
    // then proved to be a number, the caller would get 0 along with an allocated text it does not
    // know to free.
    if (!row || !IsMessageText(MessageField(VRQ_GetGlobalL(), row, "id")) ||
        !IsMessageText(MessageField(VRQ_GetGlobalL(), row, "name")))
        return 0;
    return text_of(row, "id", id, copy) && text_of(row, "name", name, copy) ? 1 : 0;
}

int StocksObjGet(TObject* obj, int i, char** id, char** name, int* act, bool copy) {
    TObject* row = row_for_read(obj, i);
    if (!row || !int_of(row, "act", nullptr) || !IsMessageText(MessageField(VRQ_GetGlobalL(), row, "id")) ||
        !IsMessageText(MessageField(VRQ_GetGlobalL(), row, "name")))
        return 0;
    return text_of(row, "id", id, copy) && text_of(row, "name", name, copy) && int_of(row, "act", act) ? 1 : 0;
}

int StockIDsObjGet(TObject* obj, int i, char** id, bool copy) {
    TObject* row = row_for_read(obj, i);
    return row && text_of(row, "id", id, copy) ? 1 : 0;
}

int FuncTypeObjGet(TObject* obj, int i, int* id, int* type, char** caption, bool copy) {
    TObject* row = row_for_read(obj, i);
    if (!row || !int_of(row, "id", nullptr) || !int_of(row, "type", nullptr) ||
        !IsMessageText(MessageField(VRQ_GetGlobalL(), row, "caption")))
        return 0;
    return int_of(row, "id", id) && int_of(row, "type", type) && text_of(row, "caption", caption, copy) ? 1 : 0;
}

int ReportIDsObjCount(TObject* obj, int* count) { return count_rows(obj, count); }
int StocksObjCount(TObject* obj, int* count) { return count_rows(obj, count); }
int StockIDsObjCount(TObject* obj, int* count) { return count_rows(obj, count); }
int FuncTypeObjCount(TObject* obj, int* count) { return count_rows(obj, count); }

void StockIDsObjSetGroup(TObject* obj, const char* group) {
    // Unlike the Add calls, this does not turn another value into a table. The field sits under a
    // string key beside the rows, so it does not disturb the row count.
    if (!obj || obj->tag != VT_TABLE) return;
    set_text(VRQ_GetGlobalL(), obj, "group", group);
}

void FuncObjSetBody(TObject* obj, const char* body) {
    if (!obj || obj->tag != VT_TABLE) return;
    set_text(VRQ_GetGlobalL(), obj, "body", body);
}

int GetSizeOfIntTable(Hash* t, int* min, int* max, int type) {
    int lo = INT_MAX, hi = INT_MIN, n = 0;
    for (std::uint32_t i = 0; t && i < t->size; ++i) {
        const Node& node = t->nodes[i];
        if (node.key.tag != VT_INT) continue;
        // An entry of another type leaves a gap: for VT_TABLE, keys 0, 1 and 2 where 1 holds a
        // string give n = 2, min 0 and max 2, which count_rows answers with 0.
        if (type != -1 && node.val.tag != type) continue;
        const int key = node.key.value.i;
        if (key < lo) lo = key;
        if (key > hi) hi = key;
        ++n;
    }
    if (min) *min = lo;
    if (max) *max = hi;
    return n;
}

// Storing and fetching are one atomic step, so a value set by another thread cannot slip in
// between and go unreported.
std::uint8_t c_vrqSetComputeBitsOption(std::uint8_t option) { return g_compute_option.exchange(option); }

std::uint8_t c_vrqGetComputeBitsOption() { return g_compute_option.load(); }
