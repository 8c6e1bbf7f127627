// SpinningMutex: a mutex that spins for a moment before it sleeps. The
// locks of a connection (its waiting requests, its send queue) are held for
// well under a microsecond, by the io thread and by the sending threads in
// turn, many thousand times a second; a plain mutex puts the
// loser to sleep at once, and the sleep and its wake-up cost a system call
// on either side, more than the wait itself. Any thread; not recursive.
#pragma once

#include <pthread.h>

class SpinningMutex {
public:
    SpinningMutex() noexcept {
        pthread_mutexattr_t kind;
        pthread_mutexattr_init(&kind);
        pthread_mutexattr_settype(&kind, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex_, &kind);
        pthread_mutexattr_destroy(&kind);
    }
    ~SpinningMutex() { pthread_mutex_destroy(&mutex_); }
    SpinningMutex(const SpinningMutex&) = delete;
    SpinningMutex& operator=(const SpinningMutex&) = delete;

    void lock() noexcept { pthread_mutex_lock(&mutex_); }
    bool try_lock() noexcept { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() noexcept { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};
