// EnrolledSet: the live objects of one kind in the process, for whoever
// must reach them all (the exit hook, a forked child: client/fork_handlers.h). An object enrols from its
// construction to its destruction. The lock guards the set alone and is
// never held while waiting for anything, so that the fork handlers may hold
// it across fork() (lock before, unlock in the parent) and the child finds
// the set whole; the child walks it in its only thread, then unlocks.
#pragma once

#include <mutex>
#include <unordered_set>

template <class T>
class EnrolledSet {
public:
    // Throws std::bad_alloc.
    void enrol(T* object) {
        std::lock_guard<std::mutex> hold(mutex_);
        objects_.insert(object);
    }
    void leave(T* object) noexcept {
        std::lock_guard<std::mutex> hold(mutex_);
        objects_.erase(object);
    }

    // Calls f with every object, the lock held: f must not enrol, leave or
    // wait for anything.
    template <class F>
    void for_each(F&& f) {
        std::lock_guard<std::mutex> hold(mutex_);
        for (T* object : objects_) f(object);
    }

    // Holds the lock for a scope, for work the fork handlers must see
    // either done or not begun (net/inherited_connections.h).
    std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(mutex_); }

    void lock() noexcept { mutex_.lock(); }
    void unlock() noexcept { mutex_.unlock(); }
    // Held (lock()), in a forked child's only thread.
    const std::unordered_set<T*>& held_objects() const { return objects_; }

private:
    std::mutex mutex_;
    std::unordered_set<T*> objects_;
};
