// Stored keys: named values the server keeps under a numeric key type. The
// synchronous requests list the keys of a type, download one, upload a
// Python value under a name and delete one; their senders are shared with
// the asynchronous forms. None of them connects or logs in.
#include <future>
#include <new>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "client/client.h"
#include "client/convert/py_text.h"
#include "client/convert/python_to_value.h"
#include "client/http/push_bounds.h"
#include "client/requests/key_requests.h"
#include "client/python_detach.h"
#include "client/results/result_value.h"
#include "net/client_messages.h"
#include "net/thread_state.h"
#include "runtime/guards.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"
#include "text/charset.h"

namespace py = pybind11;

py::list KeyFailure(int32_t code, const char* message) {
    py::list out;
    out.append(code);
    out.append(message);
    return out;
}

void CheckKeyName(const std::string& key) {
    if (key.find('\0') != std::string::npos) throw py::value_error("key contains a NUL character.");
}

namespace {

// Sends an encoded body, compressed and without a service name; an empty
// future when the body could not be encoded.
template <class Send>
std::future<Result> SendBody(TStream* body, Send send) {
    if (body == nullptr) return {};
    GuardVRQStream free_body(body);
    return send(body->data, static_cast<size_t>(body->size));
}

}  // namespace

std::future<Result> Client::send_download_list(int type, int* id_out, ResultCallback callback) {
    DetachedFromPython detached;
    return SendBody(c_vrqEncodeProtocolList(type), [&](const void* data, size_t length) {
        return send_zip_impl(kKeyListType, data, length, nullptr, id_out, std::move(callback));
    });
}

std::future<Result> Client::send_download(int type, const std::string& key, int crc, int* id_out,
                                          ResultCallback callback) {
    CheckKeyName(key);
    DetachedFromPython detached;
    const std::string name = UTF8ToANSI(key);
    // The server compares crc with its own and leaves the data out when
    // they agree; the client passes it as it was given.
    return SendBody(c_vrqEncodeProtocolDownloadKey(type, crc, name.c_str()), [&](const void* data, size_t length) {
        return send_zip_impl(kKeyDownloadType, data, length, nullptr, id_out, std::move(callback));
    });
}

std::future<Result> Client::send_upload(int type, const std::string& key, const py::object& data, int* id_out,
                                        ResultCallback callback) {
    CheckKeyName(key);
    VRQ_State* L = VRQ_GetGlobalL();
    const std::string name = util::UTF8ToGBK(key);
    TObject* value = VRQ_NewObject();
    if (value == nullptr) throw std::bad_alloc();
    GuardTObject free_value(L, value, true);
    // A value the converter refuses whole (a string past the stream's
    // limit) is not sent in part.
    if (!to_object_impl(L, data, value)) return {};

    DetachedFromPython detached;
    TStream* stream = VRQ_ObjToStrm(L, value, 0, static_cast<int>(0xFFFFFFFF));
    if (stream == nullptr) return {};
    GuardVRQStream free_stream(stream);
    // The message carries the value's bytes as one binary field, whose
    // length the encoder takes as an int.
    if (stream->size > static_cast<u64>(VRQ_MAX_STRING_BYTES)) return {};
    TStream* body = c_vrqEncodeProtocolUploadKeyEx(type, name.c_str(), reinterpret_cast<const char*>(stream->data),
                                                   static_cast<int>(stream->size), 0, 0.0);
    return SendBody(body, [&](const void* bytes, size_t length) {
        return send_zip_impl(kKeyUploadType, bytes, length, nullptr, id_out, std::move(callback));
    });
}

std::future<Result> Client::send_remove(int type, const std::string& key, int* id_out, ResultCallback callback) {
    CheckKeyName(key);
    const std::string name = util::UTF8ToGBK(key);
    DetachedFromPython detached;
    return SendBody(c_vrqEncodeProtocolDeleteKey(type, name.c_str()), [&](const void* data, size_t length) {
        return send_zip_impl(kKeyDeleteType, data, length, nullptr, id_out, std::move(callback));
    });
}

py::object Client::finish_key_request(std::future<Result>& reply, int vid, int timeout, KeyDecoder decode,
                                      const PushBounds& pushed) {
    if (!reply.valid()) return KeyFailure(kRefusedRequest, kNotEncodedMessage);
    Result result;
    if (await_reply(reply, vid, timeout, &result, AfterReply::keep, &pushed) == ReplyEnd::timed_out)
        return KeyFailure(kKeyTimedOut, kKeyTimedOutMessage);
    return decode(&result);
}

py::object Client::download_list(int type, int timeout) {
    if (is_logined() == 0) return KeyFailure(kKeyNotLoggedIn, kKeyNotLoggedInMessage);
    int vid = 0;
    PushBounds bounds(timeout, true);
    std::future<Result> reply = send_download_list(type, &vid, ResultCallback());
    return finish_key_request(reply, vid, timeout, &Client::handle_downloadlist, bounds);
}

py::object Client::download(int type, const std::string& key, int crc, int timeout) {
    if (is_logined() == 0) return KeyFailure(kKeyNotLoggedIn, kKeyNotLoggedInMessage);
    int vid = 0;
    PushBounds bounds(timeout, true);
    std::future<Result> reply = send_download(type, key, crc, &vid, ResultCallback());
    return finish_key_request(reply, vid, timeout, &Client::handle_download, bounds);
}

py::object Client::upload(int type, const std::string& key, const py::object& data, int timeout) {
    if (is_logined() == 0) return KeyFailure(kKeyNotLoggedIn, kKeyNotLoggedInMessage);
    if (IsReservedKeyType(type)) return KeyFailure(type, kReservedKeyTypeMessage);
    int vid = 0;
    PushBounds bounds(timeout, true);
    std::future<Result> reply = send_upload(type, key, data, &vid, ResultCallback());
    return finish_key_request(reply, vid, timeout, &Client::handle_upload, bounds);
}

py::object Client::remove(int type, const std::string& key, int timeout) {
    if (is_logined() == 0) return KeyFailure(kKeyNotLoggedIn, kKeyNotLoggedInMessage);
    int vid = 0;
    PushBounds bounds(timeout, true);
    std::future<Result> reply = send_remove(type, key, &vid, ResultCallback());
    return finish_key_request(reply, vid, timeout, &Client::handle_remove, bounds);
}
