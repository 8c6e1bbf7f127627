// The source text of a 100,000-row numeric table (rows of three reals and an
// integer) against snprintf("%.15g") of the same numbers into one string
// with the same separators: the cost of the literal syntax and the real
// layout over the C library's own formatting.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/lobject.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "textio/value_text.h"

namespace {

constexpr int kTextRows = 100000;
constexpr int kReals = 3;

struct NumericTable {
    VRQ_State L{};
    std::vector<double> reals;  // row after row
    TObject table;              // {0: (r0, r1, r2, 0), 1: ...}

    NumericTable() {
        VRQ_SInit(&L);
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> price(1, 500);
        reals.resize(static_cast<std::size_t>(kTextRows) * kReals);
        // Prices in cents and ratios of full precision, as market data has.
        for (std::size_t i = 0; i < reals.size(); ++i)
            reals[i] = i % kReals == 2 ? price(rng) / 7.0 : static_cast<int>(price(rng) * 100) / 100.0;
        VRQ_ForceTable(&L, &table, kTextRows);
        for (int r = 0; r < kTextRows; ++r) {
            TObject* row = VRQ_HashSetInt(&L, table.value.h, r);
            VRQ_ForceTable(&L, row, kReals + 1);
            for (int k = 0; k < kReals; ++k)
                VRQ_SetReal(&L, VRQ_HashSetInt(&L, row->value.h, k), reals[static_cast<std::size_t>(r) * kReals + k]);
            VRQ_SetInt(&L, VRQ_HashSetInt(&L, row->value.h, kReals), r);
        }
    }
};

NumericTable& table_data() {
    static NumericTable* d = new NumericTable;
    return *d;
}

void BM_SourceTextOfNumericTable(benchmark::State& state) {
    NumericTable& d = table_data();
    std::size_t bytes = 0;
    for (auto _ : state) {
        char* text = VRQ_ObjToStr(&d.L, &d.table, true);
        bytes = text ? std::char_traits<char>::length(text) : 0;
        VRQ_Free(text);
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * kTextRows);
}
BENCHMARK(BM_SourceTextOfNumericTable)->Unit(benchmark::kMillisecond);

// The baseline: the same numbers, "%.15g" each, with the table's brackets
// and separators around them.
void BM_SnprintfOfNumbers(benchmark::State& state) {
    NumericTable& d = table_data();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = "\r\narray(";
        char number[32];
        for (int r = 0; r < kTextRows; ++r) {
            out += "\r\n(";
            for (int k = 0; k < kReals; ++k) {
                const int n = std::snprintf(number, sizeof number, "%.15g,", d.reals[static_cast<std::size_t>(r) * kReals + k]);
                out.append(number, static_cast<std::size_t>(n));
            }
            const int n = std::snprintf(number, sizeof number, "%d),", r);
            out.append(number, static_cast<std::size_t>(n));
        }
        out.back() = ')';
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * kTextRows);
}
BENCHMARK(BM_SnprintfOfNumbers)->Unit(benchmark::kMillisecond);

}  // namespace
