#include "runtime/thread_name.h"

#include <cerrno>
#include <pthread.h>

#include <boost/thread/thread.hpp>

int SetThreadName(boost::thread* t, const char* name) {
    if (!t || !name) return EINVAL;
    // A thread that ended or was detached has no handle left to name.
    if (!t->joinable()) return ESRCH;
    return pthread_setname_np(t->native_handle(), name);
}

int SetThisThreadName(const char* name) {
    if (!name) return EINVAL;
    return pthread_setname_np(pthread_self(), name);
}

unsigned long get_boost_thread_id(boost::thread*) { return 0; }

int SetThreadName(unsigned long, const char*) { return 0; }
