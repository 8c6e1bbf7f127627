#include "net/wake_later.h"

#include <utility>

namespace {

// The outermost WakeLater open on this thread, if any.
thread_local WakeLater* t_open = nullptr;

}  // namespace

WakeLater::WakeLater() noexcept : outermost_(t_open == nullptr) {
    if (outermost_) t_open = this;
}

WakeLater::~WakeLater() {
    if (!outermost_) return;
    t_open = nullptr;
    // What was kept alive goes with the members, right after.
    for (int i = 0; i < count_; ++i) kept_[i].wake(kept_[i].waiter.get());
}

void WakeLater::Wake(std::shared_ptr<void> waiter, void (*wake)(void*)) noexcept {
    WakeLater* const open = t_open;
    if (open == nullptr || open->count_ == kKept) {
        wake(waiter.get());
        return;
    }
    open->kept_[open->count_++] = Kept{std::move(waiter), wake};
}
