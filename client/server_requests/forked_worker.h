// What a "server requests" worker does when the Python code it runs forks.
// The child's only thread is then that worker, which Python regards as the
// child's main thread. The child is left to run the procedure (or echo
// function, or callback) to its end; the worker then ends the child as a
// Python program ends, instead of going back to a desk whose requests
// belong to the parent:
//
// - Its reply is dropped: the child's copy of the connection is abandoned.
// - A SystemExit raised by the Python code in the child is kept, not
//   reported as unraisable, and ends the child with its code, as
//   PyErr_Print ends a program with a pending SystemExit; otherwise the
//   child ends with status 0. Either way through Py_Exit: atexit handlers
//   run and buffered output is flushed.
//
// Threads: the marks are per thread; each function acts on the calling
// thread only. How it ends: EndForkedChild never returns.
#pragma once

// Marks the calling thread as a worker of a desk; called as it starts.
void MarkServerRequestWorker() noexcept;

// In a forked child's only thread, from the fork handler: notes the fork
// when that thread is a worker.
void NoteForkOnServerRequestWorker() noexcept;

// Whether the calling thread is a worker whose Python code forked, in the
// child.
bool ForkedServerRequestWorker() noexcept;

// With the thread attached and a SystemExit being raised (the error
// indicator set), in such a child: takes the exception and keeps it for
// EndForkedChild, and answers true. Otherwise answers false and leaves the
// error indicator alone.
bool KeepExitOfForkedChild() noexcept;

// Ends the child the Python way, with the SystemExit kept, if any. Called
// detached, once the Python code has returned and the worker holds no lock.
[[noreturn]] void EndForkedChild() noexcept;
