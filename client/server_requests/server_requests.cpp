#include "client/server_requests/server_requests.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/py_mutex_lock.h"
#include "client/python_detach.h"
#include "client/server_requests/forked_worker.h"
#include "client/server_requests/server_request_handlers.h"
#include "client/wire_limits.h"
#include "net/client_packets.h"
#include "net/enrolled_set.h"
#include "net/packet.h"
#include "runtime/runtime_log.h"

namespace py = pybind11;

namespace {

constexpr std::uint32_t kEchoType = 1025;
constexpr char kWorkerName[] = "server requests";

// Every desk of the process, for the exit hook and a forked child. Never
// destroyed: desks may outlive static destruction.
EnrolledSet<ServerRequests>& Desks() {
    static auto* desks = new EnrolledSet<ServerRequests>;
    return *desks;
}

// How often a join at exit asks whether Ctrl-C ends it.
constexpr std::chrono::milliseconds kJoinStep{100};

// Set by the exit hook: no packet is taken any more.
std::atomic<bool> stopped{false};

void LogDropped(std::uint32_t type, std::int32_t vid, const char* why) noexcept {
    try {
        WriteToLog(fmtstring::format("server request dropped (%s): type %u id %d\n", why, type, vid).c_str());
    } catch (...) {
    }
}

// Lets go of a Python object from any thread: attached when the thread is,
// else after attaching, unless the interpreter is going away (then it is
// left to the process's end).
void DropPythonObject(py::object& object) noexcept {
    if (!object) return;
    if (PyThreadState_GetUnchecked() != nullptr) {
        object = py::object();
        return;
    }
    if (Py_IsInitialized() && !Py_IsFinalizing()) {
        try {
            py::gil_scoped_acquire attached;
            object = py::object();
            return;
        } catch (...) {
        }
    }
    object.release();
}

}  // namespace

ServerRequests::ServerRequests(ReplyRoute route) : route_(std::move(route)) { Desks().enrol(this); }

ServerRequests::~ServerRequests() {
    Desks().leave(this);
    // The worker holds this desk until its last step, so a worker that is
    // still joinable here is on its way out (or is this thread).
    if (worker_.joinable()) {
        if (std::this_thread::get_id() == worker_.get_id()) {
            worker_.detach();
        } else {
            DetachedFromPython detached;
            worker_.join();
        }
    }
    DropPythonObject(callback_);
}

bool ServerRequests::post(VRQ_Protocol* packet) noexcept {
    if (packet == nullptr || packet->GetProtocolHeader() == nullptr || packet->GetDataHeader() == nullptr)
        return false;
    const auto type = static_cast<std::uint32_t>(packet->GetType());
    if (type != kEchoType && type != kClientRequestType) return false;
    const std::int32_t vid = packet->GetVID();
    try {
        const long length = packet->GetDataLength();
        const char* data = static_cast<const char*>(packet->GetData());
        if (length < 0 || (length > 0 && data == nullptr)) return true;
        // A client request without its prefix cannot be answered.
        if (type == kClientRequestType && length < 4) return true;
        if (stopped.load()) return true;
        Job job;
        job.type = type;
        job.vid = vid;
        std::memcpy(job.key_tail, packet->GetProtocolHeader()->key_name + kReplyKeyTailOffset, kReplyKeyTailSize);
        job.body.assign(data, static_cast<std::size_t>(length));
        const std::size_t cap = static_cast<std::size_t>(WirePacketLimits().max_decoded);
        {
            std::lock_guard<ForkSafeMutex> lock(mutex_);
            if (closed_) return true;
            // One request always fits, so a packet the connection accepted
            // is never refused for its size alone.
            if (!jobs_.empty() && (jobs_.size() >= kMaxQueued || queued_bytes_ + job.body.size() > cap)) {
                LogDropped(type, vid, "queue full");
                return true;
            }
            if (!worker_.joinable()) {
                worker_left_ = false;
                worker_ = std::thread([self = shared_from_this()] {
                    self->run();
                    self->leave();
                });
                worker_id_ = worker_.get_id();
                // A name the system refuses leaves the thread unnamed.
                pthread_setname_np(worker_.native_handle(), kWorkerName);
            }
            queued_bytes_ += job.body.size();
            jobs_.push_back(std::move(job));
        }
        changed_.notify_all();
    } catch (...) {
        // No memory for the copy, or no thread to run it.
        LogDropped(type, vid, "no resources");
    }
    return true;
}

void ServerRequests::set_callback(py::object callback) {
    py::object previous;
    {
        MutexLock lock(callback_mutex_);
        if (callback_.is(callback)) return;
        previous = std::exchange(callback_, std::move(callback));
    }
    // The one let go of goes here, outside the lock: its release may run
    // Python code, which may set a callback again.
}

py::object ServerRequests::callback() {
    MutexLock lock(callback_mutex_);
    return callback_;
}

void ServerRequests::release_callback() {
    py::object previous;
    {
        MutexLock lock(callback_mutex_);
        previous = std::move(callback_);
    }
}

int ServerRequests::visit_callback(visitproc visit, void* arg) const noexcept {
    Py_VISIT(callback_.ptr());
    return 0;
}

void ServerRequests::close() noexcept {
    DetachedFromPython detached;
    std::thread done;
    {
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        closed_ = true;
        jobs_.clear();
        queued_bytes_ = 0;
        // A worker that is idle, or past its request's Python code, runs no
        // Python any more once the desk is closed, so joining it cannot wait
        // on this thread. One still in the request's code may (and may be
        // this thread): it leaves on its own, joined by the last owner of
        // the desk or by the exit hook.
        if (!in_code_ && worker_.joinable() && std::this_thread::get_id() != worker_id_)
            done = std::move(worker_);
    }
    changed_.notify_all();
    if (done.joinable()) done.join();
}

void ServerRequests::shut() noexcept {
    {
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        closed_ = true;
        jobs_.clear();
        queued_bytes_ = 0;
    }
    changed_.notify_all();
}

bool ServerRequests::join_worker(bool (*interrupted)()) noexcept {
    std::thread worker;
    {
        std::unique_lock<ForkSafeMutex> lock(mutex_);
        const bool on_worker = std::this_thread::get_id() == worker_id_;
        if (worker_.joinable()) {
            if (on_worker)
                worker_.detach();
            else
                worker = std::move(worker_);
        }
        if (on_worker) return true;
        // The worker leaves after its current request.
        const auto done = [this, &worker] { return !worker.joinable() || worker_left_; };
        if (interrupted == nullptr) {
            changed_.wait(lock, done);
        } else {
            while (!changed_.wait_for(lock, kJoinStep, done)) {
                lock.unlock();
                const bool given_up = interrupted();
                lock.lock();
                if (given_up) {
                    // Left to finish on its own; the desk stays closed and
                    // the worker keeps it alive.
                    if (worker.joinable()) worker.detach();
                    return false;
                }
            }
        }
    }
    if (worker.joinable()) worker.join();
    return true;
}

void ServerRequests::leave() noexcept {
    {
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        worker_left_ = true;
    }
    changed_.notify_all();
}

void ServerRequests::forget_parent_after_fork() noexcept {
    // The parent's worker: never joined here.
    new (&worker_) std::thread;
    worker_id_ = std::thread::id();
    worker_left_ = false;
    // The parent's threads may have been changing the queue: a new one, and
    // the old one's storage is left alone.
    new (&jobs_) std::deque<Job>;
    queued_bytes_ = 0;
    in_code_ = false;
}

void ServerRequests::run() noexcept {
    MarkServerRequestWorker();
    for (;;) {
        Job job;
        {
            std::unique_lock<ForkSafeMutex> lock(mutex_);
            in_code_ = false;
            changed_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
            if (closed_) return;
            in_code_ = true;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            queued_bytes_ -= job.body.size();
        }
        handle(job);
        // The Python code forked and this is the child: the handlers end it
        // as soon as the code returns, so this is a last guard; nothing of
        // the desk is the child's own.
        if (ForkedServerRequestWorker()) EndForkedChild();
    }
}

void ServerRequests::handle(Job& job) noexcept {
    if (job.type == kEchoType) {
        ShowEcho(job.body);
        return;
    }
    std::optional<std::string> reply;
    try {
        ClientRequest request;
        request.vid = job.vid;
        std::memcpy(request.key_tail, job.key_tail, sizeof request.key_tail);
        request.body = std::move(job.body);
        reply = AnswerClientRequest(request, [this] { return callback(); });
    } catch (...) {
        return;
    }
    // In a child forked by the procedure the connection is abandoned.
    if (!reply || ForkedServerRequestWorker()) return;
    ReplySender send;
    try {
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        // Past the request's code: a close from here on waits for this
        // worker, which only sends the reply, or drops it.
        in_code_ = false;
        // Closed meanwhile: the Client may be gone.
        if (closed_) return;
        send = route_();
    } catch (...) {
        return;
    }
    if (!send) return;
    try {
        send(*reply);
    } catch (...) {
        // Not sent: the server goes without this answer.
    }
}

bool StopServerRequestWorkers(bool (*interrupted)()) noexcept {
    DetachedFromPython detached;
    stopped.store(true);
    std::vector<std::shared_ptr<ServerRequests>> desks;
    try {
        Desks().for_each([&desks](ServerRequests* desk) {
            if (auto owned = desk->weak_from_this().lock()) desks.push_back(std::move(owned));
        });
    } catch (...) {
        // Without memory for the list the desks end with their Clients.
    }
    // Every desk is closed before the first wait, so that a worker left
    // running takes no further request.
    for (const auto& desk : desks) desk->shut();
    for (const auto& desk : desks)
        if (!desk->join_worker(interrupted)) return false;
    return true;
}

void LockServerRequestDesksForFork() noexcept { Desks().lock(); }

void UnlockServerRequestDesksInParent() noexcept { Desks().unlock(); }

void ForgetServerRequestWorkersInChild() noexcept {
    for (ServerRequests* desk : Desks().held_objects()) desk->forget_parent_after_fork();
    Desks().unlock();
    // When the thread that forked is a worker, it ends the child once its
    // Python code has returned.
    NoteForkOnServerRequestWorker();
}
