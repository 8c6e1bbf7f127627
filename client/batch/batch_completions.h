// BatchCompletions: where the requests of one batch report their end. Every
// sending of a task gets a callback (callback_for) that the connection runs
// on whatever thread completes the request (an io thread, the HTTP pull
// thread, or the sending thread itself when the send fails at once); it
// files the Result under the sending's number. The iterating thread takes
// all filed Results out at once, and waits here when there are none.
//
// A callback that is destroyed without having run (its connection dropped
// the request unanswered) files a failed Result instead (error 1), so that
// no sending is left without an end.
//
// Shared by the batch and by every callback it handed out: a batch that is
// destroyed leaves the callbacks of its requests in flight filing into a
// queue nobody reads, which goes with the last of them.
//
// Threads: any. The lock is held only to file, take or count, never while
// calling out, so it may be taken under a connection's request lock; a
// thread attached to Python detaches while it waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "net/client_result.h"
#include "runtime/fork_safe_mutex.h"

class BatchCompletions : public std::enable_shared_from_this<BatchCompletions> {
public:
    // The callback of sending number `sending`. It takes the Result's body
    // over: the request's future is not read.
    ResultCallback callback_for(std::uint64_t sending);

    // Everything filed so far, moved into `into` (by sending number, like
    // the queue): one lock for all the Results that arrived meanwhile, and
    // no copy. Never blocks for long: the lock is only held to file.
    void take_all(std::map<std::uint64_t, Result>& into);

    // A number that changes whenever something is filed or touch() is
    // called: a waiter compares it with the one it saw before it let go of
    // the batch's lock.
    std::uint64_t generation() const;
    // Wakes the waiters: the batch's state changed under them.
    void touch();
    // Waits at most `step` for a Result to be filed or the generation to
    // move from `seen`; true when either happened. Call it detached.
    bool wait(std::chrono::milliseconds step, std::uint64_t seen);

    // Files a Result; any thread.
    void file(std::uint64_t sending, Result&& result);

private:
    mutable ForkSafeMutex mutex_;
    ForkSafeCondition changed_;
    std::map<std::uint64_t, Result> filed_;
    std::uint64_t generation_ = 0;
};
