/*
 * Decodes a run reply in two stages: the body into a temporary table, then the bytes of its "data"
 * entry into a value of their own. An error reply ends after the first stage, with its code and
 * message copied out.
 */
#include "client/results/reply_values.h"

#include "runtime/guards.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"

int DecodeReplyValues(VRQ_State* L, const void* body, std::size_t length, int* errorno, std::string* errormsg,
                      TObject** data, TObject** env) {
    TObject* reply = VRQ_NewObject();
    if (!reply) return 0;
    GuardTObject guard(L, reply, true);
    if (!VRQ_MemToObjS(L, reply, body, length) || !VRQ_HashCheck(reply)) return 0;

    *errorno = 0;
    const TObject* code = VRQ_HashGetItemSZString(L, reply, "errorno");
    if (VRQ_IntCheck(code)) *errorno = code->value.i;
    if (*errorno != 0) {
        const TObject* msg = VRQ_HashGetItemSZString(L, reply, "errormsg");
        if (VRQ_StringCheckCompatible(msg)) errormsg->assign(VRQ_AsString(msg), VRQ_StringLen(msg));
        return 1;
    }

    const TObject* blob = VRQ_HashGetItemSZString(L, reply, "data");
    const TObject* envBlob = VRQ_HashGetItemSZString(L, reply, "env");
    // Returns 1 without touching *data or *env, so a caller must set both to null beforehand to
    // tell this case from a decoded value.
    if (!VRQ_BinCheck(blob) || !(VRQ_NilCheck(envBlob) || VRQ_BinCheck(envBlob))) return 1;

    *data = VRQ_NewObject();
    *env = VRQ_NewObject();
    if (*data && *env) {
        VRQ_ForceTable(L, *env, 0);
        const auto* bytes = static_cast<const char*>(blob->value.p);
        // A null byte pointer is passed with length 0, whatever ulen says.
        if (VRQ_MemToObjS(L, *data, bytes, bytes ? blob->aux.ulen : 0)) return 1;
    }
    // Reached when an allocation or the decoding failed; both pointers are cleared so that the
    // caller keeps none to a freed object.
    VRQ_FreeObj(L, *data);
    VRQ_FreeObj(L, *env);
    *data = nullptr;
    *env = nullptr;
    return 0;
}
