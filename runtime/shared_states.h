// The shared language states: the states VRQ_SetLockForL gave a mutex and a
// read-write lock so that threads can share them (the global cache's
// environments, a host's own). Their locks guard each state's table list
// and interned strings, which a thread of the parent may be changing when
// another thread forks: the fork handlers hold every shared state's locks
// across fork() (runtime/fork_held.h, level kSharedStates), the mutex and
// then the read-write lock of each, and make them anew in the child.
//
// A state whose host filled in the lock fields itself, without
// VRQ_SetLockForL, is not among them.
//
// Threads: any; enrolling and leaving take the list's own lock, never
// while a state's lock is held.
#pragma once

#include "runtime/lobject.h"

// From VRQ_SetLockForL, once the state has its locks. Without the memory to
// list it, the state is left out.
void EnrolSharedState(VRQ_State* L) noexcept;
// From VRQ_SFreeAll, before the locks go.
void LeaveSharedState(VRQ_State* L) noexcept;
