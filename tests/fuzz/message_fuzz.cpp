// Fuzz target of the message body decoders, client and server side: the
// input is handed as a body to every decoder, and every text or array a
// decoder hands out is read to its end and released.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "net/client_messages.h"
#include "net/run_function_name.h"
#include "net/server_messages.h"
#include "net/thread_state.h"
#include "runtime/alloc.h"
#include "runtime/lvalue_access.h"

namespace {

// Runs one body through the client-side decoders and then the server-side ones, whatever the bytes
// look like. No decoded value is compared with an expected one: a fault shows as a crash or a
// sanitizer report, so outputs have to be read and released here. Return values serve only to
// decide whether an output may be read. What is read is added to g_sink, which is volatile so that
// the compiler cannot drop the reads.
volatile std::size_t g_sink;

// Reads a handed-out text to its NUL and frees it.
void take(char*& text) {
    if (text) g_sink = g_sink + std::strlen(text);
    VRQ_Free(text);
    // Callers pass the same variable to several decoders; the reset keeps a later take from
    // freeing the old block again when a decoder leaves its output unset.
    text = nullptr;
}

void client_side(const char* body, int n) {
    int code = 0, type = 0, stamp = 0, count = 0, datalen = 0;
    double when = 0;
    char* message = nullptr;
    char* cfg = nullptr;
    char* name = nullptr;
    char* data = nullptr;
    c_vrqDecodeProtocolReturnError(body, n, &code, &message);
    take(message);
    c_vrqDecodeProtocolLoginReturnEx(body, n, &code, &message, &cfg);
    take(message);
    take(cfg);
    if (c_vrqDecodeProtocolDownloadKeyReturnEx(body, n, &code, &message, &type, &stamp, &name, &data, &datalen,
                                               &when) &&
        data)
        g_sink = g_sink + static_cast<unsigned char>(data[datalen - 1]);
    take(message);
    take(name);
    // Outside the condition above, so a block handed out by a decoder that then reports failure is
    // released too.
    VRQ_Free(data);
    c_vrqDecodeProtocolUploadKeyReturnEx(body, n, &code, &message, &type, &stamp, &name, &when);
    take(message);
    take(name);
    c_vrqDecodeProtocolDeleteKeyReturn(body, n, &code, &message, &type, &name);
    take(message);
    take(name);
    int* stamps = nullptr;
    char** keys = nullptr;
    double* dates = nullptr;
    if (c_vrqDecodeProtocolListReturnEx(body, n, &code, &message, &type, &count, &stamps, &keys, &dates)) {
        for (int i = 0; i < count; ++i) {
            // The bits of the date are added, not its value: converting a NaN or an out-of-range
            // double to an integer would be undefined. dates may be null even after success.
            g_sink = g_sink + static_cast<std::size_t>(stamps[i]) + (dates ? std::bit_cast<std::uint64_t>(dates[i]) : 0);
            take(keys[i]);
        }
    }
    take(message);
    // The arrays go after the loop, which still needs keys to reach the texts.
    VRQ_Free(stamps);
    VRQ_Free(keys);
    VRQ_Free(dates);
    // These outputs own their contents, so only message needs a release.
    std::vector<double> handles;
    std::vector<std::string> names;
    std::vector<int> submit, elapsed;
    c_vrqDecodeProtocolListRunningBackgroundFuncReturn(body, n, &code, &message, &count, &handles, &names, &submit,
                                                       &elapsed);
    take(message);
    TObject* value = nullptr;
    TObject* env = nullptr;
    if (c_vrqDecodeProtocolExecuteFuncReturn(body, n, &code, &message, &value, &env) && value) {
        VRQ_FreeObj(VRQ_GetGlobalL(), value);
        VRQ_FreeObj(VRQ_GetGlobalL(), env);
    }
    take(message);
}

void server_side(const char* body, int n) {
    char* a = nullptr;
    char* b = nullptr;
    char* captcha = nullptr;
    char* hinf = nullptr;
    char* sinfo = nullptr;
    double ver = 0;
    bool has_captcha = false;
    c_vrqDecodeProtocolLoginEx2(body, n, &a, &b, &ver, &has_captcha, &captcha, &hinf, &sinfo);
    // Goes through the addresses so that take nulls the variables themselves; a and b are used
    // again below.
    for (char** p : {&a, &b, &captcha, &hinf, &sinfo}) take(*p);
    int type = 0, stamp = 0, datalen = 0, oldver = 0;
    c_vrqDecodeProtocolDownloadKey(body, n, &type, &stamp, &a);
    take(a);
    c_vrqDecodeProtocolList(body, n, &type);
    c_vrqDecodeProtocolDeleteKey(body, n, &type, &a);
    take(a);
    double handle = 0;
    c_vrqDecodeProtocolStopRunningBackgroundFunc(body, n, handle);
    bool autosave = false, has_oldver = false;
    char* data = nullptr;
    // With datalen 0 there is no last byte, and the index would be -1. Reading the last byte
    // checks that the block is as long as datalen says.
    if (c_vrqDecodeProtocolUploadKeyEx3(body, n, &type, &a, &data, &datalen, &autosave, &ver, &has_oldver, &oldver) &&
        data && datalen > 0)
        g_sink = g_sink + static_cast<unsigned char>(data[datalen - 1]);
    take(a);
    VRQ_Free(data);
    int code = 0;
    c_vrqDecodeProtocolGetSvrTimeReturn(body, n, &code, &b, &a);
    take(a);
    take(b);
    char* sysparam = nullptr;
    // a and b are null again at this point, each earlier use having ended in take.
    if (c_vrqDecodeProtocolExecuteFunctionNameEx(body, n, a, b, sysparam, false)) {
        take(a);
        take(b);
        take(sysparam);
    }
    // The bytes as the program text of a run request.
    g_sink = g_sink + RunFunctionName(std::string_view(body, static_cast<std::size_t>(n))).size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The cap of 1 MiB also keeps the narrowing of size to int below exact.
    if (size > (1u << 20)) return 0;
    // For an empty input data() of the string is still a valid pointer, so the decoders get a
    // non-null body with n = 0.
    const std::string body(reinterpret_cast<const char*>(data), size);
    const int n = static_cast<int>(size);
    client_side(body.data(), n);
    server_side(body.data(), n);
    return 0;
}
