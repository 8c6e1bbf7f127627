// Baseline every throughput figure is read against: a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

static void BM_Memcpy(benchmark::State& state) {
    std::vector<char> src(static_cast<std::size_t>(state.range(0)), 'x'), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(1 << 20);
// The value stream benchmarks' stream sizes: 100,000 rows of 10 numeric
// fields plain and packed, 100,000 short GBK strings.
BENCHMARK(BM_Memcpy)->Arg(16000005)->Arg(6000089)->Arg(1988895);
