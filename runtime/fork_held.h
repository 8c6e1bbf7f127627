// Locks that the fork handlers hold across fork(), so that a forked child
// finds what they guard whole: the tables a thread of the parent may be in
// the middle of changing when another thread forks (the stream handles,
// the shared states' interned strings, the global cache, the registries of
// handlers, the data directory every log record reads, ...). A lock made
// anew in the child (runtime/fork_safe_mutex.h) would be free there, but
// its table would be as the parent's thread left it, half changed.
//
// Each such lock is a ForkHeld node, enrolled once in a process-wide list
// that is kept sorted by level. Before fork() the runtime's fork handlers
// (runtime/fork_generation.h), after those of the layers above have taken
// their locks (the network's lists), take every enrolled lock, level by
// level (HoldForkHeldLocks); in the parent they let go of them again; in
// the child's only thread each is made anew, free
// (the child's thread holds them, but a lock of the standard library cannot
// always be unlocked in the child: a recursive or read-write lock knows its
// holder by the thread id, which the child's thread does not share).
//
// What makes that safe is the rule every lock held so must keep: it is held
// only for work in memory or a system call that does not wait, never while
// waiting for anything or calling Python, and while held it takes no other
// lock but those of a higher level. Taking them level by level then never
// deadlocks against their users, nor stalls the thread that forks for
// longer than their short critical sections.
//
// Threads: any. A node enrols once it is made, at load for the objects of
// static storage this is meant for (made later, a fork could find it half
// made in another thread), and is never destroyed: its storage outlives the
// process's static objects (a ForkHeldMutex's destructor is trivial).
// Enrolment is lock-free; the list is walked only by the fork handlers, in
// the thread that forks.
#pragma once

#include <atomic>
#include <mutex>
#include <new>

// The order the fork handlers take the held locks in, lowest first. A lock
// of one level is never taken while one of the same or a higher level is
// held (a node that is a group of locks orders its own).
enum class ForkHoldLevel {
    // The global cache: the table of user environments, each environment's
    // name shards and removed entries, and the owner lists of the entries
    // (services/global_cache.h). A new environment's shared state enrols
    // under its lock.
    kGlobalCache,
    // Each shared language state's table list and interned strings
    // (runtime/shared_states.h). A host's callback and the log may run
    // under them.
    kSharedStates,
    // Tables and texts changed by registrations and settings (registries of
    // handlers, configuration texts, directories): under one of them, at
    // most a leaf is taken.
    kTables,
    // Leaves, under which no lock of the module is taken but those of the
    // C library's calls: the stream handles, the data directory that every
    // log record reads, the host's command line, the making of an HTTP
    // session (whose library takes a lock of its own).
    kLeaves,
    // The C library's calls that take a lock of its own (locales, time
    // zones, character-set converters: runtime/libc_calls.h), taken last:
    // under them nothing else is taken, and they may be taken under any
    // lock above.
    kLibraryCalls,
};

// One lock (or one group of locks, taken in its own fixed order) that the
// fork handlers hold across fork().
class ForkHeld {
public:
    explicit ForkHeld(ForkHoldLevel level) noexcept : level_(level) {}
    ForkHeld(const ForkHeld&) = delete;
    ForkHeld& operator=(const ForkHeld&) = delete;

    // Takes the lock (or the group); before fork(), in the thread that forks.
    virtual void hold() noexcept = 0;
    // Lets go of what hold() took; in the parent after fork().
    virtual void release_in_parent() noexcept = 0;
    // Makes the lock anew, free, whether hold() took it or not; in the
    // child's only thread.
    virtual void remake_in_child() noexcept = 0;

protected:
    ~ForkHeld() = default;
    // Puts the node in the list: the last step of the most derived
    // constructor, once the node is whole.
    void enrol() noexcept;

private:
    friend struct ForkHeldList;
    ForkHoldLevel level_;
    std::atomic<ForkHeld*> next_{nullptr};
    // Taken by the fork handlers' last hold(), not yet let go of.
    bool held_ = false;
};

// A mutex held across fork(), for a table of its own level. Give it static
// storage at namespace scope: it enrols when it is made.
class ForkHeldMutex final : private ForkHeld {
public:
    explicit ForkHeldMutex(ForkHoldLevel level) noexcept : ForkHeld(level) { enrol(); }

    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    void hold() noexcept override { mutex_.lock(); }
    void release_in_parent() noexcept override { mutex_.unlock(); }
    void remake_in_child() noexcept override { new (&mutex_) std::mutex; }

    std::mutex mutex_;
};

// The fork handlers' three steps over every enrolled lock.
void HoldForkHeldLocks() noexcept;
void ReleaseForkHeldLocksInParent() noexcept;
void RemakeForkHeldLocksInChild() noexcept;
