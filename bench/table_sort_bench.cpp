// Sorting 100,000 values in place, read against std::stable_sort: a table of
// doubles by value and a table of rows {price, id} by the field "price",
// beside std::stable_sort of the same numbers in a std::vector (plain
// doubles; structs by their price) and of the same value cells by the same
// order (VRQ_CompObjLess; rows looked up by field). Every iteration starts
// from the same unsorted order, restored outside the timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_sort.h"

namespace {

constexpr int kCount = 100000;

struct SortData {
    VRQ_State L{};
    std::vector<double> numbers;
    TObject doubles;  // {0: d0, 1: d1, ...}
    TObject rows;     // {0: {price: d0, id: 0}, ...}
    TObject field;    // "price"

    SortData() {
        VRQ_SInit(&L);
        std::mt19937_64 rng(42);
        std::uniform_real_distribution<double> dist(0, 1000);
        numbers.resize(kCount);
        // Prices with ties, as prices have.
        for (double& d : numbers) d = static_cast<int>(dist(rng) * 100) / 100.0;
        VRQ_ForceTable(&L, &doubles, kCount);
        VRQ_ForceTable(&L, &rows, kCount);
        for (int i = 0; i < kCount; ++i) {
            VRQ_SetReal(&L, VRQ_HashSetInt(&L, doubles.value.h, i), numbers[i]);
            TObject* row = VRQ_HashSetInt(&L, rows.value.h, i);
            VRQ_ForceTable(&L, row, 2);
            VRQ_SetReal(&L, VRQ_HashSetSZString(&L, row->value.h, "price"), numbers[i]);
            VRQ_SetInt(&L, VRQ_HashSetSZString(&L, row->value.h, "id"), i);
        }
        VRQ_SetString(&L, &field, "price");
    }

    // Puts the unsorted order back.
    void restore_doubles() {
        for (int i = 0; i < kCount; ++i) VRQ_HashGetInt(doubles.value.h, i)->value.d = numbers[i];
    }
    void restore_rows() {
        for (int i = 0; i < kCount; ++i) {
            TObject* row = VRQ_HashGetInt(rows.value.h, i);
            VRQ_SetReal(&L, VRQ_HashGetSZString(&L, row->value.h, "price"), numbers[i]);
        }
    }
};

SortData& sort_data() {
    static SortData* d = new SortData;
    return *d;
}

void BM_SortTableOfDoubles(benchmark::State& state) {
    SortData& d = sort_data();
    for (auto _ : state) {
        state.PauseTiming();
        d.restore_doubles();
        state.ResumeTiming();
        benchmark::DoNotOptimize(VRQ_QuickSortArray(&d.L, &d.doubles, false, true));
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_SortTableOfDoubles)->Unit(benchmark::kMillisecond);

void BM_StdStableSortDoubles(benchmark::State& state) {
    SortData& d = sort_data();
    std::vector<double> v;
    for (auto _ : state) {
        state.PauseTiming();
        v = d.numbers;
        state.ResumeTiming();
        std::stable_sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_StdStableSortDoubles)->Unit(benchmark::kMillisecond);

// The same cells by the same order: what the table sort adds to the sort
// algorithm itself.
void BM_StdStableSortCellsByCompObjLess(benchmark::State& state) {
    SortData& d = sort_data();
    d.restore_doubles();
    std::vector<const TObject*> cells(kCount);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kCount; ++i) cells[i] = VRQ_HashGetInt(d.doubles.value.h, i);
        state.ResumeTiming();
        std::stable_sort(cells.begin(), cells.end(), [](const TObject* a, const TObject* b) {
            bool numeric = false;
            return VRQ_CompObjLess(a, b, numeric);
        });
        benchmark::DoNotOptimize(cells.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_StdStableSortCellsByCompObjLess)->Unit(benchmark::kMillisecond);

void BM_SortRowsByField(benchmark::State& state) {
    SortData& d = sort_data();
    for (auto _ : state) {
        state.PauseTiming();
        d.restore_rows();
        state.ResumeTiming();
        benchmark::DoNotOptimize(VRQ_QuickSortTableByField(&d.L, &d.rows, &d.field, false, true));
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_SortRowsByField)->Unit(benchmark::kMillisecond);

// The same rows by the same relation: their price cells looked up (timed,
// as the table sort looks them up) and stably sorted by VRQ_CompObjLess.
void BM_StdStableSortRowCellsByCompObjLess(benchmark::State& state) {
    SortData& d = sort_data();
    d.restore_rows();
    TLstr* price = VRQ_SGetLstr(&d.L, "price", 5, nullptr);
    std::vector<const TObject*> cells(kCount);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i)
            cells[i] = VRQ_HashGetString(VRQ_HashGetInt(d.rows.value.h, i)->value.h, price);
        std::stable_sort(cells.begin(), cells.end(), [](const TObject* a, const TObject* b) {
            bool numeric = false;
            return VRQ_CompObjLess(a, b, numeric);
        });
        benchmark::DoNotOptimize(cells.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_StdStableSortRowCellsByCompObjLess)->Unit(benchmark::kMillisecond);

struct Row {
    double price;
    int id;
};

void BM_StdStableSortRowsByField(benchmark::State& state) {
    SortData& d = sort_data();
    std::vector<Row> v(kCount);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kCount; ++i) v[i] = {d.numbers[i], i};
        state.ResumeTiming();
        std::stable_sort(v.begin(), v.end(), [](const Row& a, const Row& b) { return a.price < b.price; });
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_StdStableSortRowsByField)->Unit(benchmark::kMillisecond);

}  // namespace

