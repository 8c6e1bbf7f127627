#include "client/batch/retry_policy.h"

#include <algorithm>

std::chrono::milliseconds RetryPolicy::pause(int failures) const {
    std::chrono::milliseconds wait = std::max(first, std::chrono::milliseconds(0));
    // Doubling stops at the cap, long before the count could overflow.
    for (int n = 1; n < failures && wait < cap && wait.count() > 0; ++n) wait *= 2;
    return std::min(wait, std::max(cap, std::chrono::milliseconds(0)));
}
