/*
 * Implements a waitable event on a pthread mutex and condition variable, and a stopwatch. Setting
 * the event raises a signal count under the mutex, and waiters sleep while that count is zero; a
 * manual-reset event keeps its count after a wait, until it is reset. Failures are logged, and the
 * waits also report them in their result. The stopwatch keeps a start and a last reading, and its
 * two elapsed-time methods depend on the order in which they are called.
 */
#include "runtime/vrqlock.h"

#include <cerrno>
#include <ctime>

#include "runtime/runtime_log.h"

namespace {

// An event's failure goes to the runtime's log, never to the standard
// streams.
void say(const char* text) { WriteToLog(text); }

// Deadlines are taken on the monotonic clock so that a change of the wall
// clock neither cuts a wait short nor stretches it.
timespec deadline_after(long ms) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::int64_t sec = static_cast<std::int64_t>(now.tv_sec) + ms / 1000;
    std::int64_t nsec = static_cast<std::int64_t>(now.tv_nsec) + (ms % 1000) * 1000000;
    // Both parts are below one second, so a single carry is enough. With 600000000 ns on the
    // clock, 1500 ms adds 1 s and 500000000 ns; the sum 1100000000 carries to 2 s and 100000000
    // ns.
    if (nsec >= 1000000000) {
        sec += 1;
        nsec -= 1000000000;
    }
    timespec at{};
    at.tv_sec = static_cast<time_t>(sec);
    at.tv_nsec = static_cast<long>(nsec);
    return at;
}

}  // namespace

CEventImpl::CEventImpl(bool manualReset) : manualReset_(manualReset ? 1u : 0u) {
    if (pthread_mutex_init(&mutex_, nullptr) != 0) {
        say("cannot create event (mutex)");
        return;
    }
    // The two ready flags record how far construction got: the destructor destroys only what was
    // created, and waiting on or setting a half-built event fails instead of touching an
    // uninitialised object.
    mutexReady_ = true;
    pthread_condattr_t attr;
    bool attrReady = pthread_condattr_init(&attr) == 0;
    // A timed wait compares its deadline with the condition's own clock, so this must be the clock
    // deadline_after reads.
    if (attrReady) pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (pthread_cond_init(&cond_, attrReady ? &attr : nullptr) != 0) {
        say("cannot create event (condition)");
    } else {
        condReady_ = true;
    }
    if (attrReady) pthread_condattr_destroy(&attr);
}

CEventImpl::~CEventImpl() {
    if (condReady_) pthread_cond_destroy(&cond_);
    if (mutexReady_) pthread_mutex_destroy(&mutex_);
}

int CEventImpl::WaitImpl() {
    if (!mutexReady_ || !condReady_ || pthread_mutex_lock(&mutex_) != 0) {
        say("wait for event failed (lock)");
        return kFailed;
    }
    // The count is tested again after each wake-up, because a condition wait may return without a
    // signal.
    while (signalCount_.load(std::memory_order_relaxed) == 0) {
        if (pthread_cond_wait(&cond_, &mutex_) != 0) {
            pthread_mutex_unlock(&mutex_);
            say("wait for event failed");
            return kFailed;
        }
    }
    if (!manualReset_) signalCount_.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&mutex_);
    return kSignalled;
}

int CEventImpl::WaitImpl(long ms) {
    if (ms < 0) return WaitImpl();
    // Fixed before the lock is taken, so time spent waiting for the mutex counts too, and repeated
    // wake-ups do not extend the wait. With ms = 0 this is a poll: an event already set returns
    // kSignalled without sleeping.
    const timespec at = deadline_after(ms);
    if (!mutexReady_ || !condReady_ || pthread_mutex_lock(&mutex_) != 0) {
        say("wait for event failed (lock)");
        return kFailed;
    }
    while (signalCount_.load(std::memory_order_relaxed) == 0) {
        int rc = pthread_cond_timedwait(&cond_, &mutex_, &at);
        if (rc == ETIMEDOUT) {
            // A signal that raced the time-out still counts.
            if (signalCount_.load(std::memory_order_relaxed) != 0) break;
            pthread_mutex_unlock(&mutex_);
            return kTimeout;
        }
        if (rc != 0) {
            pthread_mutex_unlock(&mutex_);
            say("cannot wait for event");
            return kFailed;
        }
    }
    if (!manualReset_) signalCount_.fetch_sub(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&mutex_);
    return kSignalled;
}

void CEventImpl::SetEvent() {
    if (!mutexReady_ || !condReady_ || pthread_mutex_lock(&mutex_) != 0) {
        say("cannot signal event");
        return;
    }
    signalCount_.fetch_add(1, std::memory_order_relaxed);
    if (pthread_cond_signal(&cond_) != 0) {
        pthread_mutex_unlock(&mutex_);
        say("cannot signal event");
        return;
    }
    pthread_mutex_unlock(&mutex_);
}

void CEventImpl::ResetEvent() {
    if (!mutexReady_ || pthread_mutex_lock(&mutex_) != 0) return;
    // Drops all pending signals at once, however often the event was set.
    signalCount_.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&mutex_);
}

void VRQ_Count::resetCount() {
    gettimeofday(&start, nullptr);
    // Makes getTimeElapse return 0 until getCountElapse takes a new reading.
    last = start;
}

std::uint32_t VRQ_Count::getCountElapse() {
    gettimeofday(&last, nullptr);
    std::int64_t sec = static_cast<std::int64_t>(last.tv_sec) - start.tv_sec;
    std::int64_t usec = static_cast<std::int64_t>(last.tv_usec) - start.tv_usec;
    // The microsecond part may be negative and then corrects the seconds: from 10.9 s to 12.1 s
    // gives 2 * 1000 - 800 = 1200 ms.
    return static_cast<std::uint32_t>(sec * 1000 + usec / 1000);
}

// Reads no clock: it gives the span up to the last getCountElapse call, in seconds.
double VRQ_Count::getTimeElapse() const {
    double sec = static_cast<double>(static_cast<std::int64_t>(last.tv_sec) - start.tv_sec);
    double usec = static_cast<double>(static_cast<std::int64_t>(last.tv_usec) - start.tv_usec);
    return sec + usec / 1000000.0;
}
