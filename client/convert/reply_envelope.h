// The run reply's envelope read without Python, for the shape servers send:
// a table whose keys are the texts "errorno", "errormsg", "data" and "env",
// with an int "errorno", a text "errormsg" and binary (or nil) "data" and
// "env". It takes on only that shape, and then gives exactly what the full
// envelope reader (StreamDecodeReplyEnvelope) gives; for anything else (other
// keys or kinds, a malformed envelope) it answers that it is not sure, and
// the caller takes the full reader, which decides. Any thread, attached to
// Python or not; the bytes are read in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace stm {

struct ReplyFields;

// Fills out as the full reader would and returns true; false, with nothing
// changed, when the envelope is not of the plain shape.
bool ReadPlainReplyEnvelope(const void* buffer, std::size_t length, const ReplyFields& out);

}  // namespace stm
