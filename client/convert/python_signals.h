// The module's one door to Python's signal handlers. Every look at the
// signals that the module's work makes comes through RunSignalHandlers: the
// polls of the long conversions (client/convert/signal_poll.h), the waits
// of the synchronous calls, connects and logins and the HTTP pushes
// (client/blocking_wait.h), the text of a result's values
// (client/results/interruptible_text.h) and the delivery of an
// asynchronous reply (client/async/async_op.h).
//
// It runs the handlers (PyErr_CheckSignals) only while the calling thread
// holds no lock of the module (runtime/held_locks.h). With any lock held
// it runs nothing and answers that no handler raised: the signal stays
// pending, for the next look made without a lock, or the interpreter's own
// look once the call returns to Python. PyErr_CheckSignals may also run a
// collection that is due, and with it finalizers (any Python code): that
// is held back under a lock too. So a handler, and whatever Python code the
// door runs, may use the very object whose call it interrupted, on any
// thread, without meeting a lock its own thread holds.
//
// Long work therefore never looks at the signals with a lock held, or its
// Ctrl-C would wait for the lock: it takes what it needs under its lock and
// works after it (a batch reads its replies off its queues), or holds a
// turn instead of a lock (net/exclusive_turn.h: a client's login, a push on
// one HTTP connection, the writing of a result's values), which leaves the
// thread's tally at zero. Python's C API cannot tell whether a signal is
// pending without running its handlers (PyErr_CheckSignals runs them,
// PyOS_InterruptOccurred consumes a SIGINT), so a look under a lock could
// not even tell whether to give up its work: no work relies on that. Each
// look made under a lock is counted, process-wide, for the tests to see
// that none happens (LooksUnderLocks).
//
// Threads: any. A thread without a Python thread state of its own (an io
// thread) has no handlers to run; a thread that has one may call detached,
// and the door attaches it for the look.
#pragma once

#include <cstdint>

// Runs the signal handlers on the calling thread, unless it holds a lock of
// the module. True when one raised: its exception is then set on the
// thread, for the caller to raise once attached (a detached caller stays
// detached on return).
bool RunSignalHandlers();

// How many looks were made with a lock of the module held, in this process.
std::uint64_t LooksUnderLocks() noexcept;
