/*
 * Keeps a per-thread stack of bounds, linked through outer_, so that nested bounds hide the
 * enclosing ones until they are destroyed.
 */
#include "client/http/push_bounds.h"

namespace {

thread_local PushBounds* innermost = nullptr;

std::optional<PushBounds::Clock::time_point> After(int timeout) {
    // Without this case, 0 would give a deadline that has already come.
    if (timeout == 0) return std::nullopt;
    return PushBounds::Clock::now() + std::chrono::milliseconds(timeout);
}

}  // namespace

PushBounds::PushBounds(int timeout, bool interruptible) : PushBounds(After(timeout), interruptible) {}

PushBounds::PushBounds(std::optional<Clock::time_point> deadline, bool interruptible)
    : deadline_(deadline), interruptible_(interruptible), outer_(innermost) {
    innermost = this;
}

PushBounds::PushBounds(Awaited, int timeout) : PushBounds(After(timeout), false) { awaited_ = true; }

// Bounds must end in reverse order of their making, or innermost would be left pointing at a
// destroyed object.
PushBounds::~PushBounds() { innermost = outer_; }

PushBounds* PushBounds::Current() { return innermost; }
