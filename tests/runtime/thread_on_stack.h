// Threads started on a stack the test gives. The C library puts a thread's
// descriptor, and so its thread pointer (pthread_self), at the top of the
// stack it is given: a thread that a forked child starts on the stack of a
// thread of the parent (which the child does not have) gets that thread's
// pointer, as a C library that reuses the stacks of ended threads could
// give it of its own accord.
#pragma once

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

#include "runtime/fork_generation.h"

// Stack memory, mapped before a fork and so at the same place in the
// child (a copy there). Lives longer than the threads that run on it.
class GivenStack {
public:
    static constexpr std::size_t kSize = std::size_t{1} << 20;

    GivenStack()
        : memory_(mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
    ~GivenStack() {
        if (memory_ != MAP_FAILED) munmap(memory_, kSize);
    }
    GivenStack(const GivenStack&) = delete;
    GivenStack& operator=(const GivenStack&) = delete;

    bool ok() const { return memory_ != MAP_FAILED; }
    void* memory() const { return memory_; }

private:
    void* memory_;
};

// A thread running body on the given stack; join before the stack goes,
// and before another thread starts on it.
class ThreadOnStack {
public:
    ThreadOnStack(const GivenStack& stack, std::function<void()> body) : body_(std::move(body)) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, stack.memory(), GivenStack::kSize);
        started_ = pthread_create(&thread_, &attr, &Run, this) == 0;
        pthread_attr_destroy(&attr);
    }
    ~ThreadOnStack() { join(); }
    ThreadOnStack(const ThreadOnStack&) = delete;
    ThreadOnStack& operator=(const ThreadOnStack&) = delete;

    bool started() const { return started_; }
    void join() {
        if (started_) pthread_join(thread_, nullptr);
        started_ = false;
    }

private:
    static void* Run(void* self) {
        static_cast<ThreadOnStack*>(self)->body_();
        return nullptr;
    }

    std::function<void()> body_;
    pthread_t thread_{};
    bool started_ = false;
};

// The answer when the C library did not give the thread on the stack the
// holder's pointer: the setting could not be made.
inline constexpr int kNoPointerReuse = 77;

// A thread of the parent, on a stack of its own, takes something and
// holds it while the parent forks: hold(held) takes it, calls held()
// (which returns once the fork is done) and gives it back. In the child
// (in_child(child) forks and gives child's answer) a thread started on the
// same stack, and so with the holder's thread pointer, forks at once, before
// it touches anything, and grandchild runs in its child, whose answer this
// gives.
template <class InChild>
int ForkedByAThreadOnTheHoldersStack(const std::function<void(const std::function<void()>&)>& hold,
                                     InChild in_child, const std::function<int()>& grandchild) {
    GivenStack stack;
    if (!stack.ok()) return kNoPointerReuse;
    std::atomic<std::uintptr_t> holder{0};
    std::atomic<bool> forked{false};
    ThreadOnStack parents(stack, [&] {
        hold([&] {
            holder = ThisThread();
            while (!forked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    if (!parents.started()) return kNoPointerReuse;
    while (holder == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int status = in_child([&] {
        int answer = kNoPointerReuse;
        ThreadOnStack heir(stack, [&] {
            if (ThisThread() == holder) answer = in_child(grandchild);
        });
        heir.join();
        return answer;
    });
    forked = true;
    parents.join();
    return status;
}
