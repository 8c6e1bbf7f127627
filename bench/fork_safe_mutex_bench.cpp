// The cost of fork safety on a lock's hot path: an uncontended lock and
// unlock of each fork-safe kind beside the plain mutex it wraps (or, for
// the recursive kind, the system's recursive mutex it stands in for), from
// one thread and from four threads taking turns on one lock.
#include <benchmark/benchmark.h>

#include <mutex>

#include "runtime/fork_safe_mutex.h"
#include "runtime/spinning_mutex.h"

template <class Mutex>
static void BM_LockUnlock(benchmark::State& state) {
    static Mutex mutex;
    for (auto _ : state) {
        std::lock_guard<Mutex> lock(mutex);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_TEMPLATE(BM_LockUnlock, std::mutex)->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(BM_LockUnlock, ForkSafeMutex)->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(BM_LockUnlock, AdaptiveMutex)->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(BM_LockUnlock, SpinningMutex)->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(BM_LockUnlock, std::recursive_mutex)->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(BM_LockUnlock, ForkSafeRecursiveMutex)->Threads(1)->Threads(4);
