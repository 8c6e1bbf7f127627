// What the module does around fork(). A forked child starts with one
// thread, the one that forked, and with a copy of everything the parent's
// threads were in the middle of: their connections, their locks, their
// queues. The handlers installed here make the child a process of its own
// as far as the network goes, and leave the parent undisturbed:
//
// - Before fork(), the lists the child will walk (every connection, every
//   desk of server requests) are locked, so that the child finds them
//   whole; the connections' lock also covers the opening and closing of
//   the process's sockets (net/inherited_connections.h), so that the child
//   finds every descriptor either listed and open or gone. Then the
//   runtime's own handlers, in place since the runtime was loaded
//   (runtime/fork_generation.h), lock its tables in their fixed order
//   (runtime/fork_held.h:
//   the global cache, the shared states' interned strings, the registries
//   and settings, the leaves such as the stream handles and the data
//   directory, and last the module's calls into the C library that take
//   the C library's own locks: runtime/libc_calls.h), so that the child
//   finds them whole too, and the C library's locks free. Each of those locks
//   is held only for a list or table operation or a system call that does
//   not wait, and none of them is taken while one that comes later in this
//   order is held, so taking them cannot deadlock or stall the thread that
//   forks. In the parent they are released.
// - In the child, in its only thread and before Python's own after-fork
//   work: first, in the runtime's handler, a new fork generation begins, so
//   that every other lock and condition of the module (results,
//   awaitables, Clients, connections, desks, the runtime's locks held over
//   files or callbacks, ...: runtime/fork_safe_mutex.h,
//   client/fork_safe_py_mutex.h) is made anew on its next use unless the
//   child's own thread held it; the runtime's locks held across the fork
//   are made anew, free; then, here, the parent's connections and HTTP
//   sessions are abandoned (net/inherited_connections.h: marked closed,
//   their descriptors dropped without shutting anything down, never
//   destroyed), and every other socket the parent had open (an HTTP
//   channel's, even one being destroyed) is dropped the same way; the
//   parent's io service and list of HTTP sessions are forgotten, so that
//   the child's first Client starts network threads of its own; and every
//   desk of server requests forgets the parent's worker.
//
// A Client the child inherited so finds its connection lost: its next
// request logs in anew on a connection of the child's own. Requests that
// were in flight in the parent stay the parent's; the child gets no answer
// to them. The parent's threads are never joined in the child, so the
// child exits normally. When the thread that forked is the worker of a
// desk (a procedure or callback forked), that worker ends the child once
// the Python code returns (client/server_requests/forked_worker.h).
#pragma once

// Installs the handlers, after the runtime's (installed at load, or here
// first should they not be yet); once per process, later calls do nothing.
// Throws std::runtime_error when the system refuses.
void InstallForkHandlers();
