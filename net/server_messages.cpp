/*
 * Builds the server's replies and reads the requests that reach it. Encoders fill a MessageBuilder
 * field by field and hand back what finish() gives; decoders open the body as a DecodedMessage on
 * the calling thread's state, test the fields they cannot do without, then copy values into the
 * outputs. The shorter variants forward to the fullest one with null, 0.0 or false for what they
 * lack, so a message's layout is kept in one place. Outputs of a decoder may be null pointers
 * where tested, and the value is then skipped. Optional fields that are missing often leave their
 * output as the caller set it.
 */
#include "net/server_messages.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "net/client_messages.h"
#include "net/message_values.h"
#include "net/thread_state.h"
#include "runtime/alloc.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/stream_registry.h"
#include "runtime/value_stream.h"

namespace {

// Accepts VT_INT alone: an int64 or a real is refused even when its value would fit. The null test
// lets decoders pass a field they looked up before checking that the body is a table.
bool holds_int(const TObject* v) { return v && v->tag == VT_INT; }

// Puts the result fields straight on the builder's own value, so they sit beside whatever the
// encoder adds afterwards.
void envelope(MessageBuilder& b, int errorno, const char* errormsg) {
    c_vrqSetReturnResult(b.state(), b.value(), errorno, errormsg);
}

// A table of rows 0..count-1 under `key`, each filled by fill(cell, i).
template <class Fill>
void put_rows(MessageBuilder& b, const char* key, int count, Fill fill) {
    // The table is forced before the loop, so a count of 0 still sends an empty table rather than
    // a missing field. Each cell is filled before the next index is inserted, so no cell pointer
    // is held across an insertion.
    TObject* table = b.put(key);
    VRQ_ForceTable(b.state(), table, 0);
    for (int i = 0; i < count; ++i) fill(VRQ_HashSetInt(b.state(), table->value.h, i), i);
}

// A VRQ_Malloc copy of a text or binary value's bytes with a NUL after them.
char* bytes_copy(const TObject* v, int* length) {
    // The length comes from the value, not from a search for NUL, so binary data with zero bytes
    // inside is copied whole. Lengths above INT_MAX are refused because the length is reported as
    // an int; on that or a failed allocation the result is null and *length keeps its old value.
    const int64_t n = VRQ_StringLen(v);
    if (n > INT_MAX) return nullptr;
    auto* copy = static_cast<char*>(VRQ_Malloc(n + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, VRQ_AsString(v), static_cast<std::size_t>(n));
    copy[n] = '\0';
    if (length) *length = static_cast<int>(n);
    return copy;
}

// "AutoSaveVersion" as a truth value: numbers that are not zero; a real
// counts once moved 1e-6 away from zero and truncated.
bool autosave_of(const TObject* v) {
    // For reals the nudge absorbs rounding error just below a whole number: 0.9999995 becomes
    // 1.0000005, truncates to 1 and counts as true, while 0.5 becomes 0.500001, truncates to 0 and
    // is false. Negative values mirror this, and NaN compares unequal to zero, so it is true.
    // Other tags, such as text or a missing field, are false.
    switch (v->tag) {
        case VT_INT: return v->value.i != 0;
        case VT_INT64: return v->value.i64 != 0;
        case VT_DOUBLE: {
            const double d = v->value.d;
            return std::trunc(d < 0 ? d - 1e-6 : d + 1e-6) != 0.0;
        }
        case VT_FMREF: return MessageNumber(v) != 0.0;
        default: return false;
    }
}

// The stream returned belongs to the caller, which releases it with VRQ_DelStrm.
TStream* nested_stream(VRQ_State* L, TObject* value, int option, int limit) {
    return VRQ_ObjToStrm(L, value, option, limit);
}

}  // namespace

void c_vrqSetReturnResult(VRQ_State* L, TObject* value, int errorno, const char* errormsg) {
    // A null value is a no-op. With a null errormsg only "errorno" is written, so a reader can
    // tell no message from an empty one.
    if (!value) return;
    VRQ_SetInt(L, SetMessageField(L, value, "errorno"), errorno);
    if (errormsg) VRQ_SetString(L, SetMessageField(L, value, "errormsg"), errormsg);
}

TStream* c_vrqEncodeProtocolReturnError(int errorno, const char* errormsg) {
    MessageBuilder b;
    envelope(b, errorno, errormsg);
    return b.finish();
}

TStream* c_vrqEncodeProtocolLoginReturn(int errorno, const char* errormsg) {
    return c_vrqEncodeProtocolReturnError(errorno, errormsg);
}

TStream* c_vrqEncodeProtocolLoginReturnEx(int errorno, const char* errormsg, const char* usercfg) {
    MessageBuilder b;
    envelope(b, errorno, errormsg);
    b.put_text("usercfg", usercfg);
    return b.finish();
}

TStream* c_vrqEncodeProtocolChangePasswdReturn(int errorno, const char* errormsg) {
    return c_vrqEncodeProtocolReturnError(errorno, errormsg);
}

TStream* c_vrqEncodeProtocolGetSvrTimeReturn(int errorno, const char* errormsg, const char* datetime) {
    MessageBuilder b;
    envelope(b, errorno, errormsg);
    // The field is left out when datetime is null; c_vrqDecodeProtocolGetSvrTimeReturn answers 0
    // for such a reply, since it insists on a text "datetime".
    if (datetime) b.put_text("datetime", datetime);
    return b.finish();
}

TStream* c_vrqEncodeProtocolDownloadKeyReturnEx(int type, int lastmodified, const char* keyname, const char* data,
                                                int datalen, double datetime) {
    MessageBuilder b;
    b.put_int("type", type).put_int("lastmodified", lastmodified).put_text("keyname", keyname);
    // 0.0 stands for no timestamp and is not sent; the shorter variant relies on this.
    if (datetime != 0.0) b.put_real("datetime", datetime);
    // A null pointer or a length of 0 or less is sent as empty data. Without the test, a datalen
    // of -1 would turn into a huge std::size_t.
    b.put_binary("data", data, data && datalen > 0 ? static_cast<std::size_t>(datalen) : 0);
    return b.finish();
}

TStream* c_vrqEncodeProtocolDownloadKeyReturn(int type, int lastmodified, const char* keyname, const char* data,
                                              int datalen) {
    return c_vrqEncodeProtocolDownloadKeyReturnEx(type, lastmodified, keyname, data, datalen, 0.0);
}

TStream* c_vrqEncodeProtocolUploadKeyReturnEx2(int type, int lastmodified, const char* keyname, double datetime,
                                               bool flagged, const void* data, int datalen, const char* errormsg) {
    MessageBuilder b;
    b.put_int("type", type).put_int("lastmodified", lastmodified).put_text("keyname", keyname);
    if (datetime != 0.0) b.put_real("datetime", datetime);
    // Unless flagged is set, data, datalen and errormsg are ignored, which is why the shorter
    // variants can pass null and 0 for them.
    if (flagged) {
        b.put_int("errorno", -10);
        if (errormsg) b.put_text("errormsg", errormsg);
        b.put_binary("data", data, data && datalen > 0 ? static_cast<std::size_t>(datalen) : 0);
    }
    return b.finish();
}

TStream* c_vrqEncodeProtocolUploadKeyReturnEx(int type, int lastmodified, const char* keyname, double datetime) {
    return c_vrqEncodeProtocolUploadKeyReturnEx2(type, lastmodified, keyname, datetime, false, nullptr, 0, nullptr);
}

TStream* c_vrqEncodeProtocolUploadKeyReturn(int type, int lastmodified, const char* keyname) {
    return c_vrqEncodeProtocolUploadKeyReturnEx(type, lastmodified, keyname, 0.0);
}

TStream* c_vrqEncodeProtocolListReturnEx(int type, int count, const int* lastmodified, char** keys,
                                         const double* datetimes) {
    // The arrays may be null only when count is 0. The check precedes the builder because the row
    // callbacks index the arrays without testing them again.
    if (count < 0 || (count > 0 && (!lastmodified || !keys))) return nullptr;
    MessageBuilder b;
    b.put_int("type", type);
    VRQ_State* L = b.state();
    put_rows(b, "lastmodified", count, [&](TObject* cell, int i) { VRQ_SetInt(L, cell, lastmodified[i]); });
    if (datetimes) put_rows(b, "datetime", count, [&](TObject* cell, int i) { VRQ_SetReal(L, cell, datetimes[i]); });
    // A null key becomes empty text instead of being skipped, so row i means the same entry in
    // each table: keys {"a", null} give 0 "a" and 1 "".
    put_rows(b, "key", count, [&](TObject* cell, int i) { VRQ_SetString(L, cell, keys[i] ? keys[i] : ""); });
    return b.finish();
}

TStream* c_vrqEncodeProtocolListReturn(int type, int count, const int* lastmodified, char** keys) {
    return c_vrqEncodeProtocolListReturnEx(type, count, lastmodified, keys, nullptr);
}

// The reply has the same layout as the delete request, so the client's request encoder is reused.
TStream* c_vrqEncodeProtocolDeleteKeyReturn(int type, const char* keyname) {
    return c_vrqEncodeProtocolDeleteKey(type, keyname);
}

TStream* c_vrqEncodeProtocolListRunningBackgroundFuncReturn(int count, const double* handles, char** names,
                                                            const int* submit_times, const int* elapsed_times) {
    if (count < 0 || (count > 0 && (!handles || !names || !submit_times || !elapsed_times))) return nullptr;
    MessageBuilder b;
    VRQ_State* L = b.state();
    // Handles go out as reals; c_vrqDecodeProtocolStopRunningBackgroundFunc takes a handle back
    // only as a double.
    put_rows(b, "FuncHandle", count, [&](TObject* cell, int i) { VRQ_SetReal(L, cell, handles[i]); });
    put_rows(b, "FuncName", count, [&](TObject* cell, int i) { VRQ_SetString(L, cell, names[i] ? names[i] : ""); });
    put_rows(b, "SubmitTime", count, [&](TObject* cell, int i) { VRQ_SetInt(L, cell, submit_times[i]); });
    put_rows(b, "ElapsedTime", count, [&](TObject* cell, int i) { VRQ_SetInt(L, cell, elapsed_times[i]); });
    return b.finish();
}

// Each value is first turned into a stream of its own, and those bytes are then embedded as binary
// fields of the outer message. The builder works on the caller's L, not on the default state.
TStream* c_vrqEncodeProtocolExecuteFuncReturn(VRQ_State* L, TObject* data, TObject* env, int option, int limit) {
    TStream* data_stream = nested_stream(L, data, option, limit);
    if (!data_stream) return nullptr;
    TStream* env_stream = env ? nested_stream(L, env, option, limit) : nullptr;
    TStream* out = nullptr;
    // An env that was given but could not be streamed leaves out null, so the caller never gets a
    // reply that silently lacks it.
    if (!env || env_stream) {
        MessageBuilder b(L);
        b.put_binary("data", data_stream->data, static_cast<std::size_t>(data_stream->size));
        if (env_stream) b.put_binary("env", env_stream->data, static_cast<std::size_t>(env_stream->size));
        out = b.finish();
    }
    // Released only after finish(), as the outer message is built from their bytes; this point is
    // also reached when the env stream failed, so the data stream is not leaked.
    VRQ_DelStrm(data_stream);
    VRQ_DelStrm(env_stream);
    return out;
}

int c_vrqDecodeProtocolLoginEx(const void* body, int length, char** username, char** password, double* ver) {
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    // A body that is not a table is a failed login request, not a success.
    if (!m.is_table()) return 0;
    TObject* user = m.field("username");
    TObject* pass = m.field("password");
    // Both texts are checked before either is copied, so a refusal has nothing to free. ver is not
    // written on this path.
    if (!IsMessageText(user) || !IsMessageText(pass)) {
        if (username) *username = nullptr;
        if (password) *password = nullptr;
        return 0;
    }
    if (username) *username = vrqNewStr(VRQ_AsString(user));
    if (password) *password = vrqNewStr(VRQ_AsString(pass));
    if (ver) *ver = MessageNumber(m.field("ver"));
    return 1;
}

int c_vrqDecodeProtocolLogin(const void* body, int length, char** username, char** password) {
    return c_vrqDecodeProtocolLoginEx(body, length, username, password, nullptr);
}

int c_vrqDecodeProtocolLoginEx2(const void* body, int length, char** username, char** password, double* ver,
                                bool* has_captcha, char** captcha, char** hinf, char** sinfo) {
    // LoginEx does the checking and writes the first outputs; the same body is then decoded a
    // second time for the extra fields, which are optional and cannot make the call fail.
    if (!c_vrqDecodeProtocolLoginEx(body, length, username, password, ver)) return 0;
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    auto text_or_null = [&](const char* key) {
        TObject* v = m.field(key);
        return IsMessageText(v) ? VRQ_Strdup(VRQ_AsString(v)) : nullptr;
    };
    // Needs both outputs, because together they tell three cases apart: no captcha gives false and
    // null, an empty one true and null, a filled one true and a copy. For "hinf" and "sinfo" an
    // empty text gives an empty copy instead.
    if (has_captcha && captcha) {
        TObject* v = m.field("captcha");
        *has_captcha = IsMessageText(v);
        *captcha = *has_captcha && VRQ_StringLen(v) > 0 ? VRQ_Strdup(VRQ_AsString(v)) : nullptr;
    }
    if (hinf) *hinf = text_or_null("hinf");
    if (sinfo) *sinfo = text_or_null("sinfo");
    return 1;
}

// A password change travels in the login request's layout with 0.0 as the version; its decoder
// likewise reads the two texts from "username" and "password".
TStream* c_vrqEncodeProtocolChangePasswd(const char* a, const char* b) { return c_vrqEncodeProtocolLoginEx(a, b, 0.0); }

int c_vrqDecodeProtocolChangePasswd(const void* body, int length, char** a, char** b) {
    return c_vrqDecodeProtocolLoginEx(body, length, a, b, nullptr);
}

int c_vrqDecodeProtocolChangePasswdReturn(const void* body, int length, int* errorno, char** errormsg) {
    return c_vrqDecodeProtocolReturnError(body, length, errorno, errormsg);
}

int c_vrqDecodeProtocolGetSvrTimeReturn(const void* body, int length, int* errorno, char** errormsg,
                                        char** datetime) {
    VRQ_State* L = VRQ_GetGlobalL();
    DecodedMessage m(L, body, length);
    // The result fields are read first, so errorno and errormsg may already be written when a
    // missing "datetime" makes the call return 0.
    if (!m.ok() || !c_vrqGetReturnResult(L, m.value(), errorno, errormsg)) return 0;
    TObject* when = m.field("datetime");
    if (!IsMessageText(when)) return 0;
    if (datetime) *datetime = vrqNewStr(VRQ_AsString(when));
    return 1;
}

int c_vrqDecodeProtocolDownloadKey(const void* body, int length, int* type, int* lastmodified, char** keyname) {
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    TObject* t = m.field("type");
    // Only "type" is required. A missing or mistyped "lastmodified" or "keyname" still returns 1
    // and leaves its output alone, so callers should preset both.
    if (!m.is_table() || !holds_int(t)) return 0;
    if (type) *type = t->value.i;
    TObject* lm = m.field("lastmodified");
    if (lastmodified && holds_int(lm)) *lastmodified = lm->value.i;
    TObject* name = m.field("keyname");
    if (keyname && IsMessageText(name)) *keyname = vrqNewStr(VRQ_AsString(name));
    return 1;
}

int c_vrqDecodeProtocolList(const void* body, int length, int* type) {
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    if (!m.is_table()) return 0;
    TObject* t = m.field("type");
    // More lenient than the other key requests: a table without an int "type" still returns 1,
    // with *type unchanged.
    if (type && holds_int(t)) *type = t->value.i;
    return 1;
}

int c_vrqDecodeProtocolDeleteKey(const void* body, int length, int* type, char** keyname) {
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    TObject* t = m.field("type");
    TObject* name = m.field("keyname");
    // Both fields are required here, and nothing is written until both have passed, so a 0 leaves
    // the outputs as they were.
    if (!m.is_table() || !holds_int(t) || !IsMessageText(name)) return 0;
    if (type) *type = t->value.i;
    if (keyname) *keyname = vrqNewStr(VRQ_AsString(name));
    return 1;
}

int c_vrqDecodeProtocolStopRunningBackgroundFunc(const void* body, int length, double& handle) {
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    TObject* h = m.field("FuncHandle");
    // The table test must come first: h is dereferenced without a null check. A handle sent as an
    // int is refused, and handle is then unchanged.
    if (!m.is_table() || h->tag != VT_DOUBLE) return 0;
    handle = h->value.d;
    return 1;
}

int c_vrqDecodeProtocolUploadKeyEx3(const void* body, int length, int* type, char** keyname, char** data,
                                    int* datalen, bool* autosave, double* datetime, bool* has_oldver, int* oldver) {
    // Set before decoding, so a refused body leaves autosave true; an accepted one replaces it
    // with the field's truth value, which is false when the field is absent.
    if (autosave) *autosave = true;
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    TObject* t = m.field("type");
    if (!m.is_table() || !holds_int(t)) return 0;
    if (type) *type = t->value.i;
    TObject* name = m.field("keyname");
    if (keyname && IsMessageText(name)) *keyname = bytes_copy(name, nullptr);
    TObject* bytes = m.field("data");
    // Only a binary value is taken; text under "data" is ignored. In that case data and datalen
    // keep the caller's values while the call still returns 1.
    if (data && bytes->tag == VT_BINARY) *data = bytes_copy(bytes, datalen);
    if (autosave) *autosave = autosave_of(m.field("AutoSaveVersion"));
    // A missing or non-real "datetime" reads as 0.0, the same value the reply encoders treat as no
    // timestamp.
    if (datetime) {
        TObject* when = m.field("datetime");
        *datetime = when->tag == VT_DOUBLE ? when->value.d : 0.0;
    }
    // Both outputs must be given, since an oldver of 0 alone could mean either a sent 0 or no int
    // field.
    if (has_oldver && oldver) {
        TObject* old = m.field("oldver");
        *has_oldver = holds_int(old);
        *oldver = *has_oldver ? old->value.i : 0;
    }
    return 1;
}

int c_vrqDecodeProtocolUploadKeyEx2(const void* body, int length, int* type, char** keyname, char** data,
                                    int* datalen, bool* autosave, double* datetime) {
    return c_vrqDecodeProtocolUploadKeyEx3(body, length, type, keyname, data, datalen, autosave, datetime, nullptr,
                                           nullptr);
}

int c_vrqDecodeProtocolUploadKeyEx(const void* body, int length, int* type, char** keyname, char** data,
                                   int* datalen, bool* autosave) {
    return c_vrqDecodeProtocolUploadKeyEx3(body, length, type, keyname, data, datalen, autosave, nullptr, nullptr,
                                           nullptr);
}
