#include "net/reply_slot.h"

#include <utility>

#include "net/wake_later.h"

namespace {

// Shared by every copy of a Filler callback; the last copy to go abandons
// the slot, which does nothing once the reply was put in.
struct FillerCore {
    explicit FillerCore(std::shared_ptr<ReplySlot> s) : slot(std::move(s)) {}
    FillerCore(const FillerCore&) = delete;
    FillerCore& operator=(const FillerCore&) = delete;
    ~FillerCore() { slot->abandon(); }
    std::shared_ptr<ReplySlot> slot;
};

}  // namespace

ResultCallback ReplySlot::Filler(std::shared_ptr<ReplySlot> slot) {
    auto core = std::make_shared<FillerCore>(std::move(slot));
    return [core](VRClientConnection*, Result* reply) {
        if (core->slot->put_first(std::move(*reply)))
            WakeLater::Wake(core->slot, [](void* slot) { static_cast<ReplySlot*>(slot)->wake(); });
    };
}

void ReplySlot::put(Result&& reply) {
    if (put_first(std::move(reply))) wake();
}

bool ReplySlot::put_first(Result&& reply) {
    std::lock_guard<ForkSafeMutex> lock(mutex_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    reply_ = std::move(reply);
    ready_.store(true, std::memory_order_release);
    // A waiter that spins, or has not come yet, sees the flag: nothing to
    // wake, and nothing to keep for a WakeLater.
    return asleep_;
}

void ReplySlot::abandon() {
    Result failed;
    failed.error = kResultConnectionFailed;
    put(std::move(failed));
}

bool ReplySlot::wait_for(std::chrono::milliseconds step) {
    if (ready()) return true;
    std::unique_lock<ForkSafeMutex> lock(mutex_);
    asleep_ = true;
    const bool filled = filled_.wait_for(lock, step, [this] { return ready_.load(std::memory_order_relaxed); });
    asleep_ = false;
    return filled;
}

Result ReplySlot::take() {
    std::lock_guard<ForkSafeMutex> lock(mutex_);
    return std::move(reply_);
}
