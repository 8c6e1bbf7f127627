// The waits of the synchronous calls. A Python thread waits detached from
// the interpreter, in steps of 100 ms; between steps it briefly re-attaches
// to let Python run its signal handlers (Ctrl-C on the main thread), and it
// gives up when the network threads have been stopped, since nothing could
// complete the wait any more. A wait that a signal handler forked in ends
// in the child as soon as the handler returns there: what it waits for is
// the parent's, and nothing in the child completes it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>

#include "client/python_detach.h"
#include "net/client_result.h"
#include "net/fork_generation.h"
#include "net/ready_spin.h"
#include "net/reply_slot.h"

enum class WaitEnd {
    ready,        // the future holds its value
    expired,      // the deadline passed first
    interrupted,  // a signal handler raised; its exception is set on this thread
    stopped,      // the network threads are stopped
    inherited,    // a signal handler forked, and this is the child
};

using WaitClock = std::chrono::steady_clock;

// A deadline `limit` from now; a negative limit has passed already.
inline WaitClock::time_point DeadlineIn(std::chrono::milliseconds limit) { return WaitClock::now() + limit; }

// Waits for a pending reply (a valid std::future, or a ReplySlot) until
// `deadline` (none: no limit). Call it detached or attached; it detaches
// itself. A reply on loopback or a near network comes within tens of
// microseconds: the wait first looks at it for up to kReadySpin
// (net/ready_spin.h, detached), and sleeps only when that was not enough or
// enough other threads spin already.
template <class Pending>
WaitEnd WaitInSteps(Pending& pending, std::optional<WaitClock::time_point> deadline);

// The same wait for anything else: ready_within(step) blocks for at most
// `step` (a std::chrono::milliseconds) and says whether the awaited thing
// is there. It runs detached.
template <class ReadyWithin>
WaitEnd WaitStepsFor(ReadyWithin&& ready_within, std::optional<WaitClock::time_point> deadline);

// The value of a ready future. A promise dropped without a value (its
// connection went away unfinished) gives a failed connection's Result.
Result TakeResult(std::future<Result>& future);
// The reply in a slot that is ready.
inline Result TakeResult(ReplySlot& slot) { return slot.take(); }

// Whether the reply is there, without waiting, or after waiting at most
// `step`.
template <class T>
bool ReplyWithin(std::future<T>& future, std::chrono::milliseconds step) {
    return future.wait_for(step) == std::future_status::ready;
}
inline bool ReplyWithin(ReplySlot& slot, std::chrono::milliseconds step) { return slot.wait_for(step); }
template <class T>
bool ReplyReady(std::future<T>& future) {
    return ReplyWithin(future, std::chrono::milliseconds(0));
}
inline bool ReplyReady(ReplySlot& slot) { return slot.ready(); }

// True when a signal handler raised on the calling thread (the exception is
// then set on it). Threads unknown to Python see no signals.
bool PythonSignalRaised();
// True once the io_context of the network threads has stopped.
bool NetworkStopped();

template <class Pending>
WaitEnd WaitInSteps(Pending& pending, std::optional<WaitClock::time_point> deadline) {
    bool spun = false;
    return WaitStepsFor(
        [&pending, &spun](std::chrono::milliseconds step) {
            if (!spun) {
                spun = true;
                if (SpinFor([&pending] { return ReplyReady(pending); }, kReadySpin)) return true;
            }
            return ReplyWithin(pending, step);
        },
        deadline);
}

template <class ReadyWithin>
WaitEnd WaitStepsFor(ReadyWithin&& ready_within, std::optional<WaitClock::time_point> deadline) {
    constexpr std::chrono::milliseconds kStep{100};
    const std::uint64_t generation = ForkGeneration();
    DetachedFromPython detached;
    for (;;) {
        auto step = kStep;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - WaitClock::now());
            step = std::max(std::chrono::milliseconds(0), std::min(step, left));
        }
        if (ready_within(step)) return WaitEnd::ready;
        if (deadline && WaitClock::now() >= *deadline) return WaitEnd::expired;
        if (NetworkStopped()) return WaitEnd::stopped;
        if (PythonSignalRaised()) return WaitEnd::interrupted;
        if (ForkGeneration() != generation) return WaitEnd::inherited;
    }
}
