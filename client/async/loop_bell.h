// LoopBell: an event file descriptor that an asyncio event loop watches
// (add_reader), so that any thread can have the loop run a callback by
// ringing the bell: one write, without a Python thread state, where asking
// the loop through call_soon_threadsafe takes the interpreter (and, with
// the GIL, waits for the loop's thread to let go of it). The loop reads the
// bell on its own thread and runs on_ring; rings before that read count as
// one.
//
// Threads: Hang and take_down with a thread state, Hang on the loop's
// thread (take_down, told it is elsewhere, hands itself to the loop); ring
// on any thread, attached or not. The descriptor stays open while the loop
// watches it or anyone holds the bell, so a ring never reaches another
// file.
//
// Ending: take_down stops the loop watching. A loop that stops watching by
// itself (it was closed, or went) runs on_gone, with a thread state, where
// that happens; after take_down it does not.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <functional>
#include <memory>

class LoopBell {
public:
    // The bell `loop` watches, or null when the loop cannot watch a
    // descriptor (it has no add_reader) or none could be made.
    static std::shared_ptr<LoopBell> Hang(const pybind11::object& loop, std::function<void()> on_ring,
                                          std::function<void()> on_gone);

    explicit LoopBell(int fd) : fd_(fd) {}
    ~LoopBell();
    LoopBell(const LoopBell&) = delete;
    LoopBell& operator=(const LoopBell&) = delete;

    void ring() noexcept;
    // Stops `loop` watching the bell, at once when `on_loop_thread` (the
    // loop runs on the calling thread), else through the loop; on_gone
    // will not run.
    void take_down(const pybind11::object& loop, bool on_loop_thread) noexcept;

private:
    friend struct BellWatch;
    // Takes the rings in; the loop's thread, before on_ring.
    void clear() noexcept;

    const int fd_;
    std::atomic<bool> taken_down_{false};
};
