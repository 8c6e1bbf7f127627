// A run request (type 513, or 769 for a background run) built from a
// caller's arguments and serialised, ready to be sent: what exec, call and
// query build, for their synchronous, asynchronous and batch forms alike.
// The body is built once and may be sent any number of times. A request the
// builder refused carries the refusal's message
// (client/requests/request_checks.h) and no body.
//
// The body is the runtime's stream; it is freed with the request, on any
// thread, attached to Python or not.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct TObject;
struct TStream;
struct VRQ_State;

struct StreamRelease {
    void operator()(TStream* stream) const;
};

struct RunRequest {
    // Set: nothing can be sent, for this reason.
    const char* refusal = nullptr;
    // The event name of the packet (the service, GBK); empty for none.
    std::string event_name;
    // The serialised request table.
    std::unique_ptr<TStream, StreamRelease> body;

    const void* data() const;
    std::size_t size() const;
    // The event name as the send primitives take it: null for none.
    const char* event() const { return event_name.empty() ? nullptr : event_name.c_str(); }
};

// Serialises the request table into out.body, detached from Python. A table
// the stream writer refuses leaves out refused ("request does not encode.").
void SerialiseRun(VRQ_State* L, TObject* request, RunRequest& out);
