/*
 * Writes a request table into a stream owned by the RunRequest, whose accessors give null and 0
 * while it has no body.
 */
#include "client/requests/run_request.h"

#include "client/python_detach.h"
#include "client/results/result_value.h"
#include "runtime/stream_registry.h"
#include "runtime/tstream.h"
#include "runtime/value_stream.h"

void StreamRelease::operator()(TStream* stream) const { VRQ_DelStrm(stream); }

const void* RunRequest::data() const { return body ? body->data : nullptr; }

std::size_t RunRequest::size() const { return body ? static_cast<std::size_t>(body->size) : 0; }

void SerialiseRun(VRQ_State* L, TObject* request, RunRequest& out) {
    // Lets other Python threads run until the function returns, so nothing below may touch a
    // Python object.
    DetachedFromPython detached;
    out.body.reset(VRQ_ObjToStrm(L, request, 0, static_cast<int>(0xFFFFFFFF)));
    if (!out.body) out.refusal = kNotEncodedMessage;
}
