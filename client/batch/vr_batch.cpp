#include "client/batch/vr_batch.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "client/batch/batch_completions.h"
#include "client/batch/batch_task.h"
#include "client/client.h"
#include "client/convert/py_text.h"
#include "client/http/push_bounds.h"
#include "client/python_detach.h"
#include "client/results/result_value.h"
#include "net/client_result.h"

namespace py = pybind11;

namespace {

constexpr int kBatchRunType = 513;
// The status of an added task that the client is logged in for.
constexpr int kSendNow = 1;

// The server's refusal when the user runs as many tasks as allowed.
constexpr const char* kTooManyTasks = "无法执行太多的在线任务。";

bool TooManyTasks(const VRResultValue& result) {
    static const std::string gbk = util::UTF8ToGBK(kTooManyTasks);
    return result.errorno == -1 && (result.errormsg == gbk || result.errormsg == kTooManyTasks);
}

std::shared_ptr<VRResultValue> Failed(int32_t error, const char* message) {
    auto result = std::make_shared<VRResultValue>();
    result->errorno = error;
    result->errormsg = message;
    return result;
}

}  // namespace

// The batch's lock, taken detached from Python when it has to wait. When
// the queues changed under it, the waiting iterations look again once it is
// given back.
class VRBatch::StateLock {
public:
    explicit StateLock(VRBatch& batch) : batch_(batch), lock_(LockDetached(batch.mutex_)) {}
    ~StateLock() {
        const bool wake = batch_.changed_ && batch_.waiting_.load() > 0;
        batch_.changed_ = false;
        lock_.unlock();
        if (wake) batch_.completions_->touch();
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    VRBatch& batch_;
    std::unique_lock<ForkSafeMutex> lock_;
};

// An iteration that waits, counted from before it lets go of the batch's
// lock until its wait ends: a change made meanwhile wakes it.
class VRBatch::WaitingCount {
public:
    explicit WaitingCount(std::atomic<int>& count) : count_(count) {}
    ~WaitingCount() {
        if (started_) count_.fetch_sub(1);
    }
    WaitingCount(const WaitingCount&) = delete;
    WaitingCount& operator=(const WaitingCount&) = delete;

    // Under the batch's lock.
    void start() {
        count_.fetch_add(1);
        started_ = true;
    }

private:
    std::atomic<int>& count_;
    bool started_ = false;
};

// The logins of one step of an iteration, up to its wait: a client that
// failed once is not tried again for the next task.
struct VRBatch::LoginPass {
    std::vector<const Client*> failed;

    bool has_failed(const Client& client) const {
        return std::find(failed.begin(), failed.end(), &client) != failed.end();
    }
};

VRBatch::VRBatch(int parallel, int reconnect)
    : parallel_(static_cast<std::size_t>(std::max(parallel, 1))),
      reconnect_(reconnect != 0 ? 1 : 0),
      completions_(std::make_shared<BatchCompletions>()) {}

VRBatch::~VRBatch() = default;

void VRBatch::set_retry_policy(const RetryPolicy& policy) {
    StateLock lock(*this);
    policy_ = policy;
}

std::size_t VRBatch::length() {
    StateLock lock(*this);
    return pending_.size() + delayed_.size() + logging_in_.size();
}

py::list VRBatch::hand_over(const TaskPtr& task, int status) {
    {
        StateLock lock(*this);
        changed_ = true;
        // A client that lost its login since it was checked is logged in
        // by the iteration.
        if (status == kSendNow && running_.size() < parallel_ && task->client().is_logined() != 0)
            send(task);
        else
            pending_.push_back(task);
    }
    py::list answer;
    answer.append(status);
    answer.append(py::cast(task));
    return answer;
}

VRBatch::TaskPtr VRBatch::try_submit(const LoginPass& pass) {
    while (!pending_.empty() && running_.size() < parallel_) {
        const TaskPtr& task = pending_.front();
        Client& client = task->client();
        if (!pass.has_failed(client) && client.is_logined() == 0) return task;
        TaskPtr taken = task;
        pending_.pop_front();
        changed_ = true;
        if (pass.has_failed(client))
            login_failed(taken);
        else
            send(taken);
    }
    return nullptr;
}

void VRBatch::send(const TaskPtr& task) {
    const std::uint64_t sending = ++sendings_;
    running_.emplace(sending, task);
    changed_ = true;
    const RunRequest& request = task->request();
    // The reply comes through the completion queue alone. Over TCP the
    // connection forgets the reply itself, in its next write.
    Client& client = task->client();
    // Sent under the batch's lock, without a time limit, and never cut by
    // a signal: not with the bounds of a request this thread is inside (a
    // signal handler run by that request's wait adds to the batch).
    const PushBounds unbounded(0, false);
    const int id = client.post_zip_impl(kBatchRunType, request.data(), request.size(), request.event(),
                                        completions_->callback_for(sending),
                                        client.http_mode() ? AfterReply::keep : AfterReply::forget);
    if (id != 0) task->set_id(id);
}

void VRBatch::login_failed(const TaskPtr& task) {
    ResultPtr result = Failed(kNotLoggedIn, kNotLoggedInMessage);
    if (reconnect_ != 0 && retry(task, result)) return;
    ready_.emplace_back(task, std::move(result));
    changed_ = true;
}

bool VRBatch::retry(const TaskPtr& task, const ResultPtr& last) {
    ++task->failures;
    if (task->failures >= policy_.attempts) return false;
    delayed_.emplace(WaitClock::now() + policy_.pause(task->failures), std::make_pair(task, last));
    changed_ = true;
    return true;
}

void VRBatch::promote_due() {
    const auto now = WaitClock::now();
    const auto due_end = delayed_.upper_bound(now);
    if (due_end == delayed_.begin()) return;
    // The earliest due goes first, ahead of the tasks never sent.
    for (auto it = std::make_reverse_iterator(due_end); it != delayed_.rend(); ++it)
        pending_.push_front(it->second.first);
    delayed_.erase(delayed_.begin(), due_end);
    changed_ = true;
}

VRBatch::ResultPtr VRBatch::finish(const TaskPtr& task, const ResultPtr& result) {
    result->task_key = task->key();
    if (task->kind() != 0) {
        // A query's result is meant as a DataFrame, whatever its error.
        result->hint = "dataframe";
        result->date_columns = {"date"};
        result->aux_columns = {"date"};
    }
    return result;
}

VRBatch::ResultPtr VRBatch::settle(const TaskPtr& task, const ResultPtr& result, const Result& reply) {
    Client& client = task->client();
    const bool lost = reply.error != 0 && reconnect_ != 0 && !client.http_mode();
    if (reply.vid != 0 && client.http_mode()) client.remove_vid(reply.vid);
    if ((lost || TooManyTasks(*result)) && retry(task, result)) return nullptr;
    return finish(task, result);
}

VRBatch::ResultPtr VRBatch::next_ready(std::vector<TaskPtr>& released, std::optional<Claim>& claim,
                                       const LoginPass& pass, TaskPtr& login) {
    for (;;) {
        promote_due();
        const TaskPtr unlogged = try_submit(pass);
        if (!ready_.empty()) {
            auto [task, result] = std::move(ready_.front());
            ready_.pop_front();
            changed_ = true;
            released.push_back(task);
            return finish(task, result);
        }
        if (arrived_.empty()) completions_->take_all(arrived_);
        if (arrived_.empty()) {
            // What is there to take goes first; then the login the refill
            // stopped at.
            if (unlogged) {
                pending_.pop_front();
                logging_in_.push_back(unlogged);
                login = unlogged;
                changed_ = true;
            }
            return nullptr;
        }
        auto filed = arrived_.extract(arrived_.begin());
        const auto found = running_.find(filed.key());
        // A sending ended by the batch itself (network threads stopped).
        if (found == running_.end()) continue;
        // The task stays counted while its reply is read, and the reply is
        // read after the lock.
        reading_.emplace(filed.key(), found->second);
        claim.emplace();
        claim->sending = filed.key();
        claim->task = std::move(found->second);
        claim->reply = std::move(filed.mapped());
        running_.erase(found);
        changed_ = true;
        return nullptr;
    }
}

void VRBatch::give_back(Claim& claim) {
    // A batch that let go of its tasks meanwhile (release_references) has
    // nothing to take it back into.
    if (reading_.erase(claim.sending) == 0) return;
    running_.emplace(claim.sending, claim.task);
    arrived_.emplace(claim.sending, std::move(claim.reply));
    changed_ = true;
}

bool VRBatch::end_login(const TaskPtr& task) {
    const auto found = std::find(logging_in_.begin(), logging_in_.end(), task);
    // A batch that let go of its tasks meanwhile (release_references) has
    // nothing to take it back into.
    if (found == logging_in_.end()) return false;
    logging_in_.erase(found);
    changed_ = true;
    return true;
}

void VRBatch::log_in(const TaskPtr& task, LoginPass& pass) {
    Client& client = task->client();
    int logged_in = 0;
    try {
        logged_in = client.CheckLogined(reconnect_);
        RaiseIfInterrupted();
    } catch (...) {
        // An interrupted login: the task keeps its place.
        StateLock lock(*this);
        if (end_login(task)) pending_.push_front(task);
        throw;
    }
    StateLock lock(*this);
    if (!end_login(task)) return;
    if (logged_in != 0) {
        pending_.push_front(task);
        return;
    }
    pass.failed.push_back(&client);
    login_failed(task);
}

VRBatch::ResultPtr VRBatch::read(Claim& claim) {
    auto result = std::make_shared<VRResultValue>();
    try {
        Client::decode_result(0, result.get(), nullptr, claim.reply);
    } catch (...) {
        // The reply is whole again (Client::decode_result): the next step
        // reads it.
        StateLock lock(*this);
        give_back(claim);
        throw;
    }
    StateLock lock(*this);
    reading_.erase(claim.sending);
    changed_ = true;
    return settle(claim.task, result, claim.reply);
}

VRBatch::ResultPtr VRBatch::abandon_one(std::vector<TaskPtr>& released) {
    if (!running_.empty()) {
        const auto oldest = running_.begin();
        TaskPtr task = std::move(oldest->second);
        running_.erase(oldest);
        changed_ = true;
        released.push_back(task);
        if (task->id() != 0) task->client().cancel_vid(task->id());
        return finish(task, Failed(kResultConnectionFailed, kInterruptedMessage));
    }
    if (!delayed_.empty()) {
        auto [task, last] = std::move(delayed_.begin()->second);
        delayed_.erase(delayed_.begin());
        changed_ = true;
        released.push_back(task);
        return finish(task, last);
    }
    return nullptr;
}

bool VRBatch::idle() const {
    return running_.empty() && pending_.empty() && delayed_.empty() && ready_.empty() && reading_.empty() &&
           logging_in_.empty();
}

std::shared_ptr<VRResultValue> VRBatch::join_one() {
    // Tasks leave the queues under the lock and are let go after it: the
    // last reference to a Client may go with them.
    std::vector<TaskPtr> released;
    bool stopped = false;
    LoginPass pass;
    for (;;) {
        std::optional<Claim> claim;
        TaskPtr login;
        std::optional<WaitClock::time_point> deadline;
        std::uint64_t seen = 0;
        WaitingCount counted(waiting_);
        {
            StateLock lock(*this);
            if (ResultPtr result = next_ready(released, claim, pass, login)) return result;
            if (!claim && !login) {
                // Nothing completes requests any more.
                if (stopped)
                    if (ResultPtr result = abandon_one(released)) return result;
                if (idle()) return nullptr;
                if (!delayed_.empty()) deadline = delayed_.begin()->first;
                seen = completions_->generation();
                counted.start();
            }
        }
        if (claim) {
            if (ResultPtr result = read(*claim)) return result;
            continue;
        }
        if (login) {
            log_in(login, pass);
            continue;
        }
        pass = LoginPass();
        const WaitEnd end = WaitStepsFor(
            [this, seen](std::chrono::milliseconds step) { return completions_->wait(step, seen); }, deadline);
        if (end == WaitEnd::interrupted) throw py::error_already_set();
        stopped = end == WaitEnd::stopped;
    }
}

int VRBatch::visit_references(visitproc visit, void* arg) const noexcept {
    for (const auto& [sending, task] : running_) {
        if (const int stop = task->visit_references(visit, arg)) return stop;
    }
    for (const TaskPtr& task : pending_) {
        if (const int stop = task->visit_references(visit, arg)) return stop;
    }
    for (const auto& [due, paused] : delayed_) {
        if (const int stop = paused.first->visit_references(visit, arg)) return stop;
    }
    for (const auto& [task, result] : ready_) {
        if (const int stop = task->visit_references(visit, arg)) return stop;
    }
    for (const auto& [sending, task] : reading_) {
        if (const int stop = task->visit_references(visit, arg)) return stop;
    }
    for (const TaskPtr& task : logging_in_) {
        if (const int stop = task->visit_references(visit, arg)) return stop;
    }
    return 0;
}

void VRBatch::release_references() {
    // Let go of after the lock: the last reference to a Client may go with
    // them.
    std::map<std::uint64_t, TaskPtr> running;
    std::deque<TaskPtr> pending;
    std::multimap<WaitClock::time_point, std::pair<TaskPtr, ResultPtr>> delayed;
    std::deque<std::pair<TaskPtr, ResultPtr>> ready;
    std::map<std::uint64_t, TaskPtr> reading;
    std::vector<TaskPtr> logging_in;
    StateLock lock(*this);
    reading.swap(reading_);
    logging_in.swap(logging_in_);
    running.swap(running_);
    pending.swap(pending_);
    delayed.swap(delayed_);
    ready.swap(ready_);
    changed_ = true;
}

std::shared_ptr<VRResultValue> VRBatchIterator::next() {
    if (batch_ == nullptr) throw py::stop_iteration("");
    std::shared_ptr<VRResultValue> result = batch_->join_one();
    if (!result) throw py::stop_iteration("");
    return result;
}

int VRBatchIterator::visit_references(visitproc visit, void* arg) const noexcept {
    Py_VISIT(owner_.ptr());
    return 0;
}

void VRBatchIterator::release_references() {
    batch_ = nullptr;
    py::object owner = std::move(owner_);
}
