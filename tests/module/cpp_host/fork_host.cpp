// A C++ host that links the module (and libpython, which the module's
// Python references need) and never imports it: no Python runs here, so
// nothing but the loading of the module can have installed its fork
// handlers. Threads of the host keep the global cache busy (tables stored,
// read back by reference and by copy, and deleted, in the process-wide
// environment and in a user's), while the main thread forks children one
// after another. Each child uses the same cache entries and must finish: a
// child that finds a lock held by a thread of its parent waits for ever, and
// its alarm ends it.
//
// Usage: test_fork_host [forks]
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/thread_state.h"
#include "runtime/lobject.h"
#include "runtime/lvalue_access.h"
#include "runtime/ltable.h"
#include "services/global_cache.h"

namespace {

constexpr int kThreads = 6;
constexpr int kNames = 8;

// Stores a small table under one of the names, reads it back both ways and
// sometimes deletes it; true when every step answered as it should.
bool CacheRound(unsigned n) {
    VRQ_State* L = VRQ_GetGlobalL();
    const char* user = n % 3 == 0 ? "fork-host-user" : nullptr;
    const std::string name = "fork-host-" + std::to_string(n % kNames);
    TObject* table = VRQ_NewObject();
    TObject* back = VRQ_NewObject();
    VRQ_ForceTable(L, table, 4);
    VRQ_SetInt(L, VRQ_HashSetItemSZString(L, table, "round"), static_cast<int>(n));
    VRQ_SetString(L, VRQ_HashSetItemSZString(L, table, "name"), name.c_str());
    VRQ_SetReal(L, VRQ_HashSetItemInt(L, table, 0), 10.5);
    bool ok = VRQ_SetGlobalCache(L, user, name.c_str(), table, 0) == 1;
    // Another thread may delete the name between the store and a read.
    VRQ_GetGlobalCache(L, user, name.c_str(), back, 0);
    VRQ_GetGlobalCache(L, user, name.c_str(), back, 1);
    if (n % 5 == 0) VRQ_SetGlobalCache(L, user, name.c_str(), nullptr, 0);
    VRQ_FreeObj(L, back);
    VRQ_FreeObj(L, table);
    return ok;
}

// The child's own use of the cache: a name no thread deletes, stored and
// read back whole.
bool ChildRounds() {
    for (unsigned n = 0; n < 2 * kNames; ++n)
        if (!CacheRound(n)) return false;
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* value = VRQ_NewObject();
    TObject* back = VRQ_NewObject();
    VRQ_SetString(L, value, "the child's own");
    const bool stored = VRQ_SetGlobalCache(L, nullptr, "fork-host-child", value, 0) == 1;
    const bool read = VRQ_GetGlobalCache(L, nullptr, "fork-host-child", back, 1) == 1;
    VRQ_FreeObj(L, back);
    VRQ_FreeObj(L, value);
    return stored && read;
}

}  // namespace

int main(int argc, char** argv) {
    const int forks = argc > 1 ? std::atoi(argv[1]) : 100;
    if (!ChildRounds()) {
        std::fprintf(stderr, "the cache does not work in the parent\n");
        return 2;
    }
    std::atomic<bool> stop{false};
    std::atomic<unsigned long> rounds{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (unsigned n = static_cast<unsigned>(t); !stop.load(std::memory_order_relaxed); n += kThreads) {
                CacheRound(n);
                rounds.fetch_add(1, std::memory_order_relaxed);
            }
        });
    while (rounds.load() < 1000) std::this_thread::yield();

    int finished = 0;
    for (; finished < forks; ++finished) {
        usleep(2000);
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(20);  // a child that hangs ends with SIGALRM
            _exit(ChildRounds() ? 0 : 3);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) {
            std::perror("fork");
            break;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "child %d of %d did not finish: %s %d\n", finished + 1, forks,
                         WIFSIGNALED(status) ? "signal" : "exit status",
                         WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
            break;  // a child that hung took its 20 seconds: enough said
        }
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    std::printf("%d of %d children finished beside %lu rounds of the threads\n", finished, forks, rounds.load());
    return finished == forks ? 0 : 1;
}
