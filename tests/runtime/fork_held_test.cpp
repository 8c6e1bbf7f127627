#include "runtime/fork_held.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/stream_registry.h"
#include "tests/net/forked_child.h"

namespace {

// Runs child in a forked child: its answer, or -1 when it did not end
// within a minute (it hung) or died. The runtime's fork handlers are in
// place from its loading: nothing installs them here.
int ForkedAnswer(const std::function<int()>& child) {
    const pid_t pid = fork();
    if (pid == 0) _exit(child());
    return nettest::ChildExitStatus(pid);
}

// Threads that keep doing work until the object goes.
class Hammering {
public:
    Hammering(int threads, const std::function<void(int)>& work) {
        for (int t = 0; t < threads; ++t)
            threads_.emplace_back([this, t, work] {
                for (int n = 0; !stop_; ++n) work(t * 1000000 + n);
            });
    }
    ~Hammering() {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// A table whose every change takes two steps under its lock: the child of
// a fork finds it whole, and the lock free, however often the parent's
// threads were in the middle of a change.
ForkHeldMutex heldTableMutex{ForkHoldLevel::kTables};
std::map<int, int> heldTable;  // guarded by heldTableMutex: keys 0..99, each with its value twice over

TEST(ForkHeldMutex, TheChildFindsTheTableWholeAndTheLockFree) {
    {
        std::lock_guard<ForkHeldMutex> lock(heldTableMutex);
        for (int k = 0; k < 100; ++k) heldTable[k] = 0;
    }
    Hammering threads(3, [](int n) {
        std::lock_guard<ForkHeldMutex> lock(heldTableMutex);
        const int k = n % 100;
        heldTable.erase(k);
        heldTable.emplace(k, n);
        heldTable.emplace(100 + k, n);  // and gone again at once
        heldTable.erase(100 + k);
    });
    for (int fork = 0; fork < 40; ++fork) {
        const int answer = ForkedAnswer([] {
            std::lock_guard<ForkHeldMutex> lock(heldTableMutex);
            if (heldTable.size() != 100) return 1;
            for (int k = 0; k < 100; ++k)
                if (!heldTable.contains(k)) return 2;
            return 0;
        });
        ASSERT_EQ(answer, 0) << "fork " << fork;
    }
}

// The runtime's own tables, while other threads intern strings in a shared
// state and register and free stream handles: a child interns and looks up
// strings and uses handles of its own.
TEST(ForkHeldRuntimeTables, SharedStringsAndStreamHandlesWorkInTheChild) {
    VRQ_State shared{};
    VRQ_SInit(&shared);
    VRQ_SetLockForL(&shared);
    {
        Hammering threads(4, [&shared](int n) {
            const std::string text = "parent " + std::to_string(n % 5000);
            VRQ_SNewLstr(&shared, text.data(), text.size());
            auto* handle = new TStream;
            VRQ_AddStrm(handle);
            VRQ_DelStrm(handle);
        });
        for (int fork = 0; fork < 40; ++fork) {
            const int answer = ForkedAnswer([&shared] {
                TLstr* s = VRQ_SNew(&shared, "the child's own");
                if (VRQ_SGetLstr(&shared, "the child's own", 15, nullptr) != s) return 1;
                auto* handle = new TStream;
                VRQ_AddStrm(handle);
                const bool known = VRQ_CheckStrm(handle);
                VRQ_DelStrm(handle);
                return known ? 0 : 2;
            });
            ASSERT_EQ(answer, 0) << "fork " << fork;
        }
    }
    VRQ_GCCollect(&shared, 0);
    VRQ_SFreeAll(&shared);
}

}  // namespace
