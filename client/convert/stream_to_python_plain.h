// DecodeStream's direct reader: the commonest streams (numbers, nil, texts,
// binaries, tables of them as lists and records, packed tables) read
// straight into the Python objects that the runtime's values of the same
// stream convert to (ObjToPy of VRQ_MemToObjS), without building those
// values first.
//
// It takes on only the forms whose result it can give exactly, and only when
// the runtime's reader would accept them; for anything else (matrices,
// compact arrays, graphs, wide texts, mixed or repeated keys, a malformed or
// too deeply nested stream) it answers false and the caller takes the
// runtime route, which gives that stream's value or error.
//
// Runs on the calling thread with an attached thread state; the bytes are
// read in place and must not change during the call. It looks at the
// signals as it goes (signal_poll.h): a handler's exception is raised, not
// taken for a stream to leave to the runtime route.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace util {

// The value of the first value of the bytes in *out and true; false, with no
// Python error set and *out unchanged, when the stream is not one this
// reader takes on. A signal handler's exception is thrown (SignalRaised).
bool DecodePlainStream(const void* data, std::size_t size, pybind11::object* out);

}  // namespace util
