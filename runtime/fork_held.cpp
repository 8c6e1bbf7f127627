#include "runtime/fork_held.h"

struct ForkHeldList {
    // The enrolled nodes, sorted by level; a node of a level goes after
    // those of its level already there.
    static inline std::atomic<ForkHeld*> head{nullptr};

    static void enrol(ForkHeld* node) noexcept {
        for (;;) {
            std::atomic<ForkHeld*>* link = &head;
            ForkHeld* after = link->load(std::memory_order_acquire);
            while (after != nullptr && after->level_ <= node->level_) {
                link = &after->next_;
                after = link->load(std::memory_order_acquire);
            }
            node->next_.store(after, std::memory_order_relaxed);
            if (link->compare_exchange_strong(after, node, std::memory_order_release, std::memory_order_relaxed))
                return;
            // Another node went in at the same place meanwhile: look again.
        }
    }

    template <class Step>
    static void each(Step step) noexcept {
        for (ForkHeld* node = head.load(std::memory_order_acquire); node != nullptr;
             node = node->next_.load(std::memory_order_acquire))
            step(*node);
    }

    static void hold() noexcept {
        each([](ForkHeld& node) {
            node.hold();
            node.held_ = true;
        });
    }

    static void release_in_parent() noexcept {
        // A node enrolled since the hold has nothing to let go of.
        each([](ForkHeld& node) {
            if (node.held_) node.release_in_parent();
            node.held_ = false;
        });
    }

    static void remake_in_child() noexcept {
        each([](ForkHeld& node) {
            node.remake_in_child();
            node.held_ = false;
        });
    }
};

void ForkHeld::enrol() noexcept { ForkHeldList::enrol(this); }

void HoldForkHeldLocks() noexcept { ForkHeldList::hold(); }

void ReleaseForkHeldLocksInParent() noexcept { ForkHeldList::release_in_parent(); }

void RemakeForkHeldLocksInChild() noexcept { ForkHeldList::remake_in_child(); }
