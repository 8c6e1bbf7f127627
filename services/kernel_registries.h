// The kernel's process-wide registries: deferred initialisers, thread-initial
// callbacks, INI-change callbacks, exit hooks and process hooks.
//
// Threads: every function may be called from any thread. Callbacks are never
// called under the lock of their own list: the list is copied under the lock
// and the copy is called after, so a callback may add or remove entries (the
// change applies from the next call). The deferred initialisers are the one
// exception: they run under the kernel's recursive initialisation lock, so an
// initialiser that queues another has it run at once.
//
// Lifetime: the lists live for the whole process; nothing is ever unlinked
// at exit. The kernel initialisation (services/kernel_init.*) ends the
// deferred phase once with KernelCompleteInit.
#pragma once

#include "runtime/vrq_api.h"

struct ProcessHook;
VRQ_C_STRUCT(ProcessHook)

VRQ_EXTERN_C_BEGIN

// A process hook the caller owns and links in; the list only threads through
// its first three members.
struct ProcessHook {
    ProcessHook* next;
    ProcessHook* prev;
    void (*proc)(void);
};

// Queues fn until the kernel is initialised, or calls it at once when it is.
// Null is ignored. An exception from fn reaches the caller.
VRQ_API void VRQ_InitAttach(void (*fn)(void));

// add: appends fn (duplicates allowed); otherwise removes every entry of fn.
VRQ_API void SetVRQThreadInitial(void (*fn)(bool attach), bool add);
VRQ_API void AddIniNotify(void (*fn)(const char* file), bool add);
// Calls every INI-change callback with file, in registration order; an
// exception from a callback is swallowed.
VRQ_API void CallIniNotify(const char* file);

// Appends fn to the hooks run when the runtime is told to exit; null ignored.
VRQ_API void VRQ_AddExiting(void (*fn)(void));
// Marks the runtime as exiting, then runs the exit hooks in registration
// order. An exception from a hook reaches the caller (the later hooks do not
// run).
VRQ_API void VRQ_SetExiting(void);
VRQ_API bool VRQ_GetExiting(void);

// Links hook in at the head of the process hook list / unlinks it (its own
// links are left as they were). Null is ignored.
VRQ_API void vrqAddProcess(ProcessHook* hook);
VRQ_API void vrqRemoveProcess(ProcessHook* hook);
// Calls every hook's proc from the head along next; exceptions are swallowed.
VRQ_API void vrqProcessMessagesEx(void);
VRQ_API void vrqProcessMessages(void);

VRQ_EXTERN_C_END

#ifdef __cplusplus
namespace vrq_kernel {

// Calls every thread-initial callback with attach (exceptions swallowed).
void CallThreadInitial(bool attach);

// True once KernelCompleteInit ran.
bool KernelInitialised();

// Ends the deferred phase: under the initialisation lock marks the kernel
// initialised, runs the queued initialisers in order, empties the queue and
// then runs also_under_lock (may be null). Runs once; later calls do nothing.
void KernelCompleteInit(void (*also_under_lock)());

}  // namespace vrq_kernel
#endif  // __cplusplus
