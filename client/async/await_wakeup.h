// AwaitWakeup: how the completion of an asynchronous request reaches the
// asyncio task that awaits it, so that a pending await costs the event loop
// nothing. The Awaitable, when polled inside a running event loop, arms it
// with a future of that loop and hands the future to the task, which sleeps
// until the future is resolved. The operation fires it once its value (or
// error) is in place, on whatever thread completes the request: the firing
// resolves the armed future, through the loop's call_soon_threadsafe from
// any other thread.
//
// A completion may also hand its own work (decoding the reply, making the
// Python value) to the awaiting loop: it then runs on the loop's thread,
// together with the other completions that arrived meanwhile (LoopDrain),
// instead of each taking the interpreter on a network thread. The network
// thread asks the loop for that run by ringing a bell the loop watches
// (LoopBell), without taking the interpreter; a loop that cannot watch one
// is asked through call_soon_threadsafe. Work not yet run when the
// Awaitable is polled or dropped runs then, on that thread.
//
// Arming, firing and running work need an attached thread state; handing
// work over does not. A loop that has been closed meanwhile is passed over;
// nothing here raises on a network thread.
//
// Work raises nothing but a signal handler's exception (Ctrl-C on the main
// thread), after it delivered its value. Where work runs for the loop (its
// callback) or for a poll, that exception goes on to the loop or the
// poller; where nothing could take it (a dropped Awaitable, a closed loop,
// work run at once) a KeyboardInterrupt is made pending again
// (PyErr_SetInterruptEx) for the interpreter's next look.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <vector>

#include "client/fork_safe_py_mutex.h"
#include "runtime/vrq_api.h"

class LoopBell;
class LoopDrain;

class VRQ_LOCAL AwaitWakeup : public std::enable_shared_from_this<AwaitWakeup> {
public:
    AwaitWakeup() = default;
    // Drops the armed loop and future with a thread state, or leaks them
    // when there is none (after the interpreter has gone).
    ~AwaitWakeup();
    AwaitWakeup(const AwaitWakeup&) = delete;
    AwaitWakeup& operator=(const AwaitWakeup&) = delete;

    // Hands completion work to the loop running on this thread, if any,
    // until the wakeup is armed: the request was made inside that loop and
    // is most likely awaited there. Attached.
    void follow_running_loop();
    // Remembers the loop and the future to resolve. False when it has fired
    // already: the value is there, nothing is armed.
    bool arm(pybind11::object loop, pybind11::object waiter);
    // Forgets what was armed or followed (the awaiter gave up, or went).
    void disarm();
    // Marks the wakeup fired and resolves the armed future, if any.
    void fire() noexcept;

    // Runs work on the thread of the loop that is armed (or followed),
    // after what that loop has to do now, or at once on the calling thread
    // when there is none (or it is closed). Any thread, attached or not; work attaches
    // itself where it needs to and raises nothing but a signal handler's
    // exception.
    void run_on_awaiter(std::function<void()> work);
    // Runs work handed over and not yet run; attached. Raises what the work
    // raised.
    void run_handed_over();
    // The same where nothing can take an exception. Never throws.
    void run_handed_over_keeping_interruption() noexcept;

private:
    ForkSafePyMutex lock_;
    bool fired_ = false;
    pybind11::object loop_;
    pybind11::object waiter_;
    std::shared_ptr<LoopDrain> drain_;     // the armed (or followed) loop's
    std::function<void()> handed_over_;  // work waiting for that loop
};

// The completions handed to one event loop, run together on its thread by
// one callback of the loop. One per loop while any wakeup armed with it
// lives.
class VRQ_LOCAL LoopDrain : public std::enable_shared_from_this<LoopDrain> {
public:
    // The loop's drain, made on first use; attached.
    static std::shared_ptr<LoopDrain> For(const pybind11::object& loop);
    explicit LoopDrain(pybind11::object loop);
    // Takes its bell down and drops the loop with a thread state (or leaks
    // them after the interpreter has gone), and leaves the table of drains.
    ~LoopDrain();
    LoopDrain(const LoopDrain&) = delete;
    LoopDrain& operator=(const LoopDrain&) = delete;

    // Queues a wakeup whose handed-over work is to run, and asks the loop
    // for a run of the drain when none is asked for yet. False when the
    // loop is closed: nothing was queued.
    bool queue(const std::shared_ptr<AwaitWakeup>& wakeup);

private:
    // Hangs the bell the loop watches, when it can watch one; attached, on
    // the loop's thread.
    void hang_bell();
    // The loop's callback: runs the work of every queued wakeup, then raises
    // the first signal handler's exception a work raised.
    void drain();
    // The loop stopped watching the bell, or refused a callback (it was
    // closed): what is queued runs here, and nothing more is queued.
    void loop_gone() noexcept;

    pybind11::object loop_;
    std::shared_ptr<LoopBell> bell_;  // null: asked through call_soon_threadsafe
    ForkSafePyMutex lock_;
    std::vector<std::weak_ptr<AwaitWakeup>> queued_;
    bool asked_ = false;   // a run of drain() is scheduled
    bool closed_ = false;  // the loop refused a callback
};

// The event loop running on this thread, or None.
pybind11::object RunningEventLoop();
// A callable of one future that sets its result to None unless it is done
// already; the deadline timers and the wakeup schedule it.
pybind11::object ResolveWaiterFunction();
