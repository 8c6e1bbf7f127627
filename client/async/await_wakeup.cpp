#include "client/async/await_wakeup.h"

#include <pybind11/gil_safe_call_once.h>

#include <atomic>
#include <csignal>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

#include <boost/asio/post.hpp>

#include "client/async/loop_bell.h"
#include "client/blocking_wait.h"
#include "client/io_thread_python.h"
#include "client/network_threads.h"
#include "client/py_mutex_lock.h"
#include "runtime/fork_generation.h"
#include "runtime/held_locks.h"

namespace py = pybind11;

namespace {

// Runs work where no exception may go on. A KeyboardInterrupt it raised is
// made pending again, for the interpreter to raise at its next look; any
// other exception is dropped.
template <class Work>
void KeepingInterruption(Work&& work) noexcept {
    try {
        work();
    } catch (py::error_already_set& e) {
        try {
            py::gil_scoped_acquire attached;
            if (e.matches(PyExc_KeyboardInterrupt)) PyErr_SetInterruptEx(SIGINT);
        } catch (...) {
        }
    } catch (...) {
    }
}

// Runs work for a C++ object that may go on any thread with a thread
// state, taken for the purpose when the thread has none; false, without
// running it, after the interpreter has gone.
template <class Work>
bool WithThreadState(Work&& work) {
    if (PyThreadState_GetUnchecked() != nullptr) {
        work();
        return true;
    }
    if (!Py_IsInitialized() || Py_IsFinalizing()) return false;
    KeepThreadStateOfForeignThread();
    py::gil_scoped_acquire attached;
    work();
    return true;
}

// Drops Python references held by a C++ object that may go on any thread;
// after the interpreter has gone they are left.
template <class... Objects>
void ReleaseReferences(Objects&... objects) {
    if (!WithThreadState([&] { (objects.release().dec_ref(), ...); })) (objects.release(), ...);
}

// Whether `loop` is the event loop running on this thread; attached.
bool RunsOnThisThread(const py::object& loop) noexcept {
    try {
        return RunningEventLoop().is(loop);
    } catch (...) {
        // The error is cleared as the exception object goes.
        return false;
    }
}

// The drain of each loop that has one, by the loop's address; a drain holds
// its loop, so the address is not reused while its entry lives.
struct DrainTable {
    ForkSafePyMutex lock;
    std::unordered_map<PyObject*, std::weak_ptr<LoopDrain>> drains;
};

// Outlives every drain. A forked child starts a table of its own on its
// first use there: a thread of the parent may have been changing the old
// one at the fork, which is left as it was.
DrainTable& Drains() {
    static std::atomic<DrainTable*> table{new DrainTable};
    static ForkStamp made;
    made.refresh([]() noexcept {
        if (auto* fresh = new (std::nothrow) DrainTable) table.store(fresh, std::memory_order_release);
    });
    return *table.load(std::memory_order_acquire);
}

}  // namespace

AwaitWakeup::~AwaitWakeup() { ReleaseReferences(loop_, waiter_); }

void AwaitWakeup::follow_running_loop() {
    const py::object loop = RunningEventLoop();
    if (loop.is_none()) return;
    std::shared_ptr<LoopDrain> drain = LoopDrain::For(loop);
    MutexLock hold(lock_);
    if (!fired_ && !drain_) drain_ = std::move(drain);
}

bool AwaitWakeup::arm(py::object loop, py::object waiter) {
    std::shared_ptr<LoopDrain> drain = LoopDrain::For(loop);
    py::object replaced_loop;
    py::object replaced_waiter;
    std::shared_ptr<LoopDrain> replaced_drain;
    MutexLock hold(lock_);
    if (fired_) return false;
    replaced_loop = std::exchange(loop_, std::move(loop));
    replaced_waiter = std::exchange(waiter_, std::move(waiter));
    replaced_drain = std::exchange(drain_, std::move(drain));
    return true;
}

void AwaitWakeup::disarm() {
    py::object loop;
    py::object waiter;
    std::shared_ptr<LoopDrain> drain;
    MutexLock hold(lock_);
    loop = std::move(loop_);
    waiter = std::move(waiter_);
    drain = std::move(drain_);
}

void AwaitWakeup::fire() noexcept {
    py::object loop;
    py::object waiter;
    std::shared_ptr<LoopDrain> drain;
    {
        MutexLock hold(lock_);
        fired_ = true;
        loop = std::move(loop_);
        waiter = std::move(waiter_);
        drain = std::move(drain_);
    }
    if (!loop) return;
    try {
        if (RunningEventLoop().is(loop)) {
            ResolveWaiterFunction()(waiter);
        } else {
            loop.attr("call_soon_threadsafe")(ResolveWaiterFunction(), waiter);
        }
    } catch (...) {
        // The loop was closed: nobody awaits there any more. A Python error
        // is cleared as the exception object goes.
    }
}

void AwaitWakeup::run_on_awaiter(std::function<void()> work) {
    std::shared_ptr<LoopDrain> drain;
    {
        MutexLock hold(lock_);
        if (drain_ && !handed_over_) {
            drain = drain_;
            handed_over_ = std::move(work);
        }
    }
    if (!drain) {
        RunOutsideLocks([work = std::move(work)] { KeepingInterruption(work); });
        return;
    }
    if (!drain->queue(shared_from_this())) {
        // The loop is closed: the work runs here, unless a poll ran it already.
        RunOutsideLocks([self = shared_from_this()] { self->run_handed_over_keeping_interruption(); });
    }
    // The last reference to the drain (its awaiter let go of it meanwhile)
    // takes its bell down, in Python.
    if (drain.use_count() == 1 && HeldLocks() != 0) RunOutsideLocks([drain] {});
}

void AwaitWakeup::run_handed_over() {
    std::function<void()> work;
    {
        MutexLock hold(lock_);
        work = std::exchange(handed_over_, nullptr);
    }
    if (work) work();
}

void AwaitWakeup::run_handed_over_keeping_interruption() noexcept {
    KeepingInterruption([this] { run_handed_over(); });
}

std::shared_ptr<LoopDrain> LoopDrain::For(const py::object& loop) {
    DrainTable& table = Drains();
    std::shared_ptr<LoopDrain> made;
    {
        MutexLock hold(table.lock);
        if (auto found = table.drains[loop.ptr()].lock()) return found;
    }
    made = std::make_shared<LoopDrain>(loop);
    made->hang_bell();
    std::shared_ptr<LoopDrain> spare;  // goes outside the table's lock
    MutexLock hold(table.lock);
    auto& slot = table.drains[loop.ptr()];
    if (auto found = slot.lock()) {
        spare = std::move(made);
        return found;
    }
    slot = made;
    return made;
}

LoopDrain::LoopDrain(py::object loop) : loop_(std::move(loop)) {}

void LoopDrain::hang_bell() {
    const std::weak_ptr<LoopDrain> self = weak_from_this();
    bell_ = LoopBell::Hang(
        loop_,
        [self] {
            if (const auto drain = self.lock()) drain->drain();
        },
        [self] {
            if (const auto drain = self.lock()) drain->loop_gone();
        });
}

LoopDrain::~LoopDrain() {
    PyObject* const key = loop_.ptr();
    {
        DrainTable& table = Drains();
        MutexLock hold(table.lock);
        // A drain made for the loop while this one was going stays.
        const auto found = table.drains.find(key);
        if (found != table.drains.end() && found->second.expired()) table.drains.erase(found);
    }
    if (bell_) WithThreadState([this] { bell_->take_down(loop_, RunsOnThisThread(loop_)); });
    ReleaseReferences(loop_);
}

bool LoopDrain::queue(const std::shared_ptr<AwaitWakeup>& wakeup) {
    bool ask = false;
    {
        MutexLock hold(lock_);
        if (closed_) return false;
        queued_.push_back(wakeup);
        ask = !std::exchange(asked_, true);
    }
    if (!ask) return true;
    if (bell_) {
        bell_->ring();
        return true;
    }
    RunOutsideLocks([self = shared_from_this()] {
        KeepThreadStateOfForeignThread();
        try {
            py::gil_scoped_acquire attached;
            self->loop_.attr("call_soon_threadsafe")(py::cpp_function([self] { self->drain(); }));
            return;
        } catch (...) {
            // The loop is closed (or cannot take the callback): what was
            // queued for it runs here and now, and nothing more is queued.
        }
        py::gil_scoped_acquire attached;
        self->loop_gone();
    });
    return true;
}

void LoopDrain::drain() {
    std::vector<std::weak_ptr<AwaitWakeup>> batch;
    {
        MutexLock hold(lock_);
        batch.swap(queued_);
        asked_ = false;
    }
    // Every work runs; the first interruption goes on to the loop after
    // the last.
    std::optional<py::error_already_set> interrupted;
    for (const auto& queued : batch) {
        if (const auto wakeup = queued.lock()) {
            try {
                wakeup->run_handed_over();
            } catch (py::error_already_set& e) {
                if (!interrupted) interrupted.emplace(std::move(e));
            } catch (...) {
            }
        }
    }
    if (interrupted) throw std::move(*interrupted);
}

void LoopDrain::loop_gone() noexcept {
    {
        MutexLock hold(lock_);
        closed_ = true;
    }
    KeepingInterruption([this] { drain(); });
}

void RunOutsideLocks(std::function<void()> work) {
    if (HeldLocks() != 0 && !NetworkStopped()) {
        std::shared_ptr<std::function<void()>> held;
        try {
            held = std::make_shared<std::function<void()>>(std::move(work));
            boost::asio::post(NetworkContext(), [held]() noexcept {
                try {
                    KeepThreadStateOfForeignThread();
                    (*held)();
                } catch (...) {
                    // Nothing leaves a network thread.
                }
            });
            return;
        } catch (...) {
            // No memory for the hop: here, as it stands.
        }
        if (held) work = std::move(*held);
    }
    work();
}

py::object RunningEventLoop() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    const py::object& running = storage
                                    .call_once_and_store_result([] {
                                        return py::object(py::module_::import("asyncio").attr("_get_running_loop"));
                                    })
                                    .get_stored();
    return running();
}

py::object ResolveWaiterFunction() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    return storage
        .call_once_and_store_result([] {
            return py::object(py::cpp_function([](py::handle waiter) {
                if (!py::cast<bool>(waiter.attr("done")())) waiter.attr("set_result")(py::none());
            }));
        })
        .get_stored();
}
