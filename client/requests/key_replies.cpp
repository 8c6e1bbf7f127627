// The reply decoders of the stored-key requests: each turns a completed
// request (a reply, a cancel or a lost connection) into the Python list the
// caller gets. A server that reports an error gets [1, its message], never
// an empty success or a decode error.
#include <climits>
#include <cstdint>
#include <new>
#include <string>

#include <pybind11/pybind11.h>

#include "client/client.h"
#include "client/convert/py_dates.h"
#include "client/convert/value_to_python.h"
#include "client/requests/key_requests.h"
#include "client/requests/reply_text.h"
#include "client/results/result_value.h"
#include "net/client_messages.h"
#include "net/thread_state.h"
#include "runtime/alloc.h"
#include "runtime/guards.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"
#include "text/charset.h"

namespace py = pybind11;

namespace {

constexpr int32_t kServerRefused = 1;
constexpr const char* kDecodeErrorMessage = "decode error";
constexpr const char* kServerErrorMessage = "error";
constexpr const char* kUploadErrorMessage = "upload error";
constexpr const char* kRemoveErrorMessage = "remove error";

// [1, the server's message], or [1, "error"] when it gave none.
py::list ServerFailure(const char* message) {
    py::list out;
    out.append(kServerRefused);
    if (message != nullptr && message[0] != '\0')
        out.append(GbkReplyText(message));
    else
        out.append(kServerErrorMessage);
    return out;
}

py::list Success(py::object value) {
    py::list out;
    out.append(0);
    out.append(std::move(value));
    return out;
}

// The reply body's length as the decoders take it; false for a body that no
// int can describe.
bool BodyLength(const Result& result, int* length) {
    if (result.data.size() > static_cast<size_t>(INT_MAX)) return false;
    *length = static_cast<int>(result.data.size());
    return true;
}

// What the key-list decoder hands out, released on every way out.
struct KeyListArrays {
    char* errormsg = nullptr;
    int count = 0;
    int* stamps = nullptr;
    char** keys = nullptr;
    double* dates = nullptr;

    KeyListArrays() = default;
    KeyListArrays(const KeyListArrays&) = delete;
    KeyListArrays& operator=(const KeyListArrays&) = delete;
    ~KeyListArrays() {
        VRQ_Free(errormsg);
        if (keys != nullptr) {
            for (int i = 0; i < count; ++i) VRQ_Free(keys[i]);
        }
        VRQ_Free(keys);
        VRQ_Free(stamps);
        VRQ_Free(dates);
    }
};

// The answer to an upload or a delete: [errorno] or [errorno, message] when
// the reply table has a numeric "errorno", else [0, the whole table].
py::object KeyChangeReply(const Result* result, const char* failure) {
    if (result->error != 0) return KeyFailure(kServerRefused, failure);
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* value = VRQ_NewObject();
    if (value == nullptr) throw std::bad_alloc();
    GuardTObject free_value(L, value, true);
    if (!VRQ_MemToObjS(L, value, result->data.data(), result->data.size()) || !VRQ_HashCheck(value))
        return KeyFailure(kUndecodableReply, kUndecodableReplyMessage);
    const TObject* code = VRQ_HashGetItemSZString(L, value, "errorno");
    if (!VRQ_NumberCheck(code)) return Success(util::ObjToPy(L, value, nullptr));
    py::list out;
    out.append(py::int_(VRQ_AsInt64(code)));
    const TObject* message = VRQ_HashGetItemSZString(L, value, "errormsg");
    if (VRQ_StringCheckAll(message)) out.append(GbkReplyText(ObjToString(message)));
    return out;
}

}  // namespace

py::object Client::handle_downloadlist(Result* result) {
    KeyListArrays found;
    int errorno = 0;
    int type = 0;
    int length = 0;
    const int decoded = BodyLength(*result, &length) &&
                        c_vrqDecodeProtocolListReturnEx(result->data.data(), length, &errorno, &found.errormsg, &type,
                                                        &found.count, &found.stamps, &found.keys, &found.dates);
    if (errorno != 0) return ServerFailure(found.errormsg);
    if (!decoded) return KeyFailure(kServerRefused, kDecodeErrorMessage);
    py::list rows;
    for (int i = 0; i < found.count; ++i) {
        if (found.keys[i] == nullptr) throw std::bad_alloc();  // the decoder's copy failed
        py::list row;
        row.append(GbkReplyText(found.keys[i]));
        row.append(found.stamps[i]);
        if (found.dates != nullptr) row.append(util::DoubleToDatetime(found.dates[i]));
        rows.append(std::move(row));
    }
    return Success(std::move(rows));
}

py::object Client::handle_download(Result* result) {
    char* errormsg = nullptr;
    char* keyname = nullptr;
    char* data = nullptr;
    GuardFreePtr free_message(reinterpret_cast<void**>(&errormsg));
    GuardFreePtr free_key(reinterpret_cast<void**>(&keyname));
    GuardFreePtr free_data(reinterpret_cast<void**>(&data));
    int errorno = 0;
    int type = 0;
    int lastmodified = 0;
    int datalen = 0;
    double datetime = 0;
    int length = 0;
    const int decoded = BodyLength(*result, &length) &&
                        c_vrqDecodeProtocolDownloadKeyReturnEx(result->data.data(), length, &errorno, &errormsg,
                                                               &type, &lastmodified, &keyname, &data, &datalen,
                                                               &datetime);
    if (errorno != 0) return ServerFailure(errormsg);
    if (!decoded) return KeyFailure(kServerRefused, kDecodeErrorMessage);
    py::dict stored;
    if (data != nullptr && datalen > 0) stored["data"] = py::bytes(data, static_cast<size_t>(datalen));
    stored["LastModified"] = lastmodified;
    stored["LastTime"] = util::DoubleToDatetime(datetime);
    return Success(std::move(stored));
}

py::object Client::handle_upload(Result* result) { return KeyChangeReply(result, kUploadErrorMessage); }

py::object Client::handle_remove(Result* result) { return KeyChangeReply(result, kRemoveErrorMessage); }
