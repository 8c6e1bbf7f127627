// The send, cancel and forget primitives of every request, over the
// client's connection in either mode: the TCP connection, or the HTTP
// session, which registers, pushes, cancels and forgets requests the same
// way. They may be called attached or not: they detach before they touch
// the connection, whose completions run under its request lock and may need
// Python.
#include <chrono>
#include <future>
#include <string>

#include "client/client.h"
#include "client/http/http_context.h"
#include "client/py_client.h"
#include "client/python_detach.h"
#include "net/send_buffer.h"

namespace {

// A request that could not be sent fails like one on a lost connection:
// the callback hears of it, and so does the future.
Result TellNotSent(const ResultCallback& callback) {
    Result r;
    r.error = kResultConnectionFailed;
    if (callback) {
        try {
            callback(nullptr, &r);
        } catch (...) {
            // The request failed either way.
        }
    }
    return r;
}

std::future<Result> NotSent(const ResultCallback& callback) {
    Result r = TellNotSent(callback);
    std::promise<Result> failed;
    failed.set_value(std::move(r));
    return failed.get_future();
}

}  // namespace

std::shared_ptr<VRClientConnection> Client::transport() {
    if (http_mode()) return http_session();
    const auto c = connection();
    return c ? c->shared() : nullptr;
}

std::future<Result> Client::send_zip_impl(int type, const void* data, size_t length, const char* event_name,
                                          int* id_out, ResultCallback callback, AfterReply after) {
    DetachedFromPython detached;
    const auto c = transport();
    if (!c) return NotSent(callback);
    return c->send_zip(type, data, length, event_name, id_out, std::move(callback), after);
}

int Client::post_zip_impl(int type, const void* data, size_t length, const char* event_name,
                          ResultCallback callback, AfterReply after) {
    DetachedFromPython detached;
    const auto c = transport();
    if (!c) {
        TellNotSent(callback);
        return 0;
    }
    return c->post_zip(type, data, length, event_name, std::move(callback), after);
}

std::future<Result> Client::send_impl(int type, const void* data, size_t length, const char* event_name,
                                      int* id_out, ResultCallback callback) {
    DetachedFromPython detached;
    const auto c = transport();
    if (!c) return NotSent(callback);
    return c->send(type, data, length, event_name, id_out, std::move(callback));
}

void Client::remove_vid(int vid) {
    DetachedFromPython detached;
    if (const auto c = transport()) c->remove(vid);
}

void Client::cancel_vid(int vid) {
    DetachedFromPython detached;
    if (const auto c = transport()) c->cancel(vid);
}

void Client::expire_vid(int vid, int timeout) {
    DetachedFromPython detached;
    const auto c = transport();
    if (!c) return;
    c->cancel(vid);
    // A server that stopped inside a packet answers nothing more on this
    // connection: every request behind that packet would time out in turn.
    if (timeout > 0 && c->partial_packet_age() >= std::chrono::milliseconds(timeout)) c->close();
}

int Client::post_send_impl(const std::string& packet) {
    DetachedFromPython detached;
    const auto c = transport();
    if (!c) return -1;
    return c->post_send(shared_const_buffer(packet));
}
