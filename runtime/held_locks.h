// The tally of the module's locks that the calling thread holds.
//
// Every lock of the fork-safe family (runtime/fork_safe_mutex.h: ForkSafeMutex,
// ForkSafeTimedMutex, SpinningMutex, and ForkSafeRecursiveMutex through the
// ForkSafeMutex it rests on; client/fork_safe_py_mutex.h: ForkSafePyMutex)
// counts itself here once it is taken and counts itself out before it is
// given back; a condition wait counts its lock out for as long as the wait
// has let go of it. The module's one door to Python's signal
// handlers (client/convert/python_signals.h) opens only at a tally of zero:
// a handler (or anything else Python runs there: a due collection and its
// finalizers) never runs while the thread holds a lock of the module, so a
// handler may use the very object whose call it interrupted.
//
// The tally is a thread_local counter with a constant initialiser, so no
// access goes through a TLS wrapper. In a program it is one add at a fixed
// offset from the thread pointer; in the shared module it takes one
// __tls_get_addr call per function that locks and unlocks (about 1 ns). The
// initial-exec model, which would spare that call, cannot be had there:
// it puts the module's whole TLS block (some kilobytes) into the static TLS
// that the C library keeps for modules loaded later, which is smaller, and
// the import then fails.
//
// Threads: each thread its own tally. A forked child's thread keeps the
// tally of the thread that forked, whose locks stay held in the child.
#pragma once

namespace held_locks_detail {
inline constinit thread_local int tally = 0;
}  // namespace held_locks_detail

// A lock of the module was taken, or is given back, by this thread.
inline void CountLockTaken() noexcept { ++held_locks_detail::tally; }
inline void CountLockGiven() noexcept { --held_locks_detail::tally; }

// How many locks of the module the calling thread holds.
inline int HeldLocks() noexcept { return held_locks_detail::tally; }
