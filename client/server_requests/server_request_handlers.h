// What a Client does with a request its server sends on its own: the
// handlers that the worker of client/server_requests/server_requests.h runs,
// one request at a time. Each attaches to Python itself, only for the calls
// into Python and the conversions, and builds values on the calling thread's
// state.
// Whatever a Python function raises (and any conversion that fails) is
// reported through PyErr_WriteUnraisable and answered with nil: nothing
// leaves a handler.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

// An echo text (GBK): given as a str to the receiver registered under
// "echo", or printed as "ECHO:<text>" with Python's print when none is.
void ShowEcho(std::string_view text) noexcept;

// A client request as it arrived: its id, header bytes 56..59 and the body
// after the data header (a four-byte prefix, then one value).
struct ClientRequest {
    int32_t vid = 0;
    char key_tail[4] = {};
    std::string body;
};

// The Client's fallback callback, read with the thread attached; an empty
// object when none is set.
using FallbackCallback = std::function<pybind11::object()>;

// Answers a client request: the reply packet to send, or nothing when no
// reply is due (a body shorter than its prefix, a value that does not
// decode or is no table, a "RunningData" notification, an interpreter that
// is shutting down).
//  - "CmdType" beginning with "rdo" and "CmdText" "importfile" or
//    "exportfile": the file command
//    (client/server_requests/server_file_commands.h).
//  - "CmdType" "RunningData" (any case): the procedure registered under
//    exactly that name gets ("CmdText", "CmdData"); never answered.
//  - otherwise the procedure registered under "CmdText" (UTF-8) gets the
//    parameters as positional arguments (a list: its items; None: none;
//    anything else: itself as the one argument), or else the fallback gets
//    ("CmdText", parameters); its return value is the answer. Without
//    either the answer is nil.
// The answer is written in the value stream format; one the writer refuses
// (or one too large for a packet) goes as nil. Never throws.
std::optional<std::string> AnswerClientRequest(const ClientRequest& request,
                                               const FallbackCallback& fallback) noexcept;
