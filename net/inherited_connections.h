// The connections of the process, as a forked child finds them. A child of
// fork() starts with a copy of every connection of its parent, descriptors
// included, and with none of the threads that run them. Used there, such a
// copy would write into the parent's stream or read the parent's replies,
// and merely kept open it would hold the parent's socket up after the
// parent closed it. So every connection enrols while it lives, and right
// after a fork the child lets go of all of them at once
// (AbandonInheritedConnections): each is marked closed, its descriptor is
// swapped for a placeholder (nothing is shut down: the socket stays the
// parent's), and each is kept alive for the rest of the child, since
// tearing one down would reach into the io_context of the parent's threads.
//
// Threads: enrolling and leaving take a lock that guards nothing else and
// is never held while waiting for anything; the fork handlers
// (client/fork_handlers.h) hold it across fork(), so that the child finds
// the list whole. The child's part runs in the child's only thread.
#pragma once

#include <mutex>

class Connection;

// Called by every connection from its construction to its destruction.
// Enrolling throws std::bad_alloc.
void EnrolConnection(Connection* connection);
void LeaveConnection(Connection* connection) noexcept;

// The fork handlers: before fork(), then in the parent, or in the child.
void LockConnectionsForFork() noexcept;
void UnlockConnectionsInParent() noexcept;
// Abandons every connection made before the fork (Connection's
// abandon_after_fork); then releases the lock.
void AbandonInheritedConnections() noexcept;

// Holds, for a scope, the lock the fork handlers hold across fork(). A
// descriptor opened and listed, or closed and unlisted (or its handle
// reset), under it is seen by a forked child either way whole, never half:
// no descriptor of the parent's is left open in the child unlisted, and no
// listed number the child replaces with a placeholder belongs to a file
// that took a number just closed. Held only for a few system calls that
// never wait; not while holding it enrol or leave.
std::unique_lock<std::mutex> HoldDescriptorsAgainstFork();

// Puts a placeholder (an open /dev/null) in place of descriptor fd: the
// process lets go of the file fd referred to without shutting anything
// down for the other processes that share it, and the number stays taken,
// so that nothing opened later gets it while objects still name it.
// Closes fd when no placeholder can be had.
void ReplaceDescriptorWithPlaceholder(int fd) noexcept;
