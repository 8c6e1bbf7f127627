// Events, the recursive-mutex guard and the wall-clock stopwatch.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <sys/time.h>

// An event on a pthread mutex and condition variable. A manual-reset event
// stays signalled for every waiter until ResetEvent; an auto-reset event is
// consumed by the waiter it wakes.
class CEventImpl {
public:
    // Wait results.
    static constexpr int kSignalled = 0;
    static constexpr int kTimeout = 258;
    static constexpr int kFailed = -1;

    explicit CEventImpl(bool manualReset);
    ~CEventImpl();

    CEventImpl(const CEventImpl&) = delete;
    CEventImpl& operator=(const CEventImpl&) = delete;

    // Waits without a limit: 0, or -1 on failure. An auto-reset event
    // consumes every pending signal.
    int WaitImpl();
    // Waits up to ms milliseconds (ms < 0: without a limit): 0 when
    // signalled, 258 on time-out, -1 on failure. An auto-reset event consumes
    // one pending signal.
    int WaitImpl(long ms);
    int waitfor(int ms) { return WaitImpl(static_cast<long>(ms)); }

    // Adds one pending signal and wakes one waiter.
    void SetEvent();
    // Drops every pending signal.
    void ResetEvent();

private:
    [[maybe_unused]] void* reserved_ = nullptr;
    std::uint32_t manualReset_;
    std::atomic<std::int32_t> signalCount_{0};
    pthread_mutex_t mutex_;
    pthread_cond_t cond_;
    bool mutexReady_ = false;
    bool condReady_ = false;
};

class CMyEvent : public CEventImpl {
public:
    explicit CMyEvent(bool manualReset) : CEventImpl(manualReset) {}
};

class TSimplyEvent : public CEventImpl {
public:
    TSimplyEvent() : CEventImpl(false) {}
};

// The runtime's process-wide recursive mutex type.
class VRQSimplyMutex : public std::recursive_mutex {};

// Holds a recursive mutex for its lifetime; a lock error throws
// std::system_error.
class VRQSimplyGuard {
public:
    explicit VRQSimplyGuard(std::recursive_mutex* m) : m_(m) { m_->lock(); }
    ~VRQSimplyGuard() { m_->unlock(); }

    VRQSimplyGuard(const VRQSimplyGuard&) = delete;
    VRQSimplyGuard& operator=(const VRQSimplyGuard&) = delete;

private:
    std::recursive_mutex* m_;
};

// Wall-clock stopwatch.
class VRQ_Count {
public:
    VRQ_Count() { resetCount(); }

    // start = last = now.
    void resetCount();
    // Reads the clock into last; milliseconds from start to last.
    std::uint32_t getCountElapse();
    // Seconds from start to the last reading (no clock read).
    double getTimeElapse() const;

    timeval start{};
    timeval last{};
};
