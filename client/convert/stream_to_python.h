// Decoding the binary value stream straight into Python objects, with no
// runtime values in between: the reader of run replies (the envelope with
// "errorno", "errormsg", "data" and "env") and of their data blobs.
//
// Every function here creates Python objects: call it with an attached
// thread state. The bytes are read in place and must not change during the
// call. A malformed stream raises std::runtime_error("stream decode error")
// (RuntimeError in Python); Python errors (a str that does not decode, no
// memory) pass through as pybind11::error_already_set. The signals are
// looked at as the items of large values are made: a handler's exception
// (KeyboardInterrupt on Ctrl-C) ends the decode as SignalRaised
// (signal_poll.h). Objects made so far are released, and the stream's
// position stays where the failure happened.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/tstream.h"

namespace stm {

// The message of every malformed-stream failure.
inline constexpr const char* kStreamDecodeError = "stream decode error";

// Throws std::runtime_error("stream decode error") when ok is false.
void CheckResultToException(bool ok);

// ---- Values ----------------------------------------------------------------------

// Decodes the value at in's position into *out (its previous reference is
// released) and leaves the position after it. Returns 0.
int StreamToPyObj(TStream& in, pybind11::object* out);
int StreamAnyToPyObj(TStream& in, pybind11::object* out);

// Payloads of one kind, the position standing after their tag byte: a table
// (list or dict), a packed table (list of row dicts), a graph and a graph
// group (dicts).
int StreamTableToPyObj(TStream& in, pybind11::object* out);
int StreamPackedTableToPyObj(TStream& in, pybind11::object* out);
int StreamGraphToPyObj(TStream& in, pybind11::object* out);
int StreamBigGraphToPyObj(TStream& in, pybind11::object* out);

// One cell of a compact array whose first header byte is at in's position:
// reads the cell's fixed part at cell (advancing it) before areaOffset, and
// text or nested values from the string area at in's position + areaOffset,
// which ends at end.
void StreamReadQuickObj(uint8_t tag, pybind11::object* out, const unsigned char*& cell, TStream& in,
                        int areaOffset, const unsigned char* end);

// The first value of the bytes as a Python object; bytes after it are
// ignored, and an empty input is a malformed stream.
pybind11::object DecodeStreamBytes(const void* data, std::size_t size);

// ---- Reply envelope ------------------------------------------------------------------

// Reads a tag that must be 10 (an empty view) or 11 (the view of its bytes).
void MustStreamDecodeBinary(TStream& in, std::string_view* out);
// Reads a tag that must be 2 or 6: the view of the text's bytes (GBK).
void MustStreamDecodeGBKString(TStream& in, std::string_view* out);

// Where the envelope reader puts what it finds.
struct ReplyFields {
    int32_t* errorno;
    std::string* errormsg;
    std::string_view* data;
    std::string_view* env;
};

// Takes a run reply apart: a table whose "errorno" sets the error code,
// whose non-empty "errormsg" sets the message (GBK bytes as received), and
// whose "data" and "env" binaries become views into buffer (left as they are
// when absent). False, with nothing changed, when the first tag is not a
// table. Fields already set stay set when a later pair fails.
bool StreamDecodeReplyEnvelope(const void* buffer, std::size_t length, const ReplyFields& out);

// The envelope reader over a result object with the fields errorno,
// errormsg, data_view and env_view. The views point into buffer: pass the
// result's own copy of the reply.
template <class Result>
bool StreamDecodeProtocolExecuteFuncReturnEx(const void* buffer, int length, Result* result) {
    if (length < 0) length = 0;
    return StreamDecodeReplyEnvelope(buffer, static_cast<std::size_t>(length),
                                     ReplyFields{&result->errorno, &result->errormsg, &result->data_view,
                                                 &result->env_view});
}

// A data or env blob as a Python object: None when empty, else its first
// value.
pybind11::object DecodeReplyBlob(std::string_view blob);

// Both blobs of a result object (fields data_view and env_view) into their
// slots.
template <class Result>
void StreamDecodeExecuteFuncReturnData(const Result* result, pybind11::object* data, pybind11::object* env) {
    if (data) *data = DecodeReplyBlob(result->data_view);
    if (env) *env = DecodeReplyBlob(result->env_view);
}

}  // namespace stm
