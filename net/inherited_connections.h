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
// A connection that a thread of the parent was making or destroying at the
// fork (no longer owned, but still enrolled) has only its descriptor
// swapped: the child never finishes it.
//
// Sockets that an object opens itself, beside any connection's own (the
// HTTP mode's libcurl connections), are listed in a ListedSockets from
// their opening to their closing, and the child swaps them all the same
// way, whether their owner was in use, let go of or being destroyed at the
// fork. So no socket of the parent stays open in the child until its last
// close in the parent.
//
// Threads: enrolling and leaving take a lock that guards nothing else and
// is never held while waiting for anything; the fork handlers
// (client/fork_handlers.h) hold it across fork(), so that the child finds
// the list whole. The child's part runs in the child's only thread.
#pragma once

#include <mutex>
#include <set>

class Connection;

// Called by every connection from its construction to its destruction.
// Enrolling throws std::bad_alloc.
void EnrolConnection(Connection* connection);
void LeaveConnection(Connection* connection) noexcept;

// The fork handlers: before fork(), then in the parent, or in the child.
void LockConnectionsForFork() noexcept;
void UnlockConnectionsInParent() noexcept;
// Abandons every connection made before the fork (Connection's
// abandon_after_fork) and swaps every listed socket for a placeholder;
// then releases the lock.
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

// The sockets one object opens and closes itself (see the header comment).
// Listed from construction to destruction; `open` and `refusing` are
// guarded by HoldDescriptorsAgainstFork: a socket is opened and added, and
// removed and closed, under it. In a forked child every list has its
// sockets swapped for placeholders (they stay in `open`, so that their
// owner closes the placeholders) and refuses new sockets from then on.
struct ListedSockets {
    // Throws std::bad_alloc.
    ListedSockets();
    ~ListedSockets();
    ListedSockets(const ListedSockets&) = delete;
    ListedSockets& operator=(const ListedSockets&) = delete;

    std::set<int> open;
    bool refusing = false;
};
