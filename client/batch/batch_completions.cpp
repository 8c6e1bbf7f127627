/*
 * Collects the results of a batch's sendings under their numbers, from whichever threads complete
 * them. A callback files its result through a shared SendingEnd, wait sleeps until something is
 * filed or the generation moves, and take_all empties the store into the caller's map.
 */
#include "client/batch/batch_completions.h"

#include <atomic>

#include "client/python_detach.h"

namespace {

// One sending's end, reported once: by the callback, or by its destruction
// when the callback never ran.
class SendingEnd {
public:
    SendingEnd(std::shared_ptr<BatchCompletions> queue, std::uint64_t sending)
        : queue_(std::move(queue)), sending_(sending) {}
    ~SendingEnd() {
        if (reported_.load()) return;
        Result lost;
        lost.error = kResultConnectionFailed;
        try {
            queue_->file(sending_, std::move(lost));
        } catch (...) {
            // Without memory to file it the sending stays open.
        }
    }
    SendingEnd(const SendingEnd&) = delete;
    SendingEnd& operator=(const SendingEnd&) = delete;

    // Takes the Result over: its future is never read.
    void report(Result& result) {
        // The exchange lets one report through; later ones, and the destructor, then file nothing.
        if (reported_.exchange(true)) return;
        queue_->file(sending_, std::move(result));
    }

private:
    std::shared_ptr<BatchCompletions> queue_;
    std::uint64_t sending_;
    std::atomic<bool> reported_{false};
};

}  // namespace

ResultCallback BatchCompletions::callback_for(std::uint64_t sending) {
    // Copies of the callback share this one end, so a loss is filed only when the last copy goes
    // without having reported.
    auto end = std::make_shared<SendingEnd>(shared_from_this(), sending);
    return [end](VRClientConnection*, Result* result) {
        if (result != nullptr) end->report(*result);
    };
}

void BatchCompletions::file(std::uint64_t sending, Result&& result) {
    {
        auto lock = LockDetached(mutex_);
        filed_.insert_or_assign(sending, std::move(result));
        ++generation_;
    }
    changed_.notify_all();
}

void BatchCompletions::take_all(std::map<std::uint64_t, Result>& into) {
    auto lock = LockDetached(mutex_);
    // merge moves only numbers that into lacks; one it already has stays in filed_, and the next
    // wait returns at once.
    into.merge(filed_);
}

std::uint64_t BatchCompletions::generation() const {
    auto lock = LockDetached(mutex_);
    return generation_;
}

void BatchCompletions::touch() {
    {
        auto lock = LockDetached(mutex_);
        ++generation_;
    }
    changed_.notify_all();
}

bool BatchCompletions::wait(std::chrono::milliseconds step, std::uint64_t seen) {
    std::unique_lock<ForkSafeMutex> lock(mutex_);
    // The condition is tested before sleeping: with seen 4, a touch that made the generation 5
    // before this call still ends the wait at once. False means the step ran out with nothing new.
    return changed_.wait_for(lock, step, [&] { return !filed_.empty() || generation_ != seen; });
}
