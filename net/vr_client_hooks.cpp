// The hooks of replies that matched no waiting request: each type's decoder
// and the on_* hooks it forwards to.
#include <cstdint>

#include "net/client_messages.h"
#include "net/vr_client_connection.h"
#include "runtime/alloc.h"
#include "runtime/runtime_log.h"

namespace {

// Frees a decoder's text outputs when the hook returns.
class OwnedText {
public:
    OwnedText() = default;
    ~OwnedText() { VRQ_Free(text); }
    // Copying is barred because two owners would each free the same block.
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    // Public so that its address can be handed to a decoder as an output. A hook gets the bare
    // pointer, so it must copy any text it wants to keep.
    char* text = nullptr;
};

int body_length(VRQ_Protocol* p) { return static_cast<int>(p->GetDataLength()); }

using KeyHook = int (VRClientConnection::*)(int vid, int type, int errorno, char* errormsg, char* keyname);

// A reply of a key's type and name, handed to hook; on_error with failure
// when it does not decode.
int key_reply(VRClientConnection& connection, VRQ_Protocol* p, const char* failure, KeyHook hook) {
    int code = 0;
    int type = 0;
    OwnedText message;
    OwnedText name;
    if (!c_vrqDecodeProtocolDeleteKeyReturn(p->GetData(), body_length(p), &code, &message.text, &type, &name.text))
        return connection.on_error(failure);
    // The call goes through a member pointer, so if the hook is virtual a subclass's override
    // still runs. The order changes here: the decoder gives code before type, the hook takes type
    // before code.
    return (connection.*hook)(p->GetVID(), type, code, message.text, name.text);
}

}  // namespace

// The cases from 1 to 262 break and so go on to handle_unknown after their own handler; those from
// 513 up return at once. A type without a case reaches handle_unknown alone. The handlers' results
// are dropped.
void VRClientConnection::dispatch_unmatched(Request& request, VRQ_Protocol* packet, int type) {
    switch (type) {
        case 1: handle_login(packet); break;
        case 2: handle_change_password(packet); break;
        case 3: handle_logout(packet); break;
        case 4: handle_gettime(packet); break;
        case 257: handle_download_key(packet); break;
        case 258: handle_upload_key(packet); break;
        case 259: handle_download_list(packet); break;
        case 262: handle_delete_key(packet); break;
        case 513: handle_run_func(request, packet); return;
        case 514: handle_cancel_func(packet); return;
        case 770: handle_list_bg_func(packet); return;
        case 771: handle_stop_bg_func(packet); return;
        case 1281: handle_hq_order(packet); return;
        case 1282: handle_cancel_hq_order(packet); return;
        default: break;
    }
    handle_unknown(packet);
}

int VRClientConnection::handle_login(VRQ_Protocol* p) {
    int code = 0;
    OwnedText message;
    if (!c_vrqDecodeProtocolLoginReturn(p->GetData(), body_length(p), &code, &message.text))
        return on_error("decode login error");
    return on_login(code, message.text);
}

// Nothing is decoded: the type alone is the message, so the body's content makes no difference.
int VRClientConnection::handle_logout(VRQ_Protocol*) { return on_logout(); }

// Shares key_reply with handle_delete_key, so both bodies go through one decoder and differ only
// in failure text and hook.
int VRClientConnection::handle_download_key(VRQ_Protocol* p) {
    return key_reply(*this, p, "decode download key error!", &VRClientConnection::on_download_key);
}

int VRClientConnection::handle_download_list(VRQ_Protocol* p) {
    int code = 0;
    int type = 0;
    int count = 0;
    OwnedText message;
    int* stamps = nullptr;
    char** keys = nullptr;
    double* dates = nullptr;
    if (!c_vrqDecodeProtocolListReturnEx(p->GetData(), body_length(p), &code, &message.text, &type, &count, &stamps,
                                         &keys, &dates))
        return on_error("decode download list error!");
    // The hook only borrows the arrays: they are freed as soon as it returns, so an override must
    // copy what it keeps.
    const int result = on_download_list(p->GetVID(), type, code, message.text, count, stamps, keys, dates);
    // Each key is a block of its own, so the keys go before the array that points to them. With
    // keys null or count 0 the loop does nothing.
    for (int i = 0; keys && i < count; ++i) VRQ_Free(keys[i]);
    VRQ_Free(keys);
    VRQ_Free(stamps);
    VRQ_Free(dates);
    return result;
}

int VRClientConnection::handle_delete_key(VRQ_Protocol* p) {
    return key_reply(*this, p, "decode delete key error!", &VRClientConnection::on_delete_key);
}

int VRClientConnection::handle_upload_key(VRQ_Protocol* p) {
    int code = 0;
    int type = 0;
    int stamp = 0;
    double when = 0.0;
    OwnedText message;
    OwnedText name;
    if (!c_vrqDecodeProtocolUploadKeyReturnEx(p->GetData(), body_length(p), &code, &message.text, &type, &stamp,
                                              &name.text, &when))
        return on_error("decode upload key error");
    return on_upload_key(p->GetVID(), type, code, message.text, stamp, name.text, when);
}

// From here to handle_unknown the packet is dropped undecoded and 0 returned. on_error is not
// called, so these packets do not add to undecoded_packets.
int VRClientConnection::handle_change_password(VRQ_Protocol*) { return 0; }
int VRClientConnection::handle_gettime(VRQ_Protocol*) { return 0; }
int VRClientConnection::handle_hq_order(VRQ_Protocol*) { return 0; }
int VRClientConnection::handle_run_func(Request&, VRQ_Protocol*) { return 0; }
int VRClientConnection::handle_cancel_hq_order(VRQ_Protocol*) { return 0; }
int VRClientConnection::handle_cancel_func(VRQ_Protocol*) { return 0; }
int VRClientConnection::handle_stop_bg_func(VRQ_Protocol*) { return 0; }
int VRClientConnection::handle_list_bg_func(VRQ_Protocol*) { return 0; }
int VRClientConnection::handle_echo(VRQ_Protocol*) { return 0; }
int VRClientConnection::handle_client_request(VRQ_Protocol*) { return 0; }
int VRClientConnection::handle_unknown(VRQ_Protocol*) { return 0; }

// A login answer that came unasked: a refusal closes the connection, with
// a line in the runtime's log (never the user name).
int VRClientConnection::on_login(int code, char* message) {
    if (code == 0) {
        logined = 1;
        return 0;
    }
    // The text starts out null in handle_login and stays so if the decoder sets none, hence the
    // empty string.
    WriteToLog(fmtstring::format("login refused by the server (%d,%s), the connection is closed", code,
                                 message ? message : "")
                   .c_str());
    close();
    return 0;
}

int VRClientConnection::on_logout() { return 0; }

// A packet that does not decode is counted, and logged at the first and
// then at every power of two, so that a server sending nothing else costs
// the log a line per doubling.
int VRClientConnection::on_error(const char* text) {
    // fetch_add returns the count before the addition, hence the + 1. Relaxed order is enough
    // because no other data is published through the counter.
    const std::uint64_t count = undecoded_packets.fetch_add(1, std::memory_order_relaxed) + 1;
    // A power of two has a single bit set, and count - 1 shares none with it: 4 & 3 is 0, so the
    // fourth packet is logged; 6 & 5 is 4, so the sixth is not.
    if ((count & (count - 1)) == 0)
        WriteToLog(fmtstring::format("server packet not decoded: %s (%llu so far on this connection)", text,
                                     static_cast<unsigned long long>(count))
                       .c_str());
    return 0;
}

int VRClientConnection::on_download_key(int, int, int, char*, char*) { return 0; }
int VRClientConnection::on_download_list(int, int, int, char*, int, int*, char**, double*) { return 0; }
int VRClientConnection::on_delete_key(int, int, int, char*, char*) { return 0; }
int VRClientConnection::on_upload_key(int, int, int, char*, int, char*, double) { return 0; }
