// SpinningMutex: a mutex that spins for a moment before it sleeps. The
// locks of a connection (its waiting requests, its send queue) are held for
// well under a microsecond, by the io thread and by the sending threads in
// turn, many thousand times a second; a plain mutex puts the
// loser to sleep at once, and the sleep and its wake-up cost a system call
// on either side, more than the wait itself. Any thread; not recursive.
// Fork-safe (runtime/fork_safe_mutex.h): a forked child finds it free unless
// its own thread held it.
#pragma once

#include <pthread.h>

#include "runtime/fork_safe_mutex.h"

// The system's adaptive mutex, without the fork safety.
class AdaptiveMutex {
public:
    AdaptiveMutex() noexcept {
        pthread_mutexattr_t kind;
        pthread_mutexattr_init(&kind);
        pthread_mutexattr_settype(&kind, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex_, &kind);
        pthread_mutexattr_destroy(&kind);
    }
    ~AdaptiveMutex() { pthread_mutex_destroy(&mutex_); }
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock() noexcept { pthread_mutex_lock(&mutex_); }
    bool try_lock() noexcept { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() noexcept { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

using SpinningMutex = BasicForkSafeMutex<AdaptiveMutex>;
