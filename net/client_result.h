// What a client connection hands to whoever waits for a request: the
// completed request as a Result, and the optional per-request callback.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class VRClientConnection;

struct Result {
    std::int32_t vid = 0;
    // 0 a reply arrived (or the request was ignored); 1 the connection failed
    // first. For a connect: the system code of the failed step, or -1.
    std::int32_t error = 0;
    // The reply body after the data header, or a connect error's text.
    std::string data;
    // The reply's packet header up to and including the event name; zero
    // when the record does not come from a reply.
    std::array<char, 80> header{};
    std::uint32_t ext = 0;
    // 0 normal; 2 ignored or cancelled before the reply.
    std::int32_t state = 0;
};

inline constexpr std::int32_t kResultNormal = 0;
inline constexpr std::int32_t kResultIgnored = 2;
inline constexpr std::int32_t kResultConnectionFailed = 1;

// Runs on the thread that completes the request; the Result lives for the
// call only. It runs while the connection's request map is locked, so it
// must not send, ignore or cancel on the same connection itself: post such
// work to the io_context.
using ResultCallback = std::function<void(VRClientConnection*, Result*)>;

// A ResultCallback that runs Python code (the completion of an
// asynchronous operation): the connection runs it, on the same thread,
// right after it lets go of its request map's lock, never under it, since no
// Python code runs while the thread holds a lock of the module
// (runtime/held_locks.h). It may then send, ignore or cancel itself.
struct AfterLockCallback {
    ResultCallback run;
    void operator()(VRClientConnection* connection, Result* result) const { run(connection, result); }
};

// What happens once a request's reply came: nothing (the caller tells the
// server to forget the id with remove), or the connection sends the forget
// packet itself, in line before anything the woken waiter sends next and
// written after it was woken. forget_cancelled: the same, and a request
// cancelled before its reply is forgotten too, right after its cancel
// packet (for an awaiter that may give up and go at once).
enum class AfterReply { keep, forget, forget_cancelled };
