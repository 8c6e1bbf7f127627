// vrmutexStore: an exclusive lock that processes on one machine share by
// name, an advisory flock on the file "/tmp/<name>", with a wait bounded in
// milliseconds and a hold count so that the owner may take it again.
//
// The name is walked one component at a time from /tmp without following
// links: an empty or ".." component, a link, or a lock file that is not a
// regular file leaves the object without a file (every WaitFor then gives
// -1). The lock file is created 0666 (as the umask allows) and never deleted.
//
// Threads: one object is used by one thread at a time; two objects (in one
// process or two) for the same name exclude each other. Timed waits run on
// the monotonic clock.
#pragma once


class vrmutexStore {
public:
    static constexpr int kHeld = 0;
    static constexpr int kTimeout = 258;
    static constexpr int kFailed = -1;

    // Opens (creating) the lock file; with lockNow waits for the lock
    // without a time limit.
    vrmutexStore(const char* name, bool lockNow);
    // Unlocks when held, then closes the file.
    ~vrmutexStore();

    vrmutexStore(const vrmutexStore&) = delete;
    vrmutexStore& operator=(const vrmutexStore&) = delete;

    // 0 when held (taken, or counted again), 258 when ms milliseconds passed
    // without it, -1 without a file or on a lock failure. An ms with its top
    // bit set waits without a limit.
    int WaitFor(unsigned int ms);
    // 0 when nothing was held; 1 after giving up one of several holds; for
    // the last hold 1 when the unlock succeeded, else 0.
    int Release();

    int fd = -1;
    char path[512] = {};
    unsigned int holds = 0;
};
