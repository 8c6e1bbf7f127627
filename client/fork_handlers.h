// What the module does around fork(). A forked child starts with one
// thread, the one that forked, and with a copy of everything the parent's
// threads were in the middle of: their connections, their locks, their
// queues. The handlers installed here make the child a process of its own
// as far as the network goes, and leave the parent undisturbed:
//
// - Before fork(), the lists the child will walk (every connection, every
//   desk of server requests, every Client) are locked, so that the child
//   finds them whole. Each of those locks is held only for a list
//   operation, never while waiting for anything, so taking them cannot
//   stall the thread that forks. In the parent they are released.
// - In the child, in its only thread and before Python's own after-fork
//   work: the parent's connections and HTTP sessions are abandoned
//   (net/inherited_connections.h: marked closed, their descriptors
//   dropped without shutting anything down, never destroyed); the parent's
//   io service and list of HTTP sessions are forgotten, so that the child's
//   first Client starts network threads of its own; every desk of server
//   requests forgets the parent's worker; and every Client's locks are made
//   anew, since a thread of the parent may have held one (a login holds its
//   lock for up to the connect limit).
//
// A Client the child inherited so finds its connection lost: its next
// request logs in anew on a connection of the child's own. Requests that
// were in flight in the parent stay the parent's; the child gets no answer
// to them. The parent's threads are never joined in the child, so the
// child exits normally. When the thread that forked is the worker of a
// desk (a procedure or callback forked), that worker ends the child once
// the Python code returns (client/server_requests/forked_worker.h).
#pragma once

class Client;

// Installs the handlers; once per process, later calls do nothing. Throws
// std::runtime_error when the system refuses.
void InstallForkHandlers();

// Called by every Client from its construction to its destruction.
// Enrolling throws std::bad_alloc.
void EnrolClient(Client* client);
void LeaveClient(Client* client) noexcept;
