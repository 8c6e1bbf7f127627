// The global cache against a plain baseline in the same run: a
// std::shared_mutex over a std::map of std::shared_ptr, holding the same
// 10,000-row table in a shared state of its own. Three operations, each on 1
// and 8 threads, on distinct names (one per thread) and on one name:
//   get by copy  - a private deep copy of the table, then freed;
//   get by ref   - ours: a tag-26 reference, then released; the baseline: a
//                  shared_ptr copy, then dropped;
//   set          - a deep copy of the thread's table stored under the name
//                  (the replaced one freed).
// bench/global_cache_bench.py runs these and prints the ratios.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "services/global_cache.h"

namespace {

constexpr int kCacheRows = 10000;
constexpr int kNames = 8;

void FillTable(VRQ_State* L, TObject* cell) {
    VRQ_ForceTable(L, cell, kCacheRows);
    for (int i = 0; i < kCacheRows; ++i) VRQ_SetReal(L, VRQ_HashSetInt(L, cell->value.h, i), i * 0.25);
}

std::string NameOf(int i) { return "bench/" + std::to_string(i); }

// A thread's own language state, with a table to store.
struct ThreadState {
    VRQ_State L{};
    TObject table;
    ThreadState() {
        VRQ_SInit(&L);
        FillTable(&L, &table);
    }
    ~ThreadState() {
        VRQ_FreeObjectContent(&L, &table);
        VRQ_GCCollect(&L, 0);
        VRQ_SFreeAll(&L);
    }
};

ThreadState& Mine() {
    thread_local ThreadState s;
    return s;
}

// The baseline: values owned by a shared state, handed out as shared_ptr.
struct Baseline {
    VRQ_State L{};
    std::shared_mutex lock;
    std::map<std::string, std::shared_ptr<TObject>, std::less<>> values;

    Baseline() {
        VRQ_SInit(&L);
        VRQ_SetLockForL(&L);
    }
    std::shared_ptr<TObject> Copy(VRQ_State* from, const TObject* v) {
        auto* cell = new TObject;
        VRQ_DupObjectEx(&L, from, cell, v, true);
        return std::shared_ptr<TObject>(cell, [this](TObject* c) {
            VRQ_FreeObjectContent(&L, c);
            delete c;
        });
    }
    void Set(const std::string& name, VRQ_State* from, const TObject* v) {
        std::shared_ptr<TObject> fresh = Copy(from, v);
        std::unique_lock hold(lock);
        values[name].swap(fresh);
        hold.unlock();  // the old value goes here, outside the lock
    }
    std::shared_ptr<TObject> Get(std::string_view name) {
        std::shared_lock hold(lock);
        auto it = values.find(name);
        return it == values.end() ? nullptr : it->second;
    }
};

Baseline& Base() {
    static Baseline* b = [] {
        auto* b = new Baseline;
        ThreadState& s = Mine();
        for (int i = 0; i < kNames; ++i) b->Set(NameOf(i), &s.L, &s.table);
        return b;
    }();
    return *b;
}

void FillCache() {
    static bool done = [] {
        ThreadState& s = Mine();
        for (int i = 0; i < kNames; ++i) VRQ_SetGlobalCache(&s.L, nullptr, NameOf(i).c_str(), &s.table, 0);
        return true;
    }();
    (void)done;
}

// Argument 0: each thread its own name; 1: every thread the same name.
std::string NameFor(const benchmark::State& state) {
    return NameOf(state.range(0) == 0 ? state.thread_index() % kNames : 0);
}

void BM_GlobalCacheGetCopy(benchmark::State& state) {
    FillCache();
    ThreadState& s = Mine();
    const std::string name = NameFor(state);
    for (auto _ : state) {
        TObject dest;
        if (!VRQ_GetGlobalCache(&s.L, nullptr, name.c_str(), &dest, 1)) state.SkipWithError("absent");
        VRQ_FreeObjectContent(&s.L, &dest);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GlobalCacheGetRef(benchmark::State& state) {
    FillCache();
    ThreadState& s = Mine();
    const std::string name = NameFor(state);
    for (auto _ : state) {
        TObject dest;
        if (!VRQ_GetGlobalCache(&s.L, nullptr, name.c_str(), &dest, 0)) state.SkipWithError("absent");
        benchmark::DoNotOptimize(VRQ_GetObjectRef(&dest)->value.h);
        VRQ_FreeObjectContent(&s.L, &dest);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GlobalCacheSet(benchmark::State& state) {
    FillCache();
    ThreadState& s = Mine();
    const std::string name = NameFor(state);
    for (auto _ : state) VRQ_SetGlobalCache(&s.L, nullptr, name.c_str(), &s.table, 0);
    state.SetItemsProcessed(state.iterations());
}

void BM_SharedMutexMapGetCopy(benchmark::State& state) {
    Baseline& b = Base();
    ThreadState& s = Mine();
    const std::string name = NameFor(state);
    for (auto _ : state) {
        std::shared_ptr<TObject> v = b.Get(name);
        TObject dest;
        VRQ_DupObjectEx(&s.L, &b.L, &dest, v.get(), true);
        VRQ_FreeObjectContent(&s.L, &dest);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SharedMutexMapGetRef(benchmark::State& state) {
    Baseline& b = Base();
    const std::string name = NameFor(state);
    for (auto _ : state) {
        std::shared_ptr<TObject> v = b.Get(name);
        benchmark::DoNotOptimize(v->value.h);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SharedMutexMapSet(benchmark::State& state) {
    Baseline& b = Base();
    ThreadState& s = Mine();
    const std::string name = NameFor(state);
    for (auto _ : state) b.Set(name, &s.L, &s.table);
    state.SetItemsProcessed(state.iterations());
}

#define CACHE_BENCH(fn) BENCHMARK(fn)->ArgName("one_name")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime()

CACHE_BENCH(BM_GlobalCacheGetCopy);
CACHE_BENCH(BM_SharedMutexMapGetCopy);
CACHE_BENCH(BM_GlobalCacheGetRef);
CACHE_BENCH(BM_SharedMutexMapGetRef);
CACHE_BENCH(BM_GlobalCacheSet);
CACHE_BENCH(BM_SharedMutexMapSet);

}  // namespace
