// What a "server requests" worker does when the Python code it runs forks.
// The child's only thread is then that worker, which Python regards as the
// child's main thread. The child is left to run the procedure (or echo
// function, or callback) to its end; the worker then ends the child as a
// child of a multiprocessing fork ends, instead of going back to a desk
// whose requests belong to the parent:
//
// - Its reply is dropped: the child's copy of the connection is abandoned.
// - An exception the Python code raised in the child is kept, not reported
//   as unraisable. A SystemExit gives the exit status (its code; 0 for
//   None; 1 after writing any other code to stderr); any other exception
//   is shown as an uncaught one (sys.excepthook) and gives 1; without one
//   the status is 0.
// - The child then waits for its non-daemon threads (threading's own
//   shutdown), flushes sys.stdout and sys.stderr and leaves with _exit.
//   No atexit handler runs, neither the parent's (they belong to the
//   parent, which may be running them at that moment) nor the child's own,
//   and nothing of the interpreter is torn down.
//
// The ending runs on the thread state the worker ran the Python code with,
// still attached: the code's scope never closes in the child.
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

// With the thread attached and an exception being raised (the error
// indicator set), in such a child: takes the exception and keeps it for
// EndForkedChild, and answers true. Otherwise answers false and leaves the
// error indicator alone.
bool KeepErrorOfForkedChild() noexcept;

// Ends the child as above, with the exception kept, if any. Called attached,
// right after the Python code has returned, on the thread state it ran
// with; the worker holds no lock then. (Called detached, it ends the child
// at once with status 1.)
[[noreturn]] void EndForkedChild() noexcept;
