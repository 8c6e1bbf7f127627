/*
 * Builds client request bodies and takes server replies apart. Encoders fill a MessageBuilder and
 * return its finished stream; decoders open a DecodedMessage, pass it through read_envelope for
 * errorno and errormsg, then check and copy the fields of their reply. Strings and arrays handed
 * out through pointers come from the VRQ allocator and are the caller's to free. A result of 1
 * needs care: login and function replies give it even with a nonzero errorno, while key download,
 * upload and delete replies then give 0. Output pointers may be null.
 */
#include "net/client_messages.h"

#include <climits>
#include <cstring>

#include "net/message_values.h"
#include "net/thread_state.h"
#include "runtime/alloc.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"

namespace {

// Writes an output that the caller may have left null. Calls that store nullptr name T as char*
// themselves, because the two arguments would otherwise deduce different types.
template <class T>
void put(T* out, T value) {
    if (out) *out = value;
}

bool is_int(const TObject* v) { return v && v->tag == VT_INT; }
bool is_binary(const TObject* v) { return v && v->tag == VT_BINARY; }
// A table tag with a null h is refused too, because row reads value.h without a test of its own.
bool is_table(const TObject* v) { return v && v->tag == VT_TABLE && v->value.h; }

// A copy of a text or binary value up to its first zero byte.
char* text_copy(const TObject* v) {
    const char* p = VRQ_AsString(v);
    if (!p) return vrqNewStr(nullptr);
    // The search is bounded by the stored length, so a value with no zero byte is not read past
    // its end.
    const std::size_t used = strnlen(p, static_cast<std::size_t>(VRQ_StringLen(v)));
    auto* copy = static_cast<char*>(VRQ_Malloc(static_cast<int64_t>(used) + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, p, used);
    copy[used] = '\0';
    return copy;
}

TObject* row(TObject* table, int i) { return VRQ_HashGetInt(table->value.h, i); }

// Decodes the body and reads its envelope: the decoded message, or null
// when the body does not decode to a table.
bool read_envelope(DecodedMessage& m, int* errorno, char** errormsg) {
    // When the body does not decode, errorno and errormsg keep the caller's values.
    if (!m.ok()) return false;
    int code = 0;
    char* message = nullptr;
    // The message goes into a local first, so that it can be freed when the caller passes no
    // errormsg.
    const int table = c_vrqGetReturnResult(m.state(), m.value(), &code, &message);
    put(errorno, code);
    if (errormsg)
        *errormsg = message;
    else
        VRQ_Free(message);
    return table == 1;
}

// Object creation and the three parameter setters all come through here, so a setter does not
// depend on sysparam having been made a table earlier.
TObject* sysparam_of(VRQ_State* L, TObject* obj) {
    TObject* sysparam = SetMessageField(L, obj, "sysparam");
    VRQ_ForceTable(L, sysparam, 0);
    return sysparam;
}

}  // namespace

int c_vrqGetReturnResult(VRQ_State* L, TObject* value, int* errorno, char** errormsg) {
    // Resetting the outputs first gives them defined values on every return. A table without an
    // integer errorno counts as code 0. The message is copied only for a nonzero code: errorno 5
    // with a text gives both, errorno 0 gives a null message even if the body carries a text.
    put(errorno, 0);
    put<char*>(errormsg, nullptr);
    if (!is_table(value)) return 0;
    TObject* code = MessageField(L, value, "errorno");
    if (!is_int(code)) return 1;
    put(errorno, code->value.i);
    TObject* message = MessageField(L, value, "errormsg");
    if (code->value.i != 0 && IsMessageText(message)) put(errormsg, vrqNewStr(VRQ_AsString(message)));
    return 1;
}

int c_vrqDecodeProtocolReturnError(const void* body, int length, int* errorno, char** errormsg) {
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    return read_envelope(m, errorno, errormsg) ? 1 : 0;
}

TStream* c_vrqEncodeProtocolLoginEx(const char* username, const char* password, double ver) {
    MessageBuilder b;
    b.put_text("username", username).put_text("password", password).put_real("ver", ver);
    return b.finish();
}

TStream* c_vrqEncodeProtocolLogin(const char* username, const char* password) {
    // The ver field is still sent, as 0.0, so both login forms produce the same three fields.
    return c_vrqEncodeProtocolLoginEx(username, password, 0.0);
}

int c_vrqDecodeProtocolLoginReturnEx(const void* body, int length, int* errorno, char** errormsg, char** usercfg) {
    // errormsg is cleared even for a body that does not decode, but usercfg only once it has
    // decoded. A caller that wants to test usercfg after a 0 must null it beforehand.
    put<char*>(errormsg, nullptr);
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    if (!m.ok()) return 0;
    put<char*>(usercfg, nullptr);
    if (!read_envelope(m, errorno, errormsg)) return 0;
    TObject* cfg = m.field("usercfg");
    // This is reached with a nonzero errorno as well. text_copy cuts at the first zero byte, so a
    // binary usercfg comes back as a C string.
    if (usercfg && (IsMessageText(cfg) || is_binary(cfg))) *usercfg = text_copy(cfg);
    return 1;
}

int c_vrqDecodeProtocolLoginReturn(const void* body, int length, int* errorno, char** errormsg) {
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    return read_envelope(m, errorno, errormsg) ? 1 : 0;
}

TObject* c_vrqCreateExecuteFuncObjEx(VRQ_State* L, const char* body) {
    TObject* obj = VRQ_NewObject();
    if (!obj) return nullptr;
    VRQ_SetString(L, SetMessageField(L, obj, "body"), body ? body : "");
    // This is a starting value; setting a parameter of the same name later replaces it.
    VRQ_SetInt(L, VRQ_HashSetSZString(L, sysparam_of(L, obj)->value.h, "@FindRule@"), 0);
    return obj;
}

void c_vrqAddExecuteFuncSysParam_INTEx(VRQ_State* L, TObject* obj, const char* name, int value) {
    if (!obj || !name) return;
    VRQ_SetInt(L, VRQ_HashSetSZString(L, sysparam_of(L, obj)->value.h, name), value);
}

void c_vrqAddExecuteFuncSysParam_REALEx(VRQ_State* L, TObject* obj, const char* name, double value) {
    if (!obj || !name) return;
    VRQ_SetReal(L, VRQ_HashSetSZString(L, sysparam_of(L, obj)->value.h, name), value);
}

void c_vrqAddExecuteFuncSysParam_SZSTREx(VRQ_State* L, TObject* obj, const char* name, const char* value) {
    if (!obj || !name) return;
    VRQ_SetString(L, VRQ_HashSetSZString(L, sysparam_of(L, obj)->value.h, name), value ? value : "");
}

int c_vrqDecodeProtocolExecuteFuncReturnEx(VRQ_State* L, const void* body, int length, int* errorno,
                                           char** errormsg, TObject** data, TObject** env) {
    DecodedMessage m(L, body, length);
    if (!read_envelope(m, errorno, errormsg)) return 0;
    // An error reply counts as decoded: it returns 1 with its code in errorno and leaves data and
    // env untouched.
    if (errorno && *errorno != 0) return 1;
    TObject* data_field = m.field("data");
    TObject* env_field = m.field("env");
    // A reply without binary data also returns 1 and leaves both outputs untouched. Callers should
    // null them before the call to tell this case from a real result.
    if (!is_binary(data_field) || !(env_field->tag == VT_NIL || is_binary(env_field))) return 1;
    if (!data || !env) return 1;
    *data = VRQ_NewObject();
    *env = VRQ_NewObject();
    bool decoded = false;
    if (*data && *env) {
        VRQ_ForceTable(L, *env, 0);
        decoded = VRQ_MemToObjS(L, *data, VRQ_AsString(data_field),
                                static_cast<std::size_t>(VRQ_StringLen(data_field))) == 1;
    }
    if (decoded) return 1;
    // The two objects stand or fall together: after a failed decode the caller gets null for both
    // and has nothing to free.
    VRQ_FreeObj(L, *data);
    VRQ_FreeObj(L, *env);
    *data = nullptr;
    *env = nullptr;
    return 0;
}

int c_vrqDecodeProtocolExecuteFuncReturn(const void* body, int length, int* errorno, char** errormsg,
                                         TObject** data, TObject** env) {
    return c_vrqDecodeProtocolExecuteFuncReturnEx(VRQ_GetGlobalL(), body, length, errorno, errormsg, data, env);
}

TStream* c_vrqEncodeProtocolDownloadKey(int type, int lastmodified, const char* keyname) {
    MessageBuilder b;
    b.put_int("type", type).put_int("lastmodified", lastmodified).put_text("keyname", keyname);
    return b.finish();
}

int c_vrqDecodeProtocolDownloadKeyReturnEx(const void* body, int length, int* errorno, char** errormsg, int* type,
                                           int* lastmodified, char** keyname, char** data, int* datalen,
                                           double* datetime) {
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    // A local code keeps the error test below working when the caller passes no errorno.
    int code = 0;
    if (!read_envelope(m, &code, errormsg)) return 0;
    put(errorno, code);
    // The server's message has already been handed over, so the caller has to free errormsg
    // although the result is 0.
    if (code != 0) return 0;
    TObject* f = m.field("type");
    // For type, lastmodified, keyname and data, a field that is missing or of another type leaves
    // its output unchanged and does not fail the call.
    if (is_int(f)) put(type, f->value.i);
    f = m.field("lastmodified");
    if (is_int(f)) put(lastmodified, f->value.i);
    f = m.field("keyname");
    if (keyname && IsMessageText(f)) *keyname = vrqNewStr(VRQ_AsString(f));
    f = m.field("data");
    if (is_binary(f) && data && datalen) {
        const int64_t n = VRQ_StringLen(f);
        if (n > INT_MAX) return 0;
        *data = static_cast<char*>(VRQ_Malloc(n));
        // The bytes are copied without an added terminator, so the caller must go by datalen.
        if (*data) std::memcpy(*data, VRQ_AsString(f), static_cast<std::size_t>(n));
        *datalen = *data ? static_cast<int>(n) : 0;
    }
    put(datetime, MessageNumber(m.field("datetime")));
    return 1;
}

int c_vrqDecodeProtocolDownloadKeyReturn(const void* body, int length, int* errorno, char** errormsg, int* type,
                                         int* lastmodified, char** keyname, char** data, int* datalen) {
    return c_vrqDecodeProtocolDownloadKeyReturnEx(body, length, errorno, errormsg, type, lastmodified, keyname, data,
                                                  datalen, nullptr);
}

TStream* c_vrqEncodeProtocolUploadKeyEx(int type, const char* keyname, const char* data, int datalen, int autosave,
                                        double datetime) {
    MessageBuilder b;
    b.put_int("type", type).put_text("keyname", keyname);
    // A null pointer or a count of 0 or less becomes an empty value; without the test a datalen of
    // -1 would turn into a huge size_t.
    b.put_binary("data", data, datalen > 0 && data ? static_cast<std::size_t>(datalen) : 0);
    b.put_int("AutoSaveVersion", autosave);
    // A datetime of 0.0 means none is given, and the field is left out of the body altogether.
    if (datetime != 0.0) b.put_real("datetime", datetime);
    return b.finish();
}

int c_vrqDecodeProtocolUploadKeyReturnEx(const void* body, int length, int* errorno, char** errormsg, int* type,
                                         int* lastmodified, char** keyname, double* datetime) {
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    int code = 0;
    if (!read_envelope(m, &code, errormsg)) return 0;
    put(errorno, code);
    TObject* t = m.field("type");
    TObject* lm = m.field("lastmodified");
    TObject* name = m.field("keyname");
    // Unlike in the download reply, all three fields are required. They are checked before the
    // first is written, so a refused reply changes at most errorno and errormsg.
    if (code != 0 || !is_int(t) || !is_int(lm) || !IsMessageText(name)) return 0;
    put(type, t->value.i);
    put(lastmodified, lm->value.i);
    if (keyname) *keyname = vrqNewStr(VRQ_AsString(name));
    put(datetime, MessageNumber(m.field("datetime")));
    return 1;
}

int c_vrqDecodeProtocolUploadKeyReturn(const void* body, int length, int* errorno, char** errormsg, int* type,
                                       int* lastmodified, char** keyname) {
    return c_vrqDecodeProtocolUploadKeyReturnEx(body, length, errorno, errormsg, type, lastmodified, keyname,
                                                nullptr);
}

TStream* c_vrqEncodeProtocolList(int type) {
    MessageBuilder b;
    b.put_int("type", type);
    return b.finish();
}

int c_vrqDecodeProtocolListReturnEx(const void* body, int length, int* errorno, char** errormsg, int* type,
                                    int* count, int** lastmodified, char*** keys, double** datetimes) {
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    if (!read_envelope(m, errorno, errormsg)) return 0;
    TObject* t = m.field("type");
    TObject* lm = m.field("lastmodified");
    TObject* key = m.field("key");
    if (!is_int(t) || !is_table(lm) || !is_table(key)) return 0;
    put(type, t->value.i);
    // Counts the leading rows that have both an integer lastmodified and a text key. With
    // lastmodified in rows 0 to 2 and keys in rows 0 and 1 only, n is 2; rows after the first gap
    // are dropped.
    int n = 0;
    while (n < INT_MAX && is_int(row(lm, n)) && IsMessageText(row(key, n))) ++n;
    put(count, n);
    // An empty list succeeds with count 0 and leaves the array outputs unset, so the caller must
    // look at count before touching them.
    if (n == 0) return 1;
    TObject* dates = m.field("datetime");
    auto* stamps = static_cast<int*>(VRQ_Malloc(int64_t{n} * static_cast<int64_t>(sizeof(int))));
    auto* names = static_cast<char**>(VRQ_Malloc(int64_t{n} * static_cast<int64_t>(sizeof(char*))));
    double* when = nullptr;
    if (datetimes && is_table(dates))
        when = static_cast<double*>(VRQ_Malloc(int64_t{n} * static_cast<int64_t>(sizeof(double))));
    // when is null both if no dates are to be returned and if its allocation failed; repeating the
    // condition tells the two apart.
    if (!stamps || !names || (datetimes && is_table(dates) && !when)) {
        VRQ_Free(stamps);
        VRQ_Free(names);
        VRQ_Free(when);
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        stamps[i] = row(lm, i)->value.i;
        // Each name is an allocation of its own. The caller frees every element and then the
        // array, as the code below does when keys is null.
        names[i] = vrqNewStr(VRQ_AsString(row(key, i)));
        if (when) when[i] = MessageNumber(row(dates, i));
    }
    if (lastmodified)
        *lastmodified = stamps;
    else
        VRQ_Free(stamps);
    if (keys) {
        *keys = names;
    } else {
        for (int i = 0; i < n; ++i) VRQ_Free(names[i]);
        VRQ_Free(names);
    }
    // when is allocated only if datetimes is not null, so that pointer needs no further test. A
    // reply without a datetime table leaves *datetimes unchanged.
    if (when) *datetimes = when;
    return 1;
}

int c_vrqDecodeProtocolListReturn(const void* body, int length, int* errorno, char** errormsg, int* type,
                                  int* count, int** lastmodified, char*** keys) {
    return c_vrqDecodeProtocolListReturnEx(body, length, errorno, errormsg, type, count, lastmodified, keys,
                                           nullptr);
}

TStream* c_vrqEncodeProtocolDeleteKey(int type, const char* keyname) {
    MessageBuilder b;
    b.put_int("type", type).put_text("keyname", keyname);
    return b.finish();
}

int c_vrqDecodeProtocolDeleteKeyReturn(const void* body, int length, int* errorno, char** errormsg, int* type,
                                       char** keyname) {
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    int code = 0;
    if (!read_envelope(m, &code, errormsg)) return 0;
    put(errorno, code);
    TObject* t = m.field("type");
    TObject* name = m.field("keyname");
    // Both fields must be valid before either is written, so a refused reply sets neither type nor
    // keyname.
    if (code != 0 || !is_int(t) || !IsMessageText(name)) return 0;
    put(type, t->value.i);
    if (keyname) *keyname = vrqNewStr(VRQ_AsString(name));
    return 1;
}

TStream* c_vrqEncodeProtocolStopRunningBackgroundFunc(double handle) {
    MessageBuilder b;
    // The handle travels as a real, the type the listing below requires, so a listed handle can be
    // passed back as it came.
    b.put_real("FuncHandle", handle);
    return b.finish();
}

int c_vrqDecodeProtocolListRunningBackgroundFuncReturn(const void* body, int length, int* errorno, char** errormsg,
                                                       int* count, std::vector<double>* handles,
                                                       std::vector<std::string>* names,
                                                       std::vector<int>* submit_times,
                                                       std::vector<int>* elapsed_times) {
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    if (!read_envelope(m, errorno, errormsg)) return 0;
    TObject* h = m.field("FuncHandle");
    TObject* n = m.field("FuncName");
    TObject* s = m.field("SubmitTime");
    TObject* e = m.field("ElapsedTime");
    if (!is_table(h) || !is_table(n) || !is_table(s) || !is_table(e)) return 0;
    put(count, 0);
    // Reads four parallel columns row by row until a cell in one of them is nil or of the wrong
    // type. That is not a failure: if row 3 has no ElapsedTime, rows 0 to 2 are delivered, count
    // is 3 and the result is 1.
    for (int i = 0; i < INT_MAX; ++i) {
        TObject* rh = row(h, i);
        TObject* rn = row(n, i);
        TObject* rs = row(s, i);
        TObject* re = row(e, i);
        if (rh->tag == VT_NIL || rn->tag == VT_NIL || rs->tag == VT_NIL || re->tag == VT_NIL) break;
        if (rh->tag != VT_DOUBLE || !IsMessageText(rn) || !is_int(rs) || !is_int(re)) break;
        // Read by value: the cells are packed, their fields unaligned.
        const double handle = rh->value.d;
        const int submitted = rs->value.i;
        const int elapsed = re->value.i;
        // Rows are appended and the vectors are never cleared, so count equals their sizes only if
        // they were empty before the call.
        if (handles) handles->push_back(handle);
        // Passing the length keeps zero bytes inside a name, where a plain C string would stop at
        // the first.
        if (names) names->emplace_back(VRQ_AsString(rn), static_cast<std::size_t>(VRQ_StringLen(rn)));
        if (submit_times) submit_times->push_back(submitted);
        if (elapsed_times) elapsed_times->push_back(elapsed);
        if (count) ++*count;
    }
    return 1;
}
