// The string list against the same work on std::vector<std::string>:
// sorting a million lines in both orders, a million binary searches over
// them, and 100,000 adds to a sorted list. The baselines sort and search by
// plain byte order; the list's default order also folds ASCII case.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "text/stringlist/string_list.h"

namespace {

// The fixed seed makes the lines the same in every run, because the standard fixes the sequence of
// std::mt19937. Benchmarks that pass the same seed therefore work on the same strings.
std::vector<std::string> Lines(std::size_t n, unsigned seed) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::mt19937 gen(seed);
    std::vector<std::string> out(n);
    for (auto& s : out) {
        // Lengths run from 8 to 24: a draw of 20 leaves 3 after the modulo and gives 11
        // characters.
        s.resize(8 + gen() % 17);
        // sizeof counts the closing NUL, so one is taken off. Otherwise a zero byte could land
        // inside a line and cut it short for a reader of c_str().
        for (auto& c : s) c = letters[gen() % (sizeof letters - 1)];
    }
    return out;
}

// Built on the first call and then shared by reference. A caller that sorts must take its own
// copy, or the later benchmarks would start from ordered data.
const std::vector<std::string>& Million() {
    static const auto lines = Lines(1000000, 1);
    return lines;
}

void Fill(TStringList& list, const std::vector<std::string>& lines) {
    list.SetCapacity(lines.size());
    for (const auto& s : lines) list.Add(s);
}

void BM_StdSort(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A sorted vector is different work for std::sort, so each iteration starts from a fresh
        // unsorted copy, made with the clock stopped.
        auto copy = Million();
        state.ResumeTiming();
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_StdSort)->Unit(benchmark::kMillisecond);

void BM_StringListSort(benchmark::State& state) {
    const bool caseSensitive = state.range(0) != 0;
    // Filled once before the loop; each iteration then takes its unsorted lines from here by
    // Assign.
    TStringList source;
    Fill(source, Million());
    for (auto _ : state) {
        state.PauseTiming();
        TStringList list;
        list.Assign(&source);
        // The order has to be chosen before Sort runs, since this setting decides how lines
        // compare.
        list.SetCaseSensitive(caseSensitive);
        state.ResumeTiming();
        list.Sort();
        benchmark::DoNotOptimize(list.Strings(0));
    }
    state.SetLabel(caseSensitive ? "byte order" : "case-insensitive order");
}
BENCHMARK(BM_StringListSort)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_StdLowerBound(benchmark::State& state) {
    auto sorted = Million();
    std::sort(sorted.begin(), sorted.end());
    const auto probes = Lines(1000000, 2);
    for (auto _ : state) {
        std::size_t found = 0;
        // This counts the probes whose insertion point lies before the end, not exact matches. The
        // sum only keeps the searches from being optimized away.
        for (const auto& p : probes) found += std::lower_bound(sorted.begin(), sorted.end(), p) != sorted.end();
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_StdLowerBound)->Unit(benchmark::kMillisecond);

void BM_StringListFind(benchmark::State& state) {
    TStringList list;
    // Set before the fill and the sort, so that Find searches by the same order the lines were
    // sorted in.
    list.SetCaseSensitive(state.range(0) != 0);
    Fill(list, Million());
    list.Sort();
    // Seed 2 gives other lines than the seed 1 used for the list, and the same probes that
    // BM_StdLowerBound uses.
    const auto probes = Lines(1000000, 2);
    for (auto _ : state) {
        std::size_t found = 0;
        i64 index = 0;
        for (const auto& p : probes) found += list.Find(p.c_str(), index);
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(state.range(0) ? "byte order" : "case-insensitive order");
}
BENCHMARK(BM_StringListFind)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_StdSortedInsert(benchmark::State& state) {
    const auto lines = Lines(100000, 3);
    for (auto _ : state) {
        std::vector<std::string> sorted;
        // The search takes few steps; the insert then moves every string behind the new one up a
        // place, so the moving grows with the square of the line count.
        for (const auto& s : lines) sorted.insert(std::lower_bound(sorted.begin(), sorted.end(), s), s);
        benchmark::DoNotOptimize(sorted.data());
    }
}
BENCHMARK(BM_StdSortedInsert)->Unit(benchmark::kMillisecond);

void BM_StringListSortedAdd(benchmark::State& state) {
    const auto lines = Lines(100000, 3);
    for (auto _ : state) {
        TStringList list;
        list.SetCaseSensitive(state.range(0) != 0);
        // Switched on while the list is still empty, so the cost of keeping order is paid in the
        // adds and no separate sort is needed.
        list.SetSorted(true);
        for (const auto& s : lines) list.Add(s);
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetLabel(state.range(0) ? "byte order" : "case-insensitive order");
}
BENCHMARK(BM_StringListSortedAdd)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
