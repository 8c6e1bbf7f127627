// The scheduled exit: a thread that ends a console or CGI process a given
// number of seconds after CalloutExitProcess asked for it, and the host hook
// VRQ_InsideCPUCallOp.
//
// Threads: one exit thread per process, started by VRQInitThread and waiting
// on an auto-reset event. It ends when the runtime stops it (stop(), the
// destructor, or VRQpluginInitThreadExit, which the runtime's exit hooks run);
// a stop during the delay ends the thread without ending the process.
// Otherwise, once the delay passes, it flushes standard streams and ends the
// process with status 255 (no static destructors run while other threads do).
// Nothing in the Python module starts it.
#pragma once

#include <pthread.h>

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// True in a process a scheduled exit may end: a console or a CGI process.
VRQ_API bool MustExit(void);
// Marks that an exit was requested; in a console or CGI process schedules it
// seconds from now (0: no exit) and logs "Callout Exit scheduled".
VRQ_API void CalloutExitProcess(uint32_t seconds);
// Stops the exit thread (the exit hook VRQInitThread registers).
VRQ_API void VRQpluginInitThreadExit(void);
// The exit thread's body.
VRQ_API void* ExitThreadProc(void* unused);
// Calls the host's VRQ_InsideCPUCallOp(1, 2.0) when the host exports one;
// 0 when the lookup finds none or only this very function.
VRQ_API int64_t VRQ_InsideCPUCallOp(void);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// Owner of the exit thread: the constructor registers the stop as an exit
// hook and starts the thread unless one already runs.
class VRQInitThread {
public:
    VRQInitThread();
    ~VRQInitThread();

    VRQInitThread(const VRQInitThread&) = delete;
    VRQInitThread& operator=(const VRQInitThread&) = delete;

    // Wakes the thread so that it ends, and joins it.
    static void stop();
};

// The running exit thread, or 0 when none runs.
pthread_t ExitThreadId();
// True once an exit was requested in this process.
bool ExitRequested();
#endif  // __cplusplus
