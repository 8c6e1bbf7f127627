#include "client/server_requests/server_request_handlers.h"

#include <strings.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include "client/server_requests/forked_worker.h"
#include "client/server_requests/proc_table.h"
#include "client/server_requests/server_file_commands.h"
#include "client/convert/py_text.h"
#include "client/convert/python_to_value.h"
#include "client/convert/value_to_python.h"
#include "net/client_packets.h"
#include "net/thread_state.h"
#include "runtime/guards.h"
#include "runtime/lvalue_access.h"
#include "runtime/stream_registry.h"
#include "runtime/value_stream.h"

namespace py = pybind11;

namespace {

constexpr std::size_t kRequestPrefixSize = 4;
constexpr const char* kRunningData = "RunningData";

// Reports the exception being handled as unraisable, with context as the
// object it was raised in; in a child forked by the Python code, it is kept
// to end that child instead (client/server_requests/forked_worker.h).
// Attached thread; call it from a catch block.
void ReportUnraisable(py::handle context) noexcept {
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (...) {
        try {
            py::detail::try_translate_exceptions();
        } catch (...) {
            PyErr_SetString(PyExc_RuntimeError, "unexpected error in a server request");
        }
    }
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "unexpected error in a server request");
    if (KeepErrorOfForkedChild()) return;
    PyErr_WriteUnraisable(context.ptr());
}

// Whether a thread may attach to the interpreter: not once it is shutting
// down, when an attaching thread would never come back.
bool InterpreterUsable() { return Py_IsInitialized() && !Py_IsFinalizing(); }

// A cell's text: the bytes of a text value up to its first NUL; empty for
// anything else.
std::string TextOf(const TObject* cell) {
    const char* text = VRQ_AsString(cell);
    if (text == nullptr) return {};
    const int64_t length = VRQ_StringLen(cell);
    return std::string(text, strnlen(text, length < 0 ? 0 : static_cast<std::size_t>(length)));
}

// Texts here hold no NUL (TextOf stops at the first).
bool SameTextNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A procedure called with the request's parameters.
py::object CallWithParams(const py::object& procedure, const py::object& params) {
    if (params.is_none()) return procedure();
    if (py::isinstance<py::list>(params) || py::isinstance<py::tuple>(params)) return procedure(*params);
    return procedure(params);
}

// The Python part of a request that is neither a file command nor
// "RunningData": its answer goes into result (nil when there is none).
// Attached thread.
void AnswerFromPython(VRQ_State* L, const std::string& cmd_text, TObject* param, const FallbackCallback& fallback,
                      TObject* result) {
    py::object target;
    try {
        const std::string name = util::to_utf8(cmd_text);
        const py::object procedure = find_registered_proc(name);
        target = procedure ? procedure : (fallback ? fallback() : py::object());
        if (!target) return;
        const py::object params = util::ObjToPy(L, param, nullptr);
        const py::object answer = procedure ? CallWithParams(procedure, params) : target(py::str(name), params);
        // A child forked by the code sends no answer.
        if (ForkedServerRequestWorker()) return;
        // An answer the converter refuses whole is not sent in part.
        if (!to_object_impl(L, answer, result)) throw std::runtime_error(kEncodeFailed);
    } catch (...) {
        VRQ_FreeObjectContent(L, result);
        ReportUnraisable(target);
    }
}

// A "RunningData" notification, for the procedure of exactly that name.
// Attached thread.
void DeliverRunningData(VRQ_State* L, TObject* cmd_text, TObject* data) {
    py::object procedure;
    try {
        procedure = find_registered_proc(kRunningData);
        if (procedure) procedure(util::ObjToPy(L, cmd_text, nullptr), util::ObjToPy(L, data, nullptr));
    } catch (...) {
        ReportUnraisable(procedure);
    }
}

// The answer in the value stream format; nil when the writer refuses it
// (the writer logs why).
std::string StreamOf(VRQ_State* L, TObject* value) {
    TStream* stream = VRQ_ObjToStrm(L, value, 0, -1);
    GuardVRQStream free_stream(stream);
    VRQ_StreamInfoEx info{};
    if (stream == nullptr || VRQ_StrmInfoEx(stream, &info) == nullptr) return std::string(1, static_cast<char>(VT_NIL));
    return std::string(static_cast<const char*>(info.data), info.size);
}

// The reply packet: the prefix, 1, the command type's length (mod 256),
// that many of its bytes, the answer.
std::string ReplyPacket(const ClientRequest& request, const std::string& cmd_type, const std::string& answer) {
    const std::size_t shown = cmd_type.size() % 256;
    std::string payload;
    payload.reserve(kRequestPrefixSize + 2 + shown + answer.size());
    payload.append(request.body.data(), kRequestPrefixSize);
    payload.push_back('\1');
    payload.push_back(static_cast<char>(shown));
    payload.append(cmd_type.data(), shown);
    payload += answer;
    return BuildClientReplyPacket(request.vid, request.key_tail, payload.data(), payload.size());
}

}  // namespace

void ShowEcho(std::string_view text) noexcept {
    if (!InterpreterUsable()) return;
    try {
        py::gil_scoped_acquire attached;
        py::object receiver;
        try {
            receiver = registered_echo_function();
            if (receiver) {
                receiver(py::str(util::sv_to_utf8(text)));
            } else {
                std::string line = "ECHO:";
                line.append(text);
                py::module_::import("builtins").attr("print")(py::str(util::to_utf8(line)));
            }
        } catch (...) {
            ReportUnraisable(receiver);
        }
        // The code forked and this is the child: it ends here, while the
        // thread state the code ran with is still attached.
        if (ForkedServerRequestWorker()) EndForkedChild();
    } catch (...) {
        // The thread could not attach: nobody can be shown the text.
    }
}

std::optional<std::string> AnswerClientRequest(const ClientRequest& request,
                                               const FallbackCallback& fallback) noexcept {
    if (request.body.size() < kRequestPrefixSize) return std::nullopt;
    try {
        VRQ_State* L = VRQ_GetGlobalL();
        TObject* table = VRQ_NewObject();
        GuardTObject free_table(L, table, true);
        if (!VRQ_MemToObjS(L, table, request.body.data() + kRequestPrefixSize,
                           request.body.size() - kRequestPrefixSize) ||
            !VRQ_HashCheck(table))
            return std::nullopt;
        const std::string cmd_type = TextOf(VRQ_HashGetItemSZString(L, table, "CmdType"));
        TObject* cmd_text_cell = VRQ_HashGetItemSZString(L, table, "CmdText");
        const std::string cmd_text = TextOf(cmd_text_cell);
        TObject* param = VRQ_HashGetItemSZString(L, table, "CmdParam");

        TObject* result = VRQ_NewObject();
        GuardTObject free_result(L, result, true);
        const FileCommand command = FileCommandOf(cmd_type, cmd_text);
        if (command != FileCommand::none) RunFileCommand(L, command, RequestParams(L, param), result);

        const bool running_data = SameTextNoCase(cmd_type, kRunningData);
        if (running_data || command == FileCommand::none) {
            if (!InterpreterUsable()) return std::nullopt;
            py::gil_scoped_acquire attached;
            if (running_data)
                DeliverRunningData(L, cmd_text_cell, VRQ_HashGetItemSZString(L, table, "CmdData"));
            else
                AnswerFromPython(L, cmd_text, param, fallback, result);
            // The code forked and this is the child: it ends here, while the
            // thread state the code ran with is still attached.
            if (ForkedServerRequestWorker()) EndForkedChild();
            if (running_data) return std::nullopt;
        }
        try {
            return ReplyPacket(request, cmd_type, StreamOf(L, result));
        } catch (const std::length_error&) {
            // Too large for one packet: the server still gets its answer.
            return ReplyPacket(request, cmd_type, std::string(1, static_cast<char>(VT_NIL)));
        }
    } catch (...) {
        return std::nullopt;
    }
}
