// How a batch sends a task again after the server said it runs too many
// tasks of the user, after a lost connection (with reconnect), or after a
// login that failed (with reconnect): a pause before each new attempt that
// starts at `first` and doubles up to `cap`, and a bound on the attempts,
// after which the task comes out with the error of its last one.
//
// Plain values: any thread.
#pragma once

#include <chrono>

struct RetryPolicy {
    std::chrono::milliseconds first{100};
    std::chrono::milliseconds cap{2000};
    // The most attempts (sendings or logins) of one task.
    int attempts = 10;

    // The pause after the given number of failed attempts (1 or more).
    std::chrono::milliseconds pause(int failures) const;
};
